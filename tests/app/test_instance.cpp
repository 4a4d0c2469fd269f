// One program per user: a second start with the same home folder ends at once
// with exit code 0; another home folder runs beside it; a segment left by a
// killed process does not block the next start.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <signal.h>

class TestInstance : public QObject
{
    Q_OBJECT

    QString base;

    std::unique_ptr<QProcess> start(const QString& home)
    {
        // With a logs folder the program writes its "home: " line once its
        // window is built, which is after it has taken the instance guard.
        QDir().mkpath(home + "/KIRO/logs");
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QString::fromUtf8(KIRO_EXECUTABLE), QStringList());
        return p;
    }

    static bool stillRunning(QProcess& p, int ms)
    {
        return !p.waitForFinished(ms) && p.state() == QProcess::Running;
    }

    // True once the program started on that home folder has built its
    // window (and so holds the guard); slow machines take their time.
    static bool windowBuilt(QProcess& p, const QString& home, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms && p.state() != QProcess::NotRunning) {
            const QStringList logs = QDir(home + "/KIRO/logs").entryList({"Tandelo_*.txt"});
            for (const QString& name : logs) {
                QFile file(home + "/KIRO/logs/" + name);
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains("home: ")) {
                    return true;
                }
            }
            p.waitForFinished(50);
        }
        return false;
    }

    static void end(QProcess& p)
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase()
    {
        base = QDir::homePath();
    }

    void oneInstancePerHome()
    {
        auto first = start(base + "/a");
        QVERIFY(first->waitForStarted());
        QVERIFY2(windowBuilt(*first, base + "/a", 30000), first->readAll().constData());
        QVERIFY2(stillRunning(*first, 500), first->readAll().constData());

        auto second = start(base + "/a");
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);

        auto other = start(base + "/b");
        QVERIFY2(windowBuilt(*other, base + "/b", 30000), other->readAll().constData());
        QVERIFY2(stillRunning(*other, 500), other->readAll().constData());
        QVERIFY(first->state() == QProcess::Running);

        end(*other);
        end(*first);
    }

    void staleSegmentIsRecovered()
    {
        auto first = start(base + "/c");
        QVERIFY(first->waitForStarted());
        QVERIFY(windowBuilt(*first, base + "/c", 30000));
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(5000));
        // The next start writes the log of the day afresh; without the old one
        // its "home: " line cannot be mistaken for the new start's.
        for (const QString& name : QDir(base + "/c/KIRO/logs").entryList({"Tandelo_*.txt"})) {
            QVERIFY(QFile::remove(base + "/c/KIRO/logs/" + name));
        }

        auto again = start(base + "/c");
        QVERIFY2(windowBuilt(*again, base + "/c", 30000), again->readAll().constData());
        QVERIFY2(stillRunning(*again, 500), again->readAll().constData());
        end(*again);
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "test_instance.moc"
