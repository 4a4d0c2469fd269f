// The main window's back-end channel, offscreen, against real sockets in the
// test's private network namespace: the cross-thread counters and buffer, the
// web-service request format and reply handling, the internet probe and the
// answers to an authenticating proxy.

#include "app/MainMenuChannel.h"
#include "engine/Transaction.h"
#include "foundation/Config.h"
#include "installation_settings.h"
#include "support/ProbeHost.h"
#include "support/TestEnvironment.h"
#include "support/TinyProxy.h"

#include <QAuthenticator>
#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

namespace
{
using KiroTest::logText;

// Far beyond the test's patience: a wait that only ends at this bound has
// missed its event.
constexpr int kLongWaitUs = 60 * 1000 * 1000;

// Runs `wait` on a worker thread, as the engine does, while this thread serves
// the channel's slots; `meanwhile` runs here once the worker has started.
// True when the wait ended, well before its bound, with true.
bool endsOnItsEvent(const std::function<bool()>& wait, const std::function<void()>& meanwhile = {})
{
    // -1 means the worker is still waiting; 0 and 1 are the outcome of `wait`. The value is atomic
    // because the worker writes it while this thread polls it.
    std::atomic<int> result{-1};
    std::thread worker([&] { result = wait() ? 1 : 0; });
    // A QTRY macro that fails inside `meanwhile` returns only from that lambda, so the join below
    // is still reached and the thread object is never destroyed while joinable.
    if (meanwhile) {
        meanwhile();
    }
    // The clock starts after `meanwhile`, so the time spent there does not count against the 10
    // seconds.
    QElapsedTimer clock;
    clock.start();
    // Waiting has to go through the event loop: the worker's calls queue slots for this thread,
    // and a plain join here would keep those slots from running and the wait from ending.
    while (result.load() < 0 && clock.elapsed() < 10000) {
        QTest::qWait(5);
    }
    // Read before the join. A wait that missed its event still holds the worker until its own 60
    // second bound and then sets `result`, so after the join a timeout would look like a normal
    // end.
    const bool ended = result.load() >= 0;
    worker.join();
    return ended && result.load() == 1;
}

// Counts lines, not occurrences: for the needle "x", the text "x x\ny\nx" gives 2, because the
// first line counts once however often it matches.
int countLines(const QByteArray& text, const QByteArray& needle)
{
    int n = 0;
    for (const QByteArray& line : text.split('\n')) {
        n += line.contains(needle) ? 1 : 0;
    }
    return n;
}

// A minimal HTTP peer: records each request head and answers when told.
class HttpPeer : public QObject
{
public:
    // Turns the byte stream of each connection into whole request heads. TCP may deliver half a
    // head or several at once, so bytes are kept per socket and the inner loop takes out every
    // complete head. No body is read: what follows a blank line is taken as the next request,
    // which fits the bodiless POSTs these tests send.
    HttpPeer()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    buffers[s] += s->readAll();
                    while (buffers[s].contains("\r\n\r\n")) {
                        // The 4 keeps the blank line in the head. For "POST /a HTTP/1.1\r\n\r\nPO"
                        // the separator is at 16, so `end` is 20 and "PO" stays in the buffer for
                        // the next read.
                        const int end = buffers[s].indexOf("\r\n\r\n") + 4;
                        heads.append(buffers[s].left(end));
                        // Appended in step with `heads`, so one index names both a request and the
                        // socket its answer must go to.
                        pending.append(s);
                        buffers[s].remove(0, end);
                    }
                });
            }
        });
    }
    // Port 0 lets the system pick a free port, so `port()` is meaningful only after this has
    // succeeded.
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }
    // Answers the request recorded at `index`, in whatever order the test likes. The index must
    // already exist, which is why callers first wait for `heads` to reach the size they need. The
    // Content-Length tells the client where the body ends, since the connection is not closed.
    void answer(int index, int status, const QByteArray& body)
    {
        QTcpSocket* s = pending.at(index);
        s->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") +
                 "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    }

    QTcpServer server;
    QMap<QTcpSocket*, QByteArray> buffers;
    QList<QByteArray> heads;
    // In order of arrival; a connection that carries several requests appears once for each. The
    // sockets are children of `server`, so they live as long as the peer does.
    QList<QTcpSocket*> pending;
};

// A proxy that turns every request down with a Basic challenge, whatever
// credentials it is given, and keeps the connection open.
class StubbornProxy : public QObject
{
public:
    // Splits the stream into heads as HttpPeer does, but answers at once, so it needs no list of
    // waiting sockets. It never looks at the credentials; they are only kept in `heads` for the
    // test to inspect.
    StubbornProxy()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    buffers[s] += s->readAll();
                    while (buffers[s].contains("\r\n\r\n")) {
                        const int end = buffers[s].indexOf("\r\n\r\n") + 4;
                        heads.append(buffers[s].left(end));
                        buffers[s].remove(0, end);
                        // The zero length ends the refusal at its blank line, so the client can
                        // repeat the request on the same connection.
                        s->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 "Proxy-Authenticate: Basic realm=\"kiro\"\r\nContent-Length: 0\r\n\r\n");
                    }
                });
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    QMap<QTcpSocket*, QByteArray> buffers;
    QList<QByteArray> heads;
};

