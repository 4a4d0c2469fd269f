// The update-server transport on its own: the relay mode's receive buffer and hand-over to the window
// (through a recording stand-in for the window), and the datagram mode against the simulated update
// server, always from a thread without an event loop, as the updater thread uses it.

#include "LogLines.h"
#include "UpdateFrames.h"
#include "foundation/Config.h"
#include "installation_settings.h"
#include "support/SimUpdater.h"
#include "support/TestEnvironment.h"
#include "support/TinyProxy.h"
#include "updater/support/CUdpServerCom.h"
#include "updater/support/CUpdaterConfig.h"
#include "updater/support/UpdaterRelayServices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{
// Must stay above the two endpoints: objects at namespace scope in one file are initialised in the
// order of their definition, and both endpoints are built from this text.
const QString kUdpHost = QString::fromLatin1(InstallationSettings::updateHost1);
// The last value picks the mode: false makes the transport send datagrams itself, true makes it
// hand the request to the window.
const ServerEndpoint kDatagramServer{kUdpHost, 19000, false};
const ServerEndpoint kWebServer{"http://" + kUdpHost + "/virtualPos/rest/updateAPP/", 80, true};

// The update at 03_0001_00000105: 80 bytes. Its 72-byte fragments come in replies of 100 bytes.
const QByteArray kFirmware = QByteArray("firmware-0105:").repeated(6).left(80);

// Records what the transport asks of the window.
class RecordingRelay : public UpdaterRelayServices
{
public:
    struct Write
    {
        QByteArray data;
        QString dnsPath;
        quint16 port;
    };
    void setUdpServerCom(CUdpServerCom* c) override { com = c; }
    void updaterWrite(const QByteArray& data, const QString& dnsPath, quint16 port) override
    {
        // Calls can come from the thread of onPlainThread(), so recording takes the lock. The
        // tests read without it, after the call has returned or the thread has ended.
        QMutexLocker lock(&mutex);
        writes.append({data, dnsPath, port});
    }
    void updaterAbort() override
    {
        QMutexLocker lock(&mutex);
        ++aborts;
    }

    // Not owned. The transport registers itself here when it is built and puts nullptr here when
    // it is destroyed, which relayHandOver() checks.
    CUdpServerCom* com = nullptr;
    QList<Write> writes;
    int aborts = 0;
    QMutex mutex;
};

// Runs work on a thread of its own without an event loop and waits for it.
bool onPlainThread(const std::function<void()>& work)
{
    // QThread::create() runs the function as the whole thread and never enters exec(), so there is
    // no event loop. The lambdas write into captured locals, which the tests read after the wait
    // has succeeded.
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    return thread->wait(60000);
}

// Polls like the update core does, up to timeoutMs.
bool waitPending(CUdpServerCom& com, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The flag is looked at before the clock, so data already there answers true at once, whatever
    // the limit. With nothing pending, the loop sleeps 5 ms between looks and gives up at the
    // first one past timeoutMs. No data is read here; that is left to the caller.
    while (!com.hasPendingData()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Collects the toolkit's warnings while it lives.
class WarningCatcher
{
public:
    WarningCatcher()
    {
        // The list is shared by all objects of this class and outlives them, so each one starts by
        // emptying it.
        caught().clear();
        // The handler has to be a plain function pointer, so the lambda cannot capture the object;
        // it reaches the list through the static caught().
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                caught().append(text);
        });
    }
    ~WarningCatcher() { qInstallMessageHandler(previous); }
    static QStringList& caught()
    {
        static QStringList list;
        return list;
    }

private:
    QtMessageHandler previous;
};

} // namespace

// Relay replies are played by calling webServiceDataReceived() directly. Datagram exchanges run
// inside onPlainThread(); their results go into locals and are checked afterwards, since a failing
// QVERIFY in the lambda would leave the lambda and not the test.
class TestCUdpServerCom : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void relayHandOver();
    void relayReadsInPieces();
    void nullDestination_data();
    void nullDestination();
    void datagramReadRoom_data();
    void datagramReadRoom();
    void datagramFromAnotherPortIgnored();
    void neverConnectedDisconnect();
    void datagramsBypassTheUsersProxy();
    void unresolvedHostStaysText();

private:
    // One server for the whole class, with its faults and recorded requests cleared before each
    // test, because several tests expect an exact number of requests.
    KiroTest::SimUpdater server;
};

