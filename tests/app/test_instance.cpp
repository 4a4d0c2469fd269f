// One program per user: a second start with the same home folder ends at once
// with exit code 0; another home folder runs beside it; a segment left by a
// killed process does not block the next start.

#include <QDir>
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
        QDir().mkpath(home);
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
        QVERIFY2(stillRunning(*first, 2000), first->readAll().constData());

        auto second = start(base + "/a");
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);

        auto other = start(base + "/b");
        QVERIFY2(stillRunning(*other, 2000), other->readAll().constData());
        QVERIFY(first->state() == QProcess::Running);

        end(*other);
        end(*first);
    }

    void staleSegmentIsRecovered()
    {
        auto first = start(base + "/c");
        QVERIFY(first->waitForStarted());
        QVERIFY(stillRunning(*first, 2000));
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(5000));

        auto again = start(base + "/c");
        QVERIFY2(stillRunning(*again, 2500), again->readAll().constData());
        end(*again);
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "test_instance.moc"