// Returns the value of the first header with this name, ignoring case. Splitting at '\n' leaves a
// '\r' on each line, which the trim removes: "Content-Length: 0\r" gives "0". A missing header and
// an empty one both come back as an empty array.
QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ":")) {
            return line.mid(name.size() + 1).trimmed();
        }
    }
    return QByteArray();
}
} // namespace

// Reaches the members a test has to look at.
class ChannelUnderTest : public MainMenuChannel
{
public:
    using MainMenuChannel::manager;
    using MainMenuChannel::pendingReply;
    using MainMenuChannel::proxyAuthRetries;
};

// Qt runs the private slots in the order they are declared, and all of them share one channel, one
// engine and one growing log. Tests therefore reset what they depend on, such as the error code or
// the proxy settings, and the password check has to stay last to see the log of all the others. A
// slot ending in `_data` supplies the rows for the slot it is named after.
class TestMainMenuChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void parse_data();
    void parse();
    void countersAndBuffer();
    void waitsEndOnTheirEvent_data();
    void waitsEndOnTheirEvent();
    void probeWaitEndsWhenTheProbeConnects();
    void idleOnMainScreen_data();
    void idleOnMainScreen();
    void webServiceRequestFormat();
    void webServiceReplyFailures_data();
    void webServiceReplyFailures();
    void newPostGivesUpThePendingReply();
    void replyNotPendingIsDroppedWhole_data();
    void replyNotPendingIsDroppedWhole();
    void replyOfAnEarlierExchangeIsDroppedWhole_data();
    void replyOfAnEarlierExchangeIsDroppedWhole();
    void probeFlagIsClearedWhenAProbeStarts();
    void proxyChallengesOnTheManager();
    void proxyChallengesOnTheBackEndSocket();
    void webServiceThroughTinyProxy();
    void socketThroughProxy();
    void noPasswordInAnyLog();

private:
    // Both objects are created in `initTestCase` and deleted in `cleanupTestCase`; the engine is
    // obtained from the channel, so the channel has to exist first.
    ChannelUnderTest* channel = nullptr;
    Transaction* engine = nullptr;
};

// The network check comes before anything else, and the log directory is made before the channel,
// so that it is there from the channel's first message on.
void TestMainMenuChannel::initTestCase()
{
    KIRO_REQUIRE_NETNS();
    QDir().mkpath(QDir::homePath() + "/KIRO/logs");
    channel = new ChannelUnderTest;
    engine = channel->createTransaction();
}

// Deleted in the reverse order of creation: the engine came from the channel and goes first.
void TestMainMenuChannel::cleanupTestCase()
{
    delete engine;
    delete channel;
}

// In the rows that expect failure the `data` column is only a filler, since `parse` compares the
// output on success alone.
void TestMainMenuChannel::parse_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("plain") << QByteArray("{\"data\": \"0a1b\", \"error\": 0}") << true << QByteArray("\x0a\x1b", 2);
    QTest::newRow("upper case digits") << QByteArray("{\"data\": \"0A1B\", \"error\": 0}") << true
                                       << QByteArray("\x0a\x1b", 2);
    // An empty frame is refused even though the reply is well formed; the web-service failure test
    // relies on this to get code 1001.
    QTest::newRow("empty data") << QByteArray("{\"data\": \"\", \"error\": 0}") << false << QByteArray();
    // Three digits cannot make whole bytes, so the reply is refused rather than cut to one byte.
    QTest::newRow("odd length") << QByteArray("{\"data\": \"abc\", \"error\": 0}") << false << QByteArray();
    QTest::newRow("no data key") << QByteArray("{\"datos\": \"0a\", \"error\": 0}") << false << QByteArray();
    QTest::newRow("no error key") << QByteArray("{\"data\": \"0a\"}") << false << QByteArray();
    QTest::newRow("no closing quote and comma")
        << QByteArray("{\"data\": \"0a\" \"error\": 0}") << false << QByteArray();
    // A cut at the first error key would give the valid "0a". A cut at the last one takes in
    // everything between, 0a", "error": 1, "x": "ff, which is 25 characters long and not plain
    // hex, so the expected result is a refusal.
    QTest::newRow("cut at the last error key")
        << QByteArray("{\"data\": \"0a\", \"error\": 1, \"x\": \"ff\", \"error\": 0}") << false << QByteArray();
    // The digits are not checked. The expected byte is what results when Z counts with its own
    // character code, 90: 90 * 16 + 90 = 1530 = 0x5fa, of which one byte keeps 0xfa.
    QTest::newRow("beyond F decodes without complaint")
        << QByteArray("{\"data\": \"ZZ\", \"error\": 0}") << true << QByteArray("\xfa", 1);
}

// What `out` holds after a refusal is deliberately left unchecked; callers may use it only when
// the result is true.
void TestMainMenuChannel::parse()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QByteArray, data);
    QByteArray out;
    QCOMPARE(MainMenuChannel::parseWebServiceResponse(reply, out), ok);
    if (ok) {
        QCOMPARE(out, data);
    }
}