void TestCUdpServerCom::initTestCase()
{
    KIRO_REQUIRE_NETNS();
    // The update log does not create its folder, and it writes nothing before the configuration
    // exists, so both must be in place before a test compares log lines.
    QVERIFY(QDir().mkpath(QDir::homePath() + "/KIRO/logs/Updater"));
    QVERIFY(CUpdaterConfig::instance());
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY2(server.addUpdate(3, 1, 0x105, kFirmware), qPrintable(server.lastError()));
}

void TestCUdpServerCom::cleanupTestCase()
{
    server.stop();
}

void TestCUdpServerCom::init()
{
    QVERIFY(server.clearFaults());
    QVERIFY(server.clearRequests());
}

void TestCUdpServerCom::relayHandOver()
{
    RecordingRelay relay;
    const QByteArray before = updaterLogText();
    {
        // The inner scope ends the transport while relay and the log are still there to be
        // checked.
        CUdpServerCom com(&relay);
        QCOMPARE(relay.com, &com);
        QVERIFY(com.connectToServer(kWebServer));
        QVERIFY(com.write(QByteArray("\x01\xab", 2)));
        QCOMPARE(relay.writes.size(), 1);
        QCOMPARE(relay.writes.at(0).data, QByteArray("\x01\xab", 2));
        QCOMPARE(relay.writes.at(0).dnsPath, kWebServer.ip);
        QCOMPARE(relay.writes.at(0).port, quint16(80));
        QVERIFY(!com.hasPendingData());

        // A disconnect gives the request up and keeps what was received.
        com.webServiceDataReceived("abc");
        QVERIFY(com.disconnectFromServer());
        QCOMPARE(relay.aborts, 1);
        QVERIFY(com.hasPendingData());
        QByteArray rest;
        com.readAll(rest);
        QCOMPARE(rest, QByteArray("abc"));
        QVERIFY(!com.hasPendingData());
    }
    // The destructor disconnects (a second abort) and leaves the window without a transport.
    QCOMPARE(relay.aborts, 2);
    QCOMPARE(relay.com, nullptr);
    // Two of the lines are disconnects: the explicit call and the destructor. Taking the bytes out
    // with readAll() logs nothing under this prefix.
    QCOMPARE(newUpdaterLogLines(before, "SERVER_COM: "), QStringList({
                                                             "SERVER_COM: Connectando via TCP, mediante webService",
                                                             "SERVER_COM: escribiendo via TCP, mediante webService",
                                                             "SERVER_COM: Data leida de web service",
                                                             "SERVER_COM: Desconectando via TCP, mediante webService",
                                                             "SERVER_COM: Desconectando via TCP, mediante webService",
                                                         }));
}

void TestCUdpServerCom::relayReadsInPieces()
{
    RecordingRelay relay;
    CUdpServerCom com(&relay);
    QVERIFY(com.connectToServer(kWebServer));
    QVERIFY(com.write("frame"));
    QVERIFY(!com.hasPendingData());

    // Bytes 1 to 30, each different, so a shifted, repeated or skipped piece would show in the
    // comparisons.
    QByteArray reply(30, '\0');
    for (int i = 0; i < reply.size(); ++i)
        reply[i] = char(i + 1);
    com.webServiceDataReceived(reply);
    char out[32] = {};
    // With 30 bytes and room for 16, the reads give 16, then 14, then 0. The flag stays up while
    // the 14 are left and drops with the read that takes the last byte.
    QCOMPARE(com.read(out, 16), 16);
    QCOMPARE(QByteArray(out, 16), reply.left(16));
    QVERIFY(com.hasPendingData());
    QCOMPARE(com.read(out, 16), 14);
    QCOMPARE(QByteArray(out, 14), reply.mid(16));
    QVERIFY(!com.hasPendingData());
    QCOMPARE(com.read(out, 16), 0);

    // An empty reply raises the flag; reading it answers 0 and lowers it.
    com.webServiceDataReceived(QByteArray());
    QVERIFY(com.hasPendingData());
    QCOMPARE(com.read(out, 16), 0);
    QVERIFY(!com.hasPendingData());

    // The next message empties what the last reply left.
    com.webServiceDataReceived("left over");
    QVERIFY(com.write("next"));
    QVERIFY(!com.hasPendingData());
    // The flag alone could be lowered with the old bytes still in the buffer; this read shows that
    // they are gone too.
    QCOMPARE(com.read(out, 16), 0);

    // The whole reply at once, by the read no flow calls.
    com.webServiceDataReceived(reply);
    QByteArray whole;
    QCOMPARE(com.read(whole), 30);
    QCOMPARE(whole, reply);
    QVERIFY(!com.hasPendingData());
}

