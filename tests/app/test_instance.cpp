// One program per user: a second start with the same home folder ends at once
// with exit code 0 and leaves the running program's log as it was; another
// home folder runs beside it; a segment left by a killed process does not
// block the next start, which writes the day's log afresh.

#include "support/PeerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <signal.h>

#include <memory>

class TestInstance : public QObject
{
    Q_OBJECT

    QString base;

    std::unique_ptr<QProcess> start(const QString& home)
    {
        // With a logs folder the program writes its "home: " line once its
        // window is built, which is after it has taken the instance guard.
        QDir().mkpath(home + "/KIRO/logs");
        // An instance ends with the test, also when the test is cut short.
        auto p = std::make_unique<KiroTest::ChildProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QString::fromUtf8(KIRO_EXECUTABLE), QStringList());
        return p;
    }

    static bool stillRunning(QProcess& p, int ms) { return !p.waitForFinished(ms) && p.state() == QProcess::Running; }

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

    // The day's application log of that home folder, all of it.
    static QByteArray logText(const QString& home)
    {
        QByteArray text;
        for (const QString& name : QDir(home + "/KIRO/logs").entryList({"Tandelo_*.txt"}, QDir::Files, QDir::Name)) {
            QFile file(home + "/KIRO/logs/" + name);
            if (file.open(QIODevice::ReadOnly)) {
                text += file.readAll();
            }
        }
        return text;
    }

    static void end(QProcess& p)
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase() { base = QDir::homePath(); }

    void oneInstancePerHome()
    {
        auto first = start(base + "/a");
        QVERIFY(first->waitForStarted());
        QVERIFY2(windowBuilt(*first, base + "/a", 30000), first->readAll().constData());
        QVERIFY2(stillRunning(*first, 500), first->readAll().constData());
        const QByteArray firstLog = logText(base + "/a");
        QVERIFY(firstLog.contains("home: "));

        auto second = start(base + "/a");
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // The refused start wrote nothing: the running program's log keeps its lines.
        QVERIFY(logText(base + "/a").startsWith(firstLog));
        QCOMPARE(logText(base + "/a").count("LibUpdater Ver"), 1);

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
        // The next start writes the log of the day afresh: the old lines, and so
        // the old "home: " line, are gone once it has taken the guard.
        const QStringList logs = QDir(base + "/c/KIRO/logs").entryList({"Tandelo_*.txt"});
        QCOMPARE(logs.size(), 1);
        {
            QFile file(base + "/c/KIRO/logs/" + logs.first());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("line of the killed start\n");
        }

        auto again = start(base + "/c");
        QVERIFY2(windowBuilt(*again, base + "/c", 30000), again->readAll().constData());
        QVERIFY2(stillRunning(*again, 500), again->readAll().constData());
        QVERIFY(!logText(base + "/c").contains("line of the killed start"));
        QCOMPARE(logText(base + "/c").count("LibUpdater Ver"), 1);
        end(*again);
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "test_instance.moc"