void TestMainMenuChannel::countersAndBuffer()
{
    // Right after a connect request both counters are 0: nothing is pending.
    std::thread([&] { channel->connectToHost("http://127.0.0.1:9/virtualPos/rest/sendToVP/", 9, true); }).join();
    // The worker has been joined and this thread has not returned to its event loop, so these two
    // checks see the state left by the call itself, before the queued slot has run. The arguments
    // of the wait functions are microseconds, so a bound of 1 makes them a mere look at the state.
    QVERIFY(channel->waitBytesWritten(1));
    QVERIFY(!channel->isConnected());
    QTRY_VERIFY(channel->isConnected()); // web-service mode: connected once the slot ran
    // 3 is the number of QAbstractSocket::ConnectedState, so callers can read the state the same
    // way in web-service mode.
    QCOMPARE(channel->getSocketState(), 3);

    // A write from a worker thread: counters set at once, the slot runs here later.
    QSignalSpy writes(channel, &MainMenuChannel::signalWrite);
    qint64 taken = 0;
    std::thread worker([&] { taken = channel->write(QByteArray("\x01\x02\x03", 3), 7, true); });
    worker.join();
    QCOMPARE(taken, qint64(3));
    // Still no event loop turn since the write: the 3 bytes are counted as pending and no answer
    // is flagged. A QTRY macro before these lines would let the slot run and make the first check
    // fail.
    QVERIFY(!channel->waitBytesWritten(1));
    QVERIFY(!channel->waitDataReady(1));
    QTRY_COMPARE(writes.size(), 1);
    QTRY_VERIFY(channel->waitBytesWritten(1)); // posted: counts as handed over

    // Reading an empty buffer is allowed and gives an empty array, not an error.
    QCOMPARE(channel->readAll(), QByteArray());
    QCOMPARE(channel->bytesAvailable(), qint64(0));
    // The abort takes effect on the state at once, so no QTRY is needed after it, unlike the
    // socket disconnects in later tests.
    channel->abortConnection();
    QVERIFY(!channel->isConnected());
    channel->disconnectFromHost();
    QVERIFY(channel->waitBytesWritten(1));
}

// The same three waits are run over both transports, because the events that end them differ:
// socket signals in one case, the posting and finishing of an HTTP request in the other.
void TestMainMenuChannel::waitsEndOnTheirEvent_data()
{
    QTest::addColumn<bool>("webService");
    QTest::newRow("socket") << false;
    QTest::newRow("web service") << true;
}

void TestMainMenuChannel::waitsEndOnTheirEvent()
{
    QFETCH(bool, webService);
    HttpPeer http;
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    // Both servers are built, but only the one for the current row listens.
    QVERIFY(webService ? http.listen() : server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, this, [&] { peer = server.nextPendingConnection(); });

    // Request and wait sit on the same worker thread, as the counters are reset by the request
    // itself. The slot that really connects runs here, inside the polling loop of
    // `endsOnItsEvent`.
    QVERIFY(endsOnItsEvent([&] {
        if (webService) {
            channel->connectToHost("http://127.0.0.1/virtualPos/rest/sendToVP/", http.port(), true);
        } else {
            channel->connectToHost("127.0.0.1", server.serverPort(), false);
        }
        return channel->waitConnected(kLongWaitUs);
    }));
    // In the web-service row the wait ends when the request is posted; the HTTP peer has not
    // answered yet.
    QVERIFY(endsOnItsEvent([&] {
        channel->write(QByteArray("\x01\x02\x03", 3), 1, true);
        return channel->waitBytesWritten(kLongWaitUs);
    }));
    // The answer comes while the worker waits for it.
    QVERIFY(endsOnItsEvent([&] { return channel->waitDataReady(kLongWaitUs); },
                           [&] {
                               // Each branch first waits for the request to arrive. `answer(0,
                               // ...)` needs an entry at index 0, and `peer` stays null until this
                               // side has accepted the connection, which can happen after the
                               // client already counts as connected.
                               if (webService) {
                                   QTRY_COMPARE(http.heads.size(), 1);
                                   http.answer(0, 200, "{\"data\": \"0a1b\", \"error\": 0}");
                               } else {
                                   QTRY_VERIFY(peer);
                                   QTRY_COMPARE(peer->bytesAvailable(), qint64(3));
                                   peer->write("\x0a\x1b", 2);
                               }
                           }));
    // Both transports must hand over the same two bytes: the socket sends them raw, the web
    // service as the hex text "0a1b".
    QCOMPARE(channel->readAll(), QByteArray("\x0a\x1b", 2));
    channel->disconnectFromHost();
    // Only the socket row checks the state after disconnecting, and it does so with a retry
    // because the close needs the event loop.
    QTRY_VERIFY(webService || !channel->isConnected());
}

// The probe host must be up before the probe starts. Starting the probe on the worker, just before
// the wait, keeps an earlier success from ending the wait.
void TestMainMenuChannel::probeWaitEndsWhenTheProbeConnects()
{
    KiroTest::ProbeHost probe;
    QVERIFY2(probe.start(), qPrintable(probe.lastError()));
    QVERIFY(endsOnItsEvent([&] {
        channel->verifyInternetConnection();
        return channel->waitInternetReachable(kLongWaitUs);
    }));
    channel->closeInternetVerification();
}

