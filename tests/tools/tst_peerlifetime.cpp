// The simulated peers that a test or a benchmark starts end with it, however it ends: a return (their
// fixtures' destructors), std::_Exit (as the benchmarks leave), SIGTERM, SIGINT or SIGKILL (no
// destructor runs), also when the signal goes to its whole process group, as Ctrl-C and timeout send
// it (the peers then get one from the group and one as their starter ends); a peer ends however many
// signals come while it handles the first. The test runs itself as the child that starts them, and
// looks for them once that child is gone. A peer is not started from a thread that would end
// before it.

#include "support/PeerProcess.h"
#include "support/SimBackend.h"
#include "support/SimUpdater.h"
#include "support/TestEnvironment.h"
#include "support/TinyProxy.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QtTest>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
// The child: leads a process group of its own, as a shell's job does, starts the peers, says which
// they are, and ends as asked.
int runChild(const QString& how)
{
    ::setpgid(0, 0);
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

// The peers a case found, each held by a process file descriptor (through syscall: this C library's
// header declares its wrappers without C linkage): it names that process and no other
// that takes its number later, and it can be waited on although the peer is not the test's child.
// Those still running when the case ends, passed or failed, are ended with it.
class FoundPeers
{
public:
    FoundPeers() = default;
    FoundPeers(const FoundPeers&) = delete;
    FoundPeers& operator=(const FoundPeers&) = delete;
    ~FoundPeers()
    {
        endLeftovers(0);
        for (const Peer& peer : peers) {
            ::close(peer.fd);
        }
    }

    // False when no process of that id runs.
    bool add(qint64 pid)
    {
        const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        if (fd < 0) {
            return false;
        }
        peers.push_back({pid, fd});
        return !endsWithin(fd, 0);
    }

    // The ids of the peers that still run once ms have passed, each of them ended (SIGKILL).
    QStringList endLeftovers(int ms)
    {
        QDeadlineTimer deadline(ms);
        QStringList left;
        for (const Peer& peer : peers) {
            if (!endsWithin(peer.fd, int(deadline.remainingTime()))) {
                left << QString::number(peer.pid);
                ::syscall(SYS_pidfd_send_signal, peer.fd, SIGKILL, nullptr, 0);
                endsWithin(peer.fd, 5000);
            }
        }
        return left;
    }

private:
    struct Peer
    {
        qint64 pid;
        int fd;
    };

    // Whether the process has ended (a zombie waiting for its reaper has) or does within ms.
    static bool endsWithin(int fd, int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            pollfd ended{fd, POLLIN, 0};
            const int n = ::poll(&ended, 1, int(deadline.remainingTime()));
            if (n >= 0 || errno != EINTR) {
                return n > 0;
            }
        }
    }

    std::vector<Peer> peers;
};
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
        QTest::addColumn<bool>("toGroup");
        QTest::newRow("return") << "return" << 0 << false;
        QTest::newRow("std::_Exit") << "_Exit" << 0 << false;
        QTest::newRow("SIGTERM") << "wait" << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << "wait" << int(SIGINT) << false;
        QTest::newRow("SIGKILL") << "wait" << int(SIGKILL) << false;
        QTest::newRow("SIGTERM to the group") << "wait" << int(SIGTERM) << true;
        QTest::newRow("SIGINT to the group") << "wait" << int(SIGINT) << true;
    }

    void peersEndWithTheirStarter()
    {
        QFETCH(QString, how);
        QFETCH(int, signal);
        QFETCH(bool, toGroup);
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
        FoundPeers peers;
        QVERIFY(peers.add(words[1].toLongLong()));
        QVERIFY(peers.add(words[2].toLongLong()));

        if (signal != 0) {
            const pid_t target = pid_t(child.processId());
            QCOMPARE(::kill(toGroup ? -target : target, signal), 0);
        }
        QVERIFY(child.waitForFinished(20000));
        // A peer left running is ended before the failure is told, so that none outlives the test.
        const QStringList left = peers.endLeftovers(10000);
        QVERIFY2(left.isEmpty(), qPrintable("peers left running: " + left.join(' ')));
    }

    void peerEndsOnASignalThatComesAgainAndAgain_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("signal");
        for (const QString peer : {"simbackend", "simupdater"}) {
            QTest::newRow(qPrintable(peer + ", SIGTERM")) << peer << int(SIGTERM);
            QTest::newRow(qPrintable(peer + ", SIGINT")) << peer << int(SIGINT);
        }
    }

    void peerEndsOnASignalThatComesAgainAndAgain()
    {
        // Signals that come while the first one is being handled, as when the whole group is
        // signalled and the starter ends with it; a burst has some come at every moment of it.
        QFETCH(QString, peer);
        QFETCH(int, signal);
        KiroTest::SimBackend backend;
        KiroTest::SimUpdater updater;
        qint64 pid = 0;
        if (peer == "simbackend") {
            QVERIFY2(backend.start(QJsonObject()), qPrintable(backend.lastError()));
            pid = backend.processId();
        } else {
            QVERIFY2(updater.start(), qPrintable(updater.lastError()));
            pid = updater.processId();
        }
        FoundPeers peers;
        QVERIFY(peers.add(pid));
        // The peer is this test's child, not reaped before its object is asked: its id stays its own.
        for (int i = 0; i < 5000 && ::kill(pid_t(pid), signal) == 0; ++i) {
        }
        const QStringList left = peers.endLeftovers(10000);
        QVERIFY2(left.isEmpty(), qPrintable("peer left running: " + left.join(' ')));
    }

    void peerStartedOffTheMainThreadIsRefused()
    {
        // The thread ends right after the start: a peer it had started would die with it while its
        // process object went on saying it runs.
        KiroTest::SimUpdater server;
        bool started = true;
        std::thread([&] { started = server.start(); }).join();
        QVERIFY(!started);
        QVERIFY2(server.lastError().contains("started from a thread other than the main thread"),
                 qPrintable(server.lastError()));
        QVERIFY(!server.isRunning());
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
