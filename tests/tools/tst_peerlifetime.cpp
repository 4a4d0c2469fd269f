// The simulated peers that a test or a benchmark starts end with it, however it ends: a return (their
// fixtures' destructors), std::_Exit (as the benchmarks leave), SIGTERM, SIGINT or SIGKILL (no
// destructor runs). The test runs itself as the child that starts them, and looks for them once that
// child is gone.

#include "support/PeerProcess.h"
#include "support/SimUpdater.h"
#include "support/TestEnvironment.h"
#include "support/TinyProxy.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{
// The child: starts the peers, says which they are, and ends as asked.
int runChild(const QString& how)
{
    KiroTest::SimUpdater server;
    KiroTest::TinyProxy proxy;
    if (!server.start() || !proxy.start("kiro", "lifetime-0")) {
        return 2;
    }
    std::printf("peers %lld %lld\n", server.processId(), proxy.processId());
    std::fflush(stdout);
    if (how == "_Exit") {
        std::_Exit(0);
    }
    if (how == "return") {
        return 0;
    }
    for (;;) {
        pause(); // until the parent's signal ends the child
    }
}

// Whether a process runs (a zombie waiting for its reaper does not).
bool running(qint64 pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    const int afterName = text.lastIndexOf(')');
    return afterName > 0 && text.mid(afterName + 2, 1) != "Z";
}
} // namespace

class TestPeerLifetime : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { KIRO_REQUIRE_NETNS(); }

    void peersEndWithTheirStarter_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("signal");
        QTest::newRow("return") << "return" << 0;
        QTest::newRow("std::_Exit") << "_Exit" << 0;
        QTest::newRow("SIGTERM") << "wait" << int(SIGTERM);
        QTest::newRow("SIGINT") << "wait" << int(SIGINT);
        QTest::newRow("SIGKILL") << "wait" << int(SIGKILL);
    }

    void peersEndWithTheirStarter()
    {
        QFETCH(QString, how);
        QFETCH(int, signal);
        // The child's fixtures make their folders here: one that ends without its destructors
        // leaves them behind.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp.path());
        KiroTest::ChildProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--child", how});
        QVERIFY(child.waitForStarted(10000));
        QByteArray line;
        while (!line.endsWith('\n') && child.waitForReadyRead(20000)) {
            line += child.readLine();
        }
        const QList<QByteArray> words = line.trimmed().split(' ');
        QCOMPARE(words.size(), 3);
        QCOMPARE(words[0], QByteArray("peers"));
        const qint64 peers[2] = {words[1].toLongLong(), words[2].toLongLong()};
        QVERIFY(running(peers[0]));
        QVERIFY(running(peers[1]));

        if (signal != 0) {
            QCOMPARE(::kill(pid_t(child.processId()), signal), 0);
        }
        QVERIFY(child.waitForFinished(20000));
        for (const qint64 peer : peers) {
            QTRY_VERIFY2_WITH_TIMEOUT(!running(peer), qPrintable(QString("peer %1 left running").arg(peer)), 10000);
        }
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return runChild(QString::fromLatin1(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestPeerLifetime test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_peerlifetime.moc"