// `ready` is the expected answer when a ready reader is demanded, `anyReader` the one when a busy
// reader will do too. With page 0, reader state 0 satisfies both, 3 and 4 only the looser one, and
// 1 neither. Pages 4 and 9 are never idle, even with reader state 0.
void TestMainMenuChannel::idleOnMainScreen_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<int>("reader");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("anyReader");
    QTest::newRow("main page, reader ready") << 0 << 0 << true << true;
    QTest::newRow("main page, no reader") << 0 << 1 << false << false;
    QTest::newRow("main page, check running") << 0 << 3 << false << true;
    QTest::newRow("main page, restarting") << 0 << 4 << false << true;
    QTest::newRow("history page") << 4 << 0 << false << false;
    QTest::newRow("firmware page") << 9 << 0 << false << false;
}

// Screen and reader state are set afresh in every row because they stay on the shared channel.
void TestMainMenuChannel::idleOnMainScreen()
{
    QFETCH(int, screen);
    QFETCH(int, reader);
    QFETCH(bool, ready);
    QFETCH(bool, anyReader);
    channel->setScreen(screen);
    channel->setProxState(reader);
    QCOMPARE(channel->isIdleOnMainScreen(true), ready);
    QCOMPARE(channel->isIdleOnMainScreen(false), anyReader);
}

void TestMainMenuChannel::webServiceRequestFormat()
{
    HttpPeer peer;
    QVERIFY(peer.listen());
    // The address carries no port; it is passed separately and the channel has to put the two
    // together.
    const QString base = QString("http://127.0.0.1/virtualPos/rest/sendToVP/");
    channel->connectToHost(base, peer.port(), true);
    QTRY_VERIFY(channel->isConnected());

    // The frame travels in the path, not in the body. First frame gives route 1, then come the
    // terminal id and the bytes as lower-case hex: 0x0a 0xff for terminal 42 becomes /1/42/0aff.
    channel->write(QByteArray("\x0a\xff", 2), 42, true);
    QTRY_COMPARE(peer.heads.size(), 1);
    const QByteArray head = peer.heads.at(0);
    QVERIFY2(head.startsWith("POST /virtualPos/rest/sendToVP/1/42/0aff HTTP/1.1\r\n"), head.constData());
    // Basic authentication is the Base64 form of "user:password", built here independently and
    // compared with what the peer received.
    const QByteArray credentials = QByteArray("virtual:") + InstallationSettings::webServicePassword;
    QCOMPARE(headerValue(head, "Authorization"), "Basic " + credentials.toBase64());
    QCOMPARE(headerValue(head, "Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(headerValue(head, "Content-Length"), QByteArray("0"));
    // Sent and answered are separate states: the request has gone out, so nothing is left to
    // write, but no data may be reported until the peer answers.
    QVERIFY(channel->waitBytesWritten(1));
    QVERIFY(!channel->waitDataReady(1));

    peer.answer(0, 200, "{\"data\": \"0a1b\", \"error\": 0}");
    QTRY_VERIFY(channel->waitDataReady(1));
    // The count is of decoded bytes, 2, not of the 4 hex digits in the reply.
    QCOMPARE(channel->bytesAvailable(), qint64(2));
    QCOMPARE(channel->readAll(), QByteArray("\x0a\x1b", 2));

    // Later frames take route 2; the terminal id is written unsigned.
    channel->write(QByteArray("\x01", 1), 0xFFFFFFFFu, false);
    QTRY_COMPARE(peer.heads.size(), 2);
    // Read as a signed number the terminal id 0xFFFFFFFF would appear as -1 in the path.
    QVERIFY2(peer.heads.at(1).startsWith("POST /virtualPos/rest/sendToVP/2/4294967295/01 HTTP/1.1\r\n"),
             peer.heads.at(1).constData());
    peer.answer(1, 200, "{\"data\": \"02\", \"error\": 0}");
    // Waiting for this answer also leaves no request pending on the shared channel for the next
    // test.
    QTRY_VERIFY(channel->waitDataReady(1));
}

// 1002 stands for a request that failed as HTTP, 1001 for a reply that arrived with status 200 but
// was refused by the parser. The last two bodies are of kinds `parse_data` also expects to be
// refused.
void TestMainMenuChannel::webServiceReplyFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::newRow("HTTP error") << 500 << QByteArray("{}") << 1002;
    QTest::newRow("undecodable reply") << 200 << QByteArray("{\"data\": \"abc\", \"error\": 0}") << 1001;
    QTest::newRow("empty data") << 200 << QByteArray("{\"data\": \"\", \"error\": 0}") << 1001;
}

void TestMainMenuChannel::webServiceReplyFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    HttpPeer peer;
    QVERIFY(peer.listen());
    channel->connectToHost("http://127.0.0.1/virtualPos/rest/sendToVP/", peer.port(), true);
    QTRY_VERIFY(channel->isConnected());
    // The engine is shared, so a code left by an earlier row would otherwise pass for this one's.
    engine->setCodigoError(0);
    channel->write(QByteArray("\x05", 1), 1, true);
    QTRY_COMPARE(peer.heads.size(), 1);
    peer.answer(0, status, body);
    // A failure raises the data flag as well, so that a waiting engine wakes at once instead of
    // running into its bound. The flag therefore does not promise data: the error code and the
    // empty buffer tell the two cases apart.
    QTRY_VERIFY(channel->waitDataReady(1));
    QCOMPARE(int(engine->getCodigoError()), code);
    QVERIFY(!channel->isConnected());
    QCOMPARE(channel->bytesAvailable(), qint64(0));
    QVERIFY(channel->waitBytesWritten(1));
}