void TestCUdpServerCom::nullDestination_data()
{
    QTest::addColumn<bool>("relay");
    QTest::newRow("relay mode") << true;
    QTest::newRow("datagram mode") << false;
}

void TestCUdpServerCom::nullDestination()
{
    QFETCH(bool, relay);
    RecordingRelay window;
    CUdpServerCom com(&window);
    // The start values are the opposite of what is expected below, so a lambda that did not run
    // cannot pass.
    qint32 result = 0;
    bool pending = false;
    QVERIFY(onPlainThread([&] {
        com.connectToServer(relay ? kWebServer : kDatagramServer);
        // The relay reply is put in by hand; the datagram one has to be fetched from the simulated
        // server.
        if (relay)
            com.webServiceDataReceived("kept");
        else
            com.write(getUpdateFrame(1, 72));
        waitPending(com, 5000);
        result = com.read(nullptr, 16);
        pending = com.hasPendingData();
        com.disconnectFromServer();
    }));
    QCOMPARE(result, -1);
    QVERIFY(pending); // nothing was taken
}

void TestCUdpServerCom::datagramReadRoom_data()
{
    QTest::addColumn<quint32>("room");
    QTest::addColumn<int>("expected");
    QTest::newRow("room for all") << quint32(2048) << 100;
    // A datagram is read in one go: of its 100 bytes the first 50 are handed out, and the other 50
    // are not kept for the second read, unlike the rest of a relay reply.
    QTest::newRow("half the room: the rest is gone") << quint32(50) << 50;
}

void TestCUdpServerCom::datagramReadRoom()
{
    QFETCH(quint32, room);
    QFETCH(int, expected);
    RecordingRelay window;
    CUdpServerCom com(&window);
    bool arrived = false;
    qint32 first = 0;
    qint32 second = -5;
    bool pendingAfter = true;
    QByteArray bytes(2048, '\0');
    const QByteArray before = updaterLogText();
    QVERIFY(onPlainThread([&] {
        com.connectToServer(kDatagramServer);
        com.write(getUpdateFrame(7, 72));
        arrived = waitPending(com, 5000);
        first = com.read(bytes.data(), room);
        second = com.read(bytes.data() + 1024, room);
        pendingAfter = com.hasPendingData();
        com.disconnectFromServer();
    }));
    QVERIFY(arrived);
    QCOMPARE(first, expected);
    QCOMPARE(second, 0);
    QVERIFY(!pendingAfter);
    const QJsonArray requests = server.requests();
    QCOMPARE(requests.size(), 1);
    // The server's record holds the reply as hex text; decoded, it is what the transport should
    // have handed out, whole or cut to its first 50 bytes.
    const QByteArray reply = QByteArray::fromHex(requests.at(0)["reply"].toString().toLatin1());
    QCOMPARE(reply.size(), 100);
    QCOMPARE(bytes.left(first), reply.left(expected));
    // com is still alive here, so nothing its destructor might log is in this list.
    QCOMPARE(newUpdaterLogLines(before, "SERVER_COM: "),
             QStringList({"SERVER_COM: Connectando via UDP, directo con Updater",
                          "SERVER_COM: Conectado a " + kUdpHost + ":19000",
                          "SERVER_COM: escribiendo via UDP, directo con el updater",
                          "SERVER_COM: Desconectando via UDP, directamente con Updater"}));
}

void TestCUdpServerCom::datagramFromAnotherPortIgnored()
{
    // The first reply comes from another port of the server's host, the next one from the server.
    QVERIFY(server.setFault(QJsonObject{{"kind", "other_port"}, {"transport", "udp"}, {"times", 1}}));
    RecordingRelay window;
    CUdpServerCom com(&window);
    bool strayArrived = true;
    qint32 strayRead = -5;
    bool replyArrived = false;
    qint32 replyRead = 0;
    QVERIFY(onPlainThread([&] {
        char out[2048];
        com.connectToServer(kDatagramServer);
        com.write(getUpdateFrame(1, 72));
        // This wait is expected to run out, so it costs the test its full second; the later one
        // ends as soon as the reply is there.
        strayArrived = waitPending(com, 1000);
        strayRead = com.read(out, sizeof out);
        com.write(getUpdateFrame(2, 72));
        replyArrived = waitPending(com, 5000);
        replyRead = com.read(out, sizeof out);
        com.disconnectFromServer();
    }));
    QVERIFY(!strayArrived);
    QCOMPARE(strayRead, 0);
    QVERIFY(replyArrived);
    QCOMPARE(replyRead, 100);
    const QJsonArray requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // The record shows that a reply to the first request was sent, and from a port other than
    // 19000. So the silence above comes from the transport's choice of sender, not from a request
    // that got lost.
    QVERIFY(!requests.at(0)["reply"].isNull());
    QVERIFY(requests.at(0)["from_port"].toInt() != 19000);
}