void TestMainMenuChannel::newPostGivesUpThePendingReply()
{
    HttpPeer peer;
    QVERIFY(peer.listen());
    channel->connectToHost("http://127.0.0.1/virtualPos/rest/sendToVP/", peer.port(), true);
    QTRY_VERIFY(channel->isConnected());

    channel->write(QByteArray("\x01", 1), 1, true);
    QTRY_COMPARE(peer.heads.size(), 1);
    // The log grows over the whole run, so each test remembers its length and looks only at what
    // was added. Without this, the same message from an earlier test would satisfy the check.
    const QByteArray before = logText();
    channel->write(QByteArray("\x02", 1), 1, false);
    QTRY_COMPARE(peer.heads.size(), 2);
    // The first request was given up when the second went out...
    QTRY_VERIFY(logText().mid(before.size()).contains("MainMenu: La operacion fue cancela, dropea error"));
    // Kept to compare identity later: the late answer to the first request must not replace or
    // clear the pointer to the second.
    QNetworkReply* second = channel->pendingReply;
    QVERIFY(second);

    // ...so its answer, coming late, feeds nothing.
    peer.answer(0, 200, "{\"data\": \"aa\", \"error\": 0}");
    // A QTRY macro can only show that something happens. To show that nothing does, the test gives
    // the late answer time to arrive and then looks.
    QTest::qWait(300);
    QVERIFY(!channel->waitDataReady(1));
    QCOMPARE(channel->bytesAvailable(), qint64(0));
    QCOMPARE(channel->pendingReply, second);

    peer.answer(1, 200, "{\"data\": \"bb\", \"error\": 0}");
    QTRY_VERIFY(channel->waitDataReady(1));
    QCOMPARE(channel->readAll(), QByteArray("\xbb", 1));
    // Taking the answer also ends the exchange, so no reply counts as pending any more.
    QVERIFY(!channel->pendingReply);
}

// The three outcomes a reply can have are all tried, because each would leave a different trace if
// it were taken: bytes, code 1002 or code 1001.
void TestMainMenuChannel::replyNotPendingIsDroppedWhole_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("an answer frame") << 200 << QByteArray("{\"data\": \"0a1b\", \"error\": 0}");
    QTest::newRow("an HTTP error") << 500 << QByteArray("{}");
    QTest::newRow("an undecodable answer") << 200 << QByteArray("{\"data\": \"abc\", \"error\": 0}");
}

void TestMainMenuChannel::replyNotPendingIsDroppedWhole()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    HttpPeer peer;
    QVERIFY(peer.listen());
    channel->connectToHost("http://127.0.0.1/virtualPos/rest/sendToVP/", peer.port(), true);
    QTRY_VERIFY(channel->isConnected());
    engine->setCodigoError(0);
    channel->write(QByteArray("\x01", 1), 1, true);
    QTRY_COMPARE(peer.heads.size(), 1);
    QNetworkReply* pending = channel->pendingReply;
    QVERIFY(pending);

    // A reply of the same manager that the channel is not waiting for.
    QNetworkRequest other(QUrl(QString("http://127.0.0.1:%1/virtualPos/rest/sendToVP/2/1/02").arg(peer.port())));
    other.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    QSignalSpy finished(&channel->manager, &QNetworkAccessManager::finished);
    // Posting on the manager directly goes round `write`, so `pendingReply` still points at the
    // first request while the same manager reports the end of both.
    channel->manager.post(other, QByteArray());
    QTRY_COMPARE(peer.heads.size(), 2);
    // Taken after both requests have reached the peer, so the log lines from sending them are not
    // part of the count below.
    const QByteArray before = logText();
    peer.answer(1, status, body);
    QTRY_COMPARE(finished.size(), 1);

    // No bytes, no flag, no code, no change of state; one line says so.
    QVERIFY(!channel->waitDataReady(1));
    QCOMPARE(channel->bytesAvailable(), qint64(0));
    QCOMPARE(int(engine->getCodigoError()), 0);
    QVERIFY(channel->isConnected());
    QCOMPARE(channel->pendingReply, pending);
    const QByteArray log = logText().mid(before.size());
    // The two counts belong together: exactly one line from the channel, and it is the one about
    // the discarded reply, so no other handling was logged.
    QCOMPARE(countLines(log, "MainMenu: "), 1);
    QCOMPARE(countLines(log, "MainMenu: Descarta respuesta de web service que no es la pendiente"), 1);

    // The pending one is still answered as usual.
    peer.answer(0, 200, "{\"data\": \"cc\", \"error\": 0}");
    QTRY_VERIFY(channel->waitDataReady(1));
    QCOMPARE(channel->readAll(), QByteArray("\xcc", 1));
}

// `nextEndpoint` chooses how the engine moves on: true through `connectToHost`, false through a
// further `write`. Both have to make the old reply stale.
void TestMainMenuChannel::replyOfAnEarlierExchangeIsDroppedWhole_data()
{
    QTest::addColumn<bool>("nextEndpoint");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("answer, then the next frame") << false << 200 << QByteArray("{\"data\": \"aa\", \"error\": 0}");
    QTest::newRow("HTTP error, then the next frame") << false << 500 << QByteArray("{}");
    QTest::newRow("answer, then the next endpoint") << true << 200 << QByteArray("{\"data\": \"aa\", \"error\": 0}");
    QTest::newRow("HTTP error, then the next endpoint") << true << 500 << QByteArray("{}");
    QTest::newRow("undecodable answer, then the next endpoint")
        << true << 200 << QByteArray("{\"data\": \"abc\", \"error\": 0}");
}

void TestMainMenuChannel::replyOfAnEarlierExchangeIsDroppedWhole()
{
    // The engine moves on (next frame or next endpoint) while the GUI thread is
    // still busy delivering the old reply: the engine's reset is done, its
    // request waits in the GUI thread's queue, and the old reply, still the
    // pending one, finishes first.
    QFETCH(bool, nextEndpoint);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    HttpPeer peer;
    QVERIFY(peer.listen());
    const QString base("http://127.0.0.1/virtualPos/rest/sendToVP/");
    channel->connectToHost(base, peer.port(), true);
    QTRY_VERIFY(channel->isConnected());
    engine->setCodigoError(0);
    channel->write(QByteArray("\x01", 1), 1, true);
    QTRY_COMPARE(peer.heads.size(), 1);
    // Held so that the test can hook into the delivery of exactly this reply.
    QNetworkReply* old = channel->pendingReply;
    QVERIFY(old);

    bool movedOn = false;
    // Qt emits this signal just before the reply's `finished`, and the lambda runs directly on
    // this thread. Starting a thread and joining it here lets the engine's call reset the shared
    // state while the slot it queued cannot run yet. The order is thus fixed: reset, then the old
    // `finished`, then the queued request.
    connect(old, &QNetworkReply::readChannelFinished, this, [&] {
        std::thread([&] {
            if (nextEndpoint) {
                channel->connectToHost(base, peer.port(), true);
            } else {
                channel->write(QByteArray("\x02", 1), 1, false);
            }
        }).join();
        movedOn = true;
    });
    const QByteArray before = logText();
    peer.answer(0, status, body);
    // The old reply's delivery goes on right after its read channel's end.
    QTRY_VERIFY(movedOn);
    // Gives both the rest of the old delivery and the queued request time to run before the state
    // is examined.
    QTest::qWait(100);

    // Nothing of the old reply reaches the new exchange; one line says so.
    QVERIFY(!channel->waitDataReady(1));
    QCOMPARE(channel->bytesAvailable(), qint64(0));
    QCOMPARE(int(engine->getCodigoError()), 0);
    QVERIFY(channel->isConnected());
    const QByteArray log = logText().mid(before.size());
    QCOMPARE(countLines(log, "MainMenu: Descarta respuesta de web service que no es la pendiente"), 1);
    // This is the message of a reply that is being taken; its absence shows that the old one was
    // turned away before any of its handling.
    QVERIFY2(!log.contains("MainMenu: *********LLEGA FINISHED*************"), log.constData());

    // In the endpoint rows no new frame was written, so there is no second request to answer.
    if (!nextEndpoint) {
        // The new frame goes out and its own answer is taken.
        QTRY_COMPARE(peer.heads.size(), 2);
        // The space at the end closes the path, so a frame longer than the single byte 02 would
        // not match.
        QVERIFY(peer.heads.at(1).startsWith("POST /virtualPos/rest/sendToVP/2/1/02 "));
        peer.answer(1, 200, "{\"data\": \"bb\", \"error\": 0}");
        QTRY_VERIFY(channel->waitDataReady(1));
        QCOMPARE(channel->readAll(), QByteArray("\xbb", 1));
    }
}

void TestMainMenuChannel::probeFlagIsClearedWhenAProbeStarts()
{
    KiroTest::ProbeHost probe;
    QVERIFY2(probe.start(), qPrintable(probe.lastError()));
    channel->verifyInternetConnection();
    QTRY_VERIFY(channel->isInternetReachable());
    channel->closeInternetVerification();
    // Lets the queued close run, so the next check is about the flag after closing and not before
    // it.
    QTest::qWait(50);
    QVERIFY(channel->isInternetReachable()); // stays up until the next probe starts

    // With the host stopped the second probe cannot succeed, so a flag that is still up could only
    // be the old one.
    probe.stop();
    channel->verifyInternetConnection();
    // Read before the GUI thread has run the probe: the old success is gone.
    QVERIFY(!channel->isInternetReachable());
    // Covers the time after the probe has really run: the flag must stay down, not only be down at
    // the start.
    QTest::qWait(500);
    QVERIFY(!channel->isInternetReachable());
    channel->closeInternetVerification();
    QVERIFY(logText().contains(QByteArray("MainMenu: Verificando internet contra ") +
                               InstallationSettings::probeHostLabel));
}