void TestCUdpServerCom::neverConnectedDisconnect()
{
    RecordingRelay window;
    CUdpServerCom com(&window);
    const QByteArray before = updaterLogText();
    bool result = false;
    bool pending = true;
    qint32 read = -5;
    QStringList warnings;
    {
        WarningCatcher catcher;
        QVERIFY(onPlainThread([&] {
            // Without a connectToServer() the transport counts as being in datagram mode: the log
            // line below names UDP and the window sees no abort. The disconnect still answers
            // true.
            result = com.disconnectFromServer();
            pending = com.hasPendingData();
            char out[8];
            read = com.read(out, sizeof out);
        }));
        warnings = WarningCatcher::caught();
    }
    QVERIFY(result);
    QVERIFY(!pending);
    QCOMPARE(read, 0);
    QCOMPARE(warnings, QStringList());
    QCOMPARE(window.aborts, 0);
    QCOMPARE(newUpdaterLogLines(before, "SERVER_COM: "),
             QStringList({"SERVER_COM: Desconectando via UDP, directamente con Updater"}));
}

void TestCUdpServerCom::datagramsBypassTheUsersProxy()
{
    KiroTest::TinyProxy proxy;
    QVERIFY2(proxy.start("kiro", "proxy-secret-0815"), qPrintable(proxy.lastError()));
    // The proxy is in the user's configuration before the transport is built, so the exchange
    // below runs with it already set.
    QVERIFY(Config::instance()->saveUserConfiguration(true, proxy.address(), QString::number(proxy.port()), "kiro",
                                                      "proxy-secret-0815", false));
    RecordingRelay window;
    CUdpServerCom com(&window);
    bool arrived = false;
    qint32 n = 0;
    QVERIFY(onPlainThread([&] {
        com.connectToServer(kDatagramServer);
        com.write(getUpdateFrame(3, 72));
        arrived = waitPending(com, 5000);
        char out[2048];
        n = com.read(out, sizeof out);
        com.disconnectFromServer();
    }));
    // Reset before the results are checked: a failing check leaves the function at once and would
    // pass the proxy on to the tests that follow.
    QVERIFY(Config::instance()->resetUserConfiguration());
    QVERIFY(arrived);
    QCOMPARE(n, 100);
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(!updaterLogText().contains("proxy-secret-0815"));
}

void TestCUdpServerCom::unresolvedHostStaysText()
{
    RecordingRelay window;
    CUdpServerCom com(&window);
    const QByteArray before = updaterLogText();
    bool connected = false;
    bool written = false;
    QVERIFY(onPlainThread([&] {
        // The top-level name invalid is reserved and never resolves. Connecting still answers
        // true, with the name logged as given, and so does writing; the failure shows as a log
        // line from the send.
        connected = com.connectToServer(ServerEndpoint{"no-such-host.invalid", 19000, false});
        written = com.write(getUpdateFrame(4, 72));
        com.disconnectFromServer();
    }));
    QVERIFY(connected);
    QVERIFY(written); // a lost frame is the exchange's time-out to notice
    const QStringList lines = newUpdaterLogLines(before, "SERVER_COM: ");
    QVERIFY2(lines.contains("SERVER_COM: Conectado a no-such-host.invalid:19000"), qPrintable(lines.join('\n')));
    bool sendFailure = false;
    // The text between the brackets and whatever follows the port are left open; the fixed parts
    // around them must be in one and the same line.
    for (const QString& line : lines)
        sendFailure = sendFailure || (line.startsWith("SERVER_COM: **** Error  [") &&
                                      line.contains("] al enviar no-such-host.invalid : 19000. "));
    QVERIFY2(sendFailure, qPrintable(lines.join('\n')));
}

QTEST_GUILESS_MAIN(TestCUdpServerCom)
#include "tst_CUdpServerCom.moc"