void TestMainMenuChannel::proxyChallengesOnTheManager()
{
    // A request through a proxy that refuses the credentials: the challenge is
    // answered with the configured user and password, which the proxy sees;
    // the toolkit then gives the request up and the engine hears 1002.
    StubbornProxy proxy;
    QVERIFY(proxy.listen());
    // Saved before connecting so that the connection below already uses the proxy. The password is
    // a distinctive text because `noPasswordInAnyLog` searches the whole log for it.
    Config::instance()->saveUserConfiguration(true, "127.0.0.1", QString::number(proxy.port()), "kiro",
                                              "wrong-secret-4711", false);
    HttpPeer peer;
    QVERIFY(peer.listen());
    const QByteArray before = logText();
    channel->connectToHost("http://127.0.0.1/virtualPos/rest/sendToVP/", peer.port(), true);
    QTRY_VERIFY(channel->isConnected());
    engine->setCodigoError(0);
    channel->write(QByteArray("\x01", 1), 1, true);
    // The longer limit leaves room for several rounds with the proxy. As in
    // `webServiceReplyFailures`, the flag rises because of the failure, not because of data.
    QTRY_VERIFY_WITH_TIMEOUT(channel->waitDataReady(1), 10000);
    QCOMPARE(int(engine->getCodigoError()), 1002);
    const QByteArray log = logText().mid(before.size());
    // At least one, not an exact number: how often the manager asks before giving up is decided by
    // Qt. The exact budget is tested further down by calling the slot directly.
    QVERIFY(countLines(log, "MainMenu: LLEGO A slotManagerProxyAuthenticationRequired") >= 1);
    QVERIFY(log.contains("MainMenu: usuario: kiro"));
    QVERIFY(!proxy.heads.isEmpty());
    // The last request is examined because the first may go out before any challenge and so carry
    // no credentials.
    QCOMPARE(headerValue(proxy.heads.last(), "Proxy-Authorization"),
             "Basic " + QByteArray("kiro:wrong-secret-4711").toBase64());
    QCOMPARE(peer.heads.size(), 0);

    // The budget itself: armed at 5, four challenges are answered and the
    // fifth gives up the pending request.
    HttpPeer silent;
    QVERIFY(silent.listen());
    // With the proxy off again the request reaches `silent` directly and stays unanswered, which
    // keeps a reply pending for the whole loop.
    Config::instance()->saveUserConfiguration(false, "", "0", "", "", false);
    channel->connectToHost("http://127.0.0.1/virtualPos/rest/sendToVP/", silent.port(), true);
    QTRY_VERIFY(channel->isConnected());
    channel->write(QByteArray("\x02", 1), 1, true);
    QTRY_COMPARE(silent.heads.size(), 1);
    QNetworkReply* pending = channel->pendingReply;
    QVERIFY(pending);
    channel->proxyAuthRetries = 5;
    // Only an argument for the slot; nothing connects to this address. The slot is expected to
    // take user and password from it.
    const QNetworkProxy challenger(QNetworkProxy::HttpProxy, "127.0.0.1", 3128, "kiro", "wrong-secret-4711");
    const QByteArray budgetLog = logText();
    // Calls 1 to 4 must leave the request pending and call 5 must clear it. The authenticator is
    // filled in all five, the last one included.
    for (int i = 1; i <= 5; ++i) {
        QAuthenticator auth;
        channel->slotManagerProxyAuthenticationRequired(challenger, &auth);
        QCOMPARE(auth.user(), QString("kiro"));
        QCOMPARE(auth.password(), QString("wrong-secret-4711"));
        QCOMPARE(channel->pendingReply == nullptr, i == 5);
    }
    const QByteArray after = logText().mid(budgetLog.size());
    QCOMPARE(countLines(after, "MainMenu: Aborta por falla de autenticacion con proxy"), 1);
    // One masked line for each call: the log shows that a password was supplied, but not which.
    QCOMPARE(countLines(after, "MainMenu: pass: *********"), 5);
    // The cancelled reply is reported separately from the abort line, so this check may need the
    // event loop to turn first.
    QTRY_VERIFY(logText().mid(budgetLog.size()).contains("MainMenu: La operacion fue cancela, dropea error"));
}

void TestMainMenuChannel::proxyChallengesOnTheBackEndSocket()
{
    StubbornProxy proxy;
    QVERIFY(proxy.listen());
    Config::instance()->saveUserConfiguration(true, "127.0.0.1", QString::number(proxy.port()), "kiro",
                                              "wrong-secret-4711", false);
    const QByteArray before = logText();
    // Nothing has to listen on this port: the proxy refuses the tunnel, so no connection to it is
    // attempted.
    channel->connectToHost("127.0.0.1", 19000, false);
    QTRY_VERIFY_WITH_TIMEOUT(
        logText().mid(before.size()).contains("MainMenu: Aborta por falla de autenticacion con proxy"), 10000);
    const QByteArray log = logText().mid(before.size());
    // The back-end socket's own budget: four answers, the fifth gives up.
    QCOMPARE(countLines(log, "MainMenu: LLEGO A slotSocketProxyAuthenticationRequired"), 4);
    // The internet probe has a challenge handler of its own; it must not have been drawn in, or
    // the four answers counted above would not belong to the back-end socket alone.
    QVERIFY(!log.contains("slotInternetVerifyManagerProxyAuthenticationRequired"));
    QVERIFY(!channel->isConnected());
    QTRY_COMPARE(channel->getSocketState(), int(QAbstractSocket::UnconnectedState));
    // The settings outlive the test, so the proxy is switched off again for whatever connects
    // next.
    Config::instance()->saveUserConfiguration(false, "", "0", "", "", false);
}

void TestMainMenuChannel::webServiceThroughTinyProxy()
{
    KiroTest::TinyProxy proxy;
    QVERIFY2(proxy.start("kiro", "right-secret"), qPrintable(proxy.lastError()));
    Config::instance()->saveUserConfiguration(true, proxy.address(), QString::number(proxy.port()), "kiro",
                                              "right-secret", false);
    HttpPeer peer;
    QVERIFY(peer.listen());
    channel->connectToHost("http://127.0.0.1/virtualPos/rest/sendToVP/", peer.port(), true);
    QTRY_VERIFY(channel->isConnected());
    channel->write(QByteArray("\x0b", 1), 3, true);
    QTRY_VERIFY_WITH_TIMEOUT(peer.heads.size() == 1, 10000);
    // The minor version is left open because a proxy may forward the request with its own HTTP
    // version. The path must arrive unchanged.
    QVERIFY(peer.heads.at(0).startsWith("POST /virtualPos/rest/sendToVP/1/3/0b HTTP/1."));
    peer.answer(0, 200, "{\"data\": \"0c\", \"error\": 0}");
    QTRY_VERIFY_WITH_TIMEOUT(channel->waitDataReady(1), 10000);
    QCOMPARE(channel->readAll(), QByteArray("\x0c", 1));
    // The peer would get the same request over a direct connection; the proxy's own log shows that
    // it really went through.
    QVERIFY(proxy.log().contains("127.0.0.1"));
    Config::instance()->saveUserConfiguration(false, "", "0", "", "", false);
}

void TestMainMenuChannel::socketThroughProxy()
{
    KiroTest::TinyProxy proxy;
    QVERIFY2(proxy.start("kiro", "right-secret"), qPrintable(proxy.lastError()));
    Config::instance()->saveUserConfiguration(true, proxy.address(), QString::number(proxy.port()), "kiro",
                                              "right-secret", false);
    QTcpServer backEnd;
    // Listens before the channel connects, since the proxy opens its side as soon as the tunnel is
    // requested.
    QVERIFY(backEnd.listen(QHostAddress::LocalHost, 19000));
    channel->connectToHost("127.0.0.1", 19000, false);
    QTRY_VERIFY_WITH_TIMEOUT(channel->isConnected(), 10000);
    QTRY_VERIFY(backEnd.hasPendingConnections());
    QTcpSocket* peer = backEnd.nextPendingConnection();
    // In socket mode the frame goes out as it is, without hex or route: the back end must receive
    // exactly these 2 bytes, and terminal id and first-frame flag leave no trace on the wire.
    channel->write(QByteArray("\x10\x20", 2), 1, true);
    QTRY_VERIFY(channel->waitBytesWritten(1));
    QTRY_COMPARE(peer->bytesAvailable(), qint64(2));
    QCOMPARE(peer->readAll(), QByteArray("\x10\x20", 2));
    peer->write("\x30\x40\x50");
    QTRY_VERIFY(channel->waitDataReady(1));
    // The data flag may rise with the first part of an answer, so the test waits for all 3 bytes
    // before it empties the buffer.
    QTRY_COMPARE(channel->bytesAvailable(), qint64(3));
    QCOMPARE(channel->readAll(), QByteArray("\x30\x40\x50"));
    channel->disconnectFromHost();
    QTRY_VERIFY(!channel->isConnected());
    Config::instance()->saveUserConfiguration(false, "", "0", "", "", false);
}

// Works on the log of the whole run, so it is only meaningful after the tests that use these
// passwords.
void TestMainMenuChannel::noPasswordInAnyLog()
{
    const QByteArray log = logText();
    // An empty log would pass the searches below without proving anything.
    QVERIFY(!log.isEmpty());
    QVERIFY(!log.contains("wrong-secret-4711"));
    QVERIFY(!log.contains("right-secret"));
    QVERIFY(!log.contains(InstallationSettings::webServicePassword));
}

// Supplies `main` with an application object, which the queued slots and the QTRY macros need for
// their event loop. The moc file is included after it because the class with Q_OBJECT is defined
// in this source file, not in a header.
QTEST_MAIN(TestMainMenuChannel)
#include "tst_mainmenuchannel.moc"
