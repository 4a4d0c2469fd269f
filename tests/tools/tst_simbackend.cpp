// The simulated fare back-end and the authenticating proxy, seen from plain
// clients: golden frames over TCP and over the web service, every fault
// switch, the web service's request checks and the proxy's authentication.

#include "installation_settings.h"
#include "support/FrameCrc.h"
#include "support/ProbeHost.h"
#include "support/RawHttp.h"
#include "support/SimBackend.h"
#include "support/TestEnvironment.h"
#include "support/TinyProxy.h"

#include <QAuthenticator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using KiroTest::hexBytes;
using KiroTest::sealFrame;

namespace
{

// The same digits stand inside the card frames below and in the raw JSON of flows_data(), so a
// change here has to be made there too.
const char* const kUid = "04112233445566";
const char* const kServer1 = "127.0.0.1";
// Second address of the same back-end instance. Faults are set on kServer1, and this address shows
// that they stay there.
const char* const kServer2 = "127.0.0.2";
const char* const kProxyUser = "kiro";
const char* const kProxyPassword = "proxy-test-pass";

// Requests of terminal 42 (Id Sistema 1, Tipo de terminal 1), without their CRC.
const char* const kStartBalance = "01 06 01 01 0000002a 001c  00000000 01 04112233445566"
                                  "  a1b7859bedffcda8bc8c9cf4e4d4b7a5";
// Differs from kStartBalance only in the byte before the card's UID, 02 for 01.
const char* const kStartTopUp = "01 06 01 01 0000002a 001c  00000000 02 04112233445566"
                                "  a1b7859bedffcda8bc8c9cf4e4d4b7a5";
const char* const kAnswer1 = "01 06 02 01 0000002a 0019  04112233445566 0000  e4e6e4eaeceeeceae4e6e4fafcfefcfa";
const char* const kAnswer2 = "01 06 02 01 0000002a 0019  04112233445566 0000  f7f5f7f9fffdfff9f7f5f7e9efedefe9";
// kAnswer1 with its last byte changed from fa to fb, which is enough for the back-end to report a
// mismatch.
const char* const kWrongAnswer = "01 06 02 01 0000002a 0019  04112233445566 0000  e4e6e4eaeceeeceae4e6e4fafcfefcfb";
const char* const kStatusQuery = "01 06 07 01 0000002a 0000";

// Replies, without their CRC.
const char* const kChallenge1 = "01 06 02 0000 01 0000002a 0019  04112233445566 0000  404142434445464748494a4b4c4d4e4f";
// The top-up's second challenge: it comes in reply to kAnswer1, where a balance query would
// already get its result.
const char* const kChallenge2 = "01 06 02 0000 01 0000002a 0019  04112233445566 0000  505152535455565758595a5b5c5d5e5f";
const char* const kBalanceResult =
    "01 06 03 0000 01 0000002a 002b  00000000000003e9 04112233445566 01 00000000 00000000"
    " 0000 0004 000005dc 30303132333435363738 00";
const char* const kTopUpResult = "01 06 03 0000 01 0000002a 003b  00000000000003e9 04112233445566 02 00000000 00000000"
                                 " 0000 0010 000007d0 000005dc 000001f4 000000fa 30303132333435363738 00 542d31 00";
const char* const kNoPending = "01 06 01 0001 01 0000002a 0019  00006401 73696e20636172676173207065 6e6469656e746573";
const char* const kUnknownCard = "01 06 01 0001 01 0000002a 0017  00001205 7461726a65746120646573636f6e6f63696461";
const char* const kRelayMismatch = "01 06 02 0001 01 0000002a 0012  00000bad 72656c6179206d69736d61746368";
const char* const kStatusIdle = "01 06 07 0000 01 0000002a 001a  0018 73696e207472616e73616363696f6e20656e20637572736f";
const char* const kInProgress = "01 06 07 0000 01 0000002a 0019  0017 5472616e73616363696f6e20656e2070726f677265736f";
// A given error: Codigo de respuesta 6, extended code 0x9304, message "lectura".
const char* const kGivenError = "01 06 01 0006 01 0000002a 000b  00009304 6c656374757261";
// The same error as kGivenError, but in reply to command 2, so the third byte is 02 instead of 01.
const char* const kGivenErrorToData = "01 06 02 0006 01 0000002a 000b  00009304 6c656374757261";
// The back-end's garbage answer: whole-frame sized, wrong version, CRC wrong.
const char* const kGarbage = "00070200000100002a00000447415242 41474521";

// Turns a literal into the bytes on the wire, with the CRC added. Literals can therefore be edited
// without working out a checksum, but a frame with a wrong CRC has to be made in another way.
QByteArray frame(const char* literal)
{
    return sealFrame(hexBytes(literal));
}

// The top-up flow depends on these numbers and their order: it loads the first pending entry, so
// 1500 + 500 gives 2000 and T-2 stays in the list.
QJsonObject baseCard()
{
    return QJsonObject{{"balance", 1500},
                       {"number", "0012345678"},
                       {"pending", QJsonArray{QJsonObject{{"amount", 500}, {"ticket", "T-1"}},
                                              QJsonObject{{"amount", 250}, {"ticket", "T-2"}}}}};
}

QJsonObject baseScenario()
{
    return QJsonObject{{"cards", QJsonObject{{kUid, baseCard()}}}};
}

// Text that does not parse, or is not an object, gives an empty object and no error, so a slip in
// a row's JSON shows up only in the results of the test.
QJsonObject json(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// Route 1 carries the first frame of a transaction and route 2 the later ones. The 42 is the
// terminal number, which the frames hold as 0000002a.
QByteArray wsRoute(bool first)
{
    return QByteArray("/virtualPos/rest/sendToVP/") + (first ? "1/" : "2/") + "42/";
}

// toHex() writes lower-case digits, the only form the web service takes; the request-form test
// expects 400 for upper case.
QByteArray wsPath(bool first, const QByteArray& frameBytes)
{
    return wsRoute(first) + frameBytes.toHex();
}

// A web-service request exactly as the program sends it.
QByteArray wsRequest(bool first, const QByteArray& frameBytes, const QByteArray& host = kServer1)
{
    return KiroTest::webServiceRequest(wsRoute(first), frameBytes, host);
}

// One back-end client of either transport: one reply frame per request frame.
class Client
{
public:
    // One Client stands for one transaction: its first web-service exchange goes under route 1 and
    // the following ones under route 2. A test that starts over makes a new Client.
    Client(const QString& transport, const QString& host)
        : transport_(transport)
        , host_(host)
    {
        // Connects directly, whatever proxy is set for the application or the system.
        socket_.setProxy(QNetworkProxy::NoProxy);
    }

    bool isTcp() const { return transport_ == QLatin1String("tcp"); }

    // Sends one frame; returns the whole reply frame, or what came before the
    // time-out or the close.
    QByteArray exchange(const QByteArray& request, int timeoutMs = 3000)
    {
        // Over HTTP each exchange is a rawHttp() call of its own and socket_ stays unused. What is
        // kept between calls is first_, for the route, and lastHttp_, for tests that look at the
        // status or the error.
        if (!isTcp()) {
            const KiroTest::HttpReply reply =
                KiroTest::rawHttp(host_, 80, wsRequest(first_, request, host_.toLatin1()), timeoutMs);
            // Changes even when the reply timed out, because the request was sent: a status query
            // after a silent start goes under route 2.
            first_ = false;
            lastHttp_ = reply;
            return KiroTest::webServiceFrame(reply);
        }
        // The connection opens with the first frame and is used again for the next ones; a socket
        // that the server has closed is connected anew.
        if (socket_.state() != QAbstractSocket::ConnectedState) {
            socket_.connectToHost(host_, 19000);
            // A failed connection gives an empty result, the same as a server that says nothing.
            // Tests that must tell them apart look at the socket's state.
            if (!socket_.waitForConnected(timeoutMs))
                return QByteArray();
        }
        socket_.write(request);
        // Connecting, writing and reading may each take up to timeoutMs, so one exchange can last
        // longer than the value passed in.
        socket_.waitForBytesWritten(timeoutMs);
        return readFrame(timeoutMs);
    }

    // Collects bytes until one whole reply frame is there, the time is up or the connection
    // closes. Bytes beyond the frame that came with the last read are returned too, so surplus
    // output fails the caller's comparison.
    QByteArray readFrame(int timeoutMs)
    {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        // Starts at zero for each frame, so reads() tells in how many pieces the latest reply
        // came.
        reads_ = 0;
        for (;;) {
            // A reply has 12 bytes before its data, the last two being the data length with the
            // high byte first, and 4 bytes of CRC after it. For kChallenge1 the length is 0019,
            // which is 25, so the frame is whole at 41 bytes. The casts keep bytes above 7f from
            // turning negative. Request frames have a shorter head, so this test does not fit
            // them.
            if (got.size() >= 12 && got.size() >= 16 + ((quint8(got[10]) << 8) | quint8(got[11])))
                return got;
            // The time limit is for the whole frame and not for each piece, so a reply that
            // trickles in cannot extend it.
            const int left = timeoutMs - int(timer.elapsed());
            // A false return from waitForReadyRead() is not yet the end: bytes that were buffered
            // before the wait, or came just before a close, must still be read. Only when nothing
            // is buffered is the partial frame returned.
            if (left <= 0 || (!socket_.waitForReadyRead(left) && socket_.bytesAvailable() == 0))
                return got + socket_.readAll();
            got += socket_.readAll();
            ++reads_;
        }
    }

    QTcpSocket& socket() { return socket_; }
    int reads() const { return reads_; }
    const KiroTest::HttpReply& lastHttp() const { return lastHttp_; }

private:
    QString transport_;
    QString host_;
    QTcpSocket socket_;
    bool first_ = true;
    int reads_ = 0;
    KiroTest::HttpReply lastHttp_;
};

using KiroTest::canConnect;

using Steps = QList<QPair<QByteArray, QByteArray>>;

} // namespace

// The macro has to stand outside any namespace. A Steps value lists pairs of request and expected
// reply, which one Client works through in order.
Q_DECLARE_METATYPE(Steps)

class TstSimBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QTest calls this before each data row as well, not just once per test function.
    void init();
    void cleanupTestCase();

    void flows_data();
    void flows();
    void requestsAreRecorded();

    void refusedConnections_data();
    void refusedConnections();
    void silentKeepsReplyForStatusQuery_data();
    void silentKeepsReplyForStatusQuery();
    void delayedReply_data();
    void delayedReply();
    void closeInTheMiddleOfTheFrame_data();
    void closeInTheMiddleOfTheFrame();
    void replyInChunks_data();
    void replyInChunks();
    void spoiledReplies_data();
    void spoiledReplies();
    void limitedFaultsRunOut();

    void httpStatusFaults_data();
    void httpStatusFaults();
    void malformedBodies_data();
    void malformedBodies();
    void webServiceChecksRequestForm_data();
    void webServiceChecksRequestForm();

    void proxyAuthentication_data();
    void proxyAuthentication();
    void proxyTunnelsToFrameServer();
    void qtClientsThroughProxy();

    void installationHostsAndProbe();

private:
    // One back-end and one proxy serve the whole run. Tests change the back-end's cards and faults
    // freely and rely on init() to put them back.
    KiroTest::SimBackend backend_;
    KiroTest::TinyProxy proxy_;
};

// When a check in here fails, QTest runs none of the test functions, so those need not ask whether
// the servers are up.
void TstSimBackend::initTestCase()
{
    // The servers take fixed ports, among them 80 and 19000, which could clash with services of
    // the host outside a private namespace.
    if (!KiroTest::inPrivateNetworkNamespace())
        QFAIL("this test must run in a private network namespace (NETNS)");
    KiroTest::SimBackend::Options options;
    options.addresses = QStringList{kServer1, kServer2};
    options.scenario = baseScenario();
    QVERIFY2(backend_.start(options), qPrintable(backend_.lastError()));
    QVERIFY2(proxy_.start(kProxyUser, kProxyPassword), qPrintable(proxy_.lastError()));
}

// Tests leave spent balances and open faults behind, and this reload is what separates one row
// from the next. The request list is cleared as a step of its own, since some tests count its
// entries or expect it to be empty.
void TstSimBackend::init()
{
    QVERIFY2(backend_.loadScenario(baseScenario()), qPrintable(backend_.lastError()));
    QVERIFY(backend_.clearRequests());
}

void TstSimBackend::cleanupTestCase()
{
    proxy_.stop();
    backend_.stop();
}

// Empty cards keep those of baseScenario(), and an empty fault sets none. A balanceAfter of -1
// means that the back-end must not know the card at the end.
void TstSimBackend::flows_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QByteArray>("cards");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("balanceAfter");
    QTest::addColumn<int>("pendingAfter");

    // The steps hold complete frames, so a row checks each reply to the last byte, CRC included.
    const Steps balance{{frame(kStartBalance), frame(kChallenge1)}, {frame(kAnswer1), frame(kBalanceResult)}};
    const Steps topUp{{frame(kStartTopUp), frame(kChallenge1)},
                      {frame(kAnswer1), frame(kChallenge2)},
                      {frame(kAnswer2), frame(kTopUpResult)}};
    // The answer is met with "in progress", and the status query then fetches the result that the
    // answer would have brought.
    const Steps inProgress{{frame(kStartBalance), frame(kChallenge1)},
                           {frame(kAnswer1), frame(kInProgress)},
                           {frame(kStatusQuery), frame(kBalanceResult)}};
    // A status query after a finished transaction repeats the last reply; it does not run the
    // transaction again, as the unchanged balance shows.
    const Steps statusAfterResult{{frame(kStartBalance), frame(kChallenge1)},
                                  {frame(kAnswer1), frame(kBalanceResult)},
                                  {frame(kStatusQuery), frame(kBalanceResult)}};
    // Without a transaction before it, the status query gets the idle text instead of a stored
    // reply.
    const Steps statusIdle{{frame(kStatusQuery), frame(kStatusIdle)}};
    const Steps noPending{{frame(kStartTopUp), frame(kNoPending)}};
    const Steps unknownCard{{frame(kStartBalance), frame(kUnknownCard)}};
    const Steps mismatch{{frame(kStartTopUp), frame(kChallenge1)}, {frame(kWrongAnswer), frame(kRelayMismatch)}};
    const Steps givenError{{frame(kStartTopUp), frame(kGivenError)}};

    const QByteArray noPendingCard = R"({"04112233445566": {"balance": 1500, "number": "0012345678", "pending": []}})";
    // Null in place of the card is how a row asks for a back-end that does not know it; flows()
    // then expects card() to be empty.
    const QByteArray noCard = R"({"04112233445566": null})";
    // Limited to command 2, it lets the start frame through and hits the answer. With times at 1
    // it is used up by then, so the status query gets the real result.
    const QByteArray inProgressFault = R"({"kind": "in_progress", "command": 2, "times": 1})";
    // 37636 is 0x9304, the extended code in kGivenError. JSON has no hexadecimal numbers, hence
    // the decimal form.
    const QByteArray errorFault = R"({"kind": "error", "code": 6, "ext": 37636, "message": "lectura"})";

    // Each of the nine cases runs over both transports with the same frames, which gives 18 rows
    // and shows that the web service only wraps what TCP carries.
    for (const char* t : {"tcp", "http"}) {
        const QString tr = QString::fromLatin1(t);
        QTest::addRow("balance query, %s", t) << tr << QByteArray() << QByteArray() << balance << 1500 << 2;
        // The card starts with 1500 and two pending entries. Loading the first one, 500, leaves
        // 2000 and one entry.
        QTest::addRow("top-up reduces the pending list, %s", t)
            << tr << QByteArray() << QByteArray() << topUp << 2000 << 1;
        QTest::addRow("in-progress reply, then status query, %s", t)
            << tr << QByteArray() << inProgressFault << inProgress << 1500 << 2;
        QTest::addRow("status query repeats the result, %s", t)
            << tr << QByteArray() << QByteArray() << statusAfterResult << 1500 << 2;
        QTest::addRow("status query without transaction, %s", t)
            << tr << QByteArray() << QByteArray() << statusIdle << 1500 << 2;
        QTest::addRow("nothing pending, %s", t) << tr << noPendingCard << QByteArray() << noPending << 1500 << 0;
        QTest::addRow("unknown card, %s", t) << tr << noCard << QByteArray() << unknownCard << -1 << -1;
        QTest::addRow("relay mismatch, %s", t) << tr << QByteArray() << QByteArray() << mismatch << 1500 << 2;
        QTest::addRow("given error response, %s", t) << tr << QByteArray() << errorFault << givenError << 1500 << 2;
    }
}

void TstSimBackend::flows()
{
    QFETCH(QString, transport);
    QFETCH(QByteArray, cards);
    QFETCH(QByteArray, fault);
    QFETCH(Steps, steps);
    QFETCH(int, balanceAfter);
    QFETCH(int, pendingAfter);

    if (!cards.isEmpty())
        QVERIFY2(backend_.setCards(json(cards)), qPrintable(backend_.lastError()));
    if (!fault.isEmpty()) {
        // The row's JSON names no transport. It is added here, so that the fault applies to the
        // transport this row uses.
        QJsonObject f = json(fault);
        f.insert("transport", transport);
        QVERIFY2(backend_.setFault(f), qPrintable(backend_.lastError()));
    }
    // One Client for the whole list: the TCP steps share a connection, and the HTTP steps move
    // from route 1 to route 2 after the first.
    Client client(transport, kServer1);
    for (const auto& step : steps)
        QCOMPARE(client.exchange(step.first).toHex(' '), step.second.toHex(' '));

    // Asks the back-end for its own record of the card, because a correct reply frame does not
    // prove that the balance was really changed.
    const QJsonObject card = backend_.card(kUid);
    // The return is needed here: an absent card has no balance or pending list to compare.
    if (balanceAfter < 0) {
        QVERIFY(card.isEmpty());
        return;
    }
    QCOMPARE(card.value("balance").toInt(), balanceAfter);
    const QJsonArray pending = card.value("pending").toArray();
    QCOMPARE(pending.size(), pendingAfter);
    if (pendingAfter == 1)
        QCOMPARE(pending.at(0).toObject().value("ticket").toString(), QStringLiteral("T-2"));
}

// Sends one request over each transport, to different servers, and checks what the back-end noted
// about them. init() has emptied the list, so exactly two entries are expected, in the order of
// sending.
void TstSimBackend::requestsAreRecorded()
{
    Client tcp("tcp", kServer2);
    QCOMPARE(tcp.exchange(frame(kStartBalance)), frame(kChallenge1));
    Client http("http", kServer1);
    // The same terminal has just started a transaction at the other server over TCP, and that one
    // must not show up here.
    QCOMPARE(http.exchange(frame(kStatusQuery)), frame(kStatusIdle));

    const QJsonArray requests = backend_.requests();
    QCOMPARE(requests.size(), 2);
    const QJsonObject first = requests.at(0).toObject();
    QCOMPARE(first.value("server").toString(), QString(kServer2));
    QCOMPARE(first.value("transport").toString(), QStringLiteral("tcp"));
    QCOMPARE(first.value("command").toInt(), 1);
    QCOMPARE(first.value("uid").toString(), QString(kUid));
    // The record holds frames as lower-case hex with their CRC, so they compare directly with the
    // sealed frames.
    QCOMPARE(first.value("frame").toString().toLatin1(), frame(kStartBalance).toHex());
    QCOMPARE(first.value("reply").toString().toLatin1(), frame(kChallenge1).toHex());
    const QJsonObject second = requests.at(1).toObject();
    QCOMPARE(second.value("server").toString(), QString(kServer1));
    QCOMPARE(second.value("transport").toString(), QStringLiteral("http"));
    // Route 1 because it is this Client's first exchange, even though the frame is a status query.
    QCOMPARE(second.value("route").toInt(), 1);
    QCOMPARE(second.value("terminal").toInt(), 42);
    QCOMPARE(second.value("auth").toBool(), true);
    QCOMPARE(second.value("command").toInt(), 7);
}

void TstSimBackend::refusedConnections_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("port");
    // otherPort is the port of the other transport on the same server, which has to stay open
    // while port refuses.
    QTest::addColumn<int>("otherPort");
    QTest::newRow("tcp") << "tcp" << 19000 << 80;
    QTest::newRow("http") << "http" << 80 << 19000;
}

void TstSimBackend::refusedConnections()
{
    QFETCH(QString, transport);
    QFETCH(int, port);
    QFETCH(int, otherPort);

    QVERIFY(backend_.setFault("refuse", transport, kServer1));
    // Starts from a value other than the expected one, so the comparison passes only if
    // canConnect() reported a refusal. A time-out would not do.
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QVERIFY(!canConnect(kServer1, quint16(port), &error));
    QCOMPARE(error, QAbstractSocket::ConnectionRefusedError);
    // Only that server and that transport refuse.
    QVERIFY(canConnect(kServer2, quint16(port)));
    QVERIFY(canConnect(kServer1, quint16(otherPort)));

    // Clearing the faults must open the port again in the running back-end. The exchange below
    // shows that it serves frames too and does not merely accept.
    QVERIFY(backend_.clearFaults());
    QVERIFY(canConnect(kServer1, quint16(port)));
    Client client(transport, kServer1);
    QCOMPARE(client.exchange(frame(kStartBalance)), frame(kChallenge1));
}

void TstSimBackend::silentKeepsReplyForStatusQuery_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("http") << "http";
}

// The back-end handles the start frame but holds back the reply. The client sees a time-out on an
// open connection, asks for the status, gets the missing challenge and can finish the transaction.
void TstSimBackend::silentKeepsReplyForStatusQuery()
{
    QFETCH(QString, transport);
    QVERIFY(backend_.setFault("silent", transport, kServer1, {{"times", 1}}));
    Client client(transport, kServer1);
    // The wait has to run out in full here, so it is shorter than the usual 3000 ms.
    QCOMPARE(client.exchange(frame(kStartBalance), 1500), QByteArray());
    if (client.isTcp())
        QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
    else
        QCOMPARE(client.lastHttp().error, QStringLiteral("time-out"));
    // The reply that was held back answers the status query.
    QCOMPARE(client.exchange(frame(kStatusQuery)).toHex(' '), frame(kChallenge1).toHex(' '));
    // The challenge obtained through the status query is as good as a direct one: the answer to it
    // brings the result.
    QCOMPARE(client.exchange(frame(kAnswer1)).toHex(' '), frame(kBalanceResult).toHex(' '));
}

void TstSimBackend::delayedReply_data()
{
    silentKeepsReplyForStatusQuery_data();
}

// Proves two things for each transport: nothing arrives before the delay is over, and the right
// reply arrives after it. TCP can show both on one connection, while HTTP needs two requests.
void TstSimBackend::delayedReply()
{
    QFETCH(QString, transport);
    QVERIFY(backend_.setFault("delay", transport, kServer1, {{"seconds", 2.5}}));
    Client client(transport, kServer1);
    if (client.isTcp()) {
        client.socket().connectToHost(kServer1, 19000);
        QVERIFY(client.socket().waitForConnected(2000));
        client.socket().write(frame(kStartBalance));
        QVERIFY(client.socket().waitForBytesWritten(2000));
        // Still silent after 1500 ms of the 2500 ms delay. The read below then has 4000 ms, well
        // beyond the remaining second.
        QVERIFY(!client.socket().waitForReadyRead(1500));
        QCOMPARE(client.readFrame(4000), frame(kChallenge1));
    } else {
        // rawHttp() gives up at its time-out and cannot go on waiting for the same reply, so this
        // request only shows the silence.
        const auto early = KiroTest::rawHttp(kServer1, 80, wsRequest(true, frame(kStartBalance)), 1500);
        QCOMPARE(early.error, QStringLiteral("time-out"));
        // The early request has already reached the back-end, so the scenario is loaded afresh and
        // the delay set again before the timed request.
        QVERIFY(backend_.loadScenario(baseScenario()));
        QVERIFY(backend_.setFault("delay", transport, kServer1, {{"seconds", 2.5}}));
        QElapsedTimer timer;
        timer.start();
        const auto late = KiroTest::rawHttp(kServer1, 80, wsRequest(true, frame(kStartBalance)), 6000);
        // The bound lies 500 ms below the delay, to leave room for timer differences; the upper
        // limit is the request's time-out of 6000 ms.
        QVERIFY(timer.elapsed() >= 2000);
        QCOMPARE(late.body, KiroTest::webServiceBody(frame(kChallenge1)));
    }
}

void TstSimBackend::closeInTheMiddleOfTheFrame_data()
{
    silentKeepsReplyForStatusQuery_data();
}

// The reply must be a true beginning of the right one, followed by a close. Over HTTP the head
// still arrives whole with status 200, and the cut shows only in the body.
void TstSimBackend::closeInTheMiddleOfTheFrame()
{
    QFETCH(QString, transport);
    QVERIFY(backend_.setFault("close_mid_frame", transport, kServer1));
    Client client(transport, kServer1);
    if (client.isTcp()) {
        const QByteArray got = client.exchange(frame(kStartBalance));
        const QByteArray whole = frame(kChallenge1);
        QVERIFY(!got.isEmpty());
        // Strictly shorter: together with the prefix check below this rules out a whole frame
        // followed by a close.
        QVERIFY(got.size() < whole.size());
        QVERIFY(whole.startsWith(got));
        // The close may be noticed a little later than the last bytes, so the state is polled
        // instead of read once.
        QTRY_COMPARE(client.socket().state(), QAbstractSocket::UnconnectedState);
    } else {
        const auto reply = KiroTest::rawHttp(kServer1, 80, wsRequest(true, frame(kStartBalance)));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.error, QStringLiteral("connection closed in the middle of the body"));
        QVERIFY(KiroTest::webServiceBody(frame(kChallenge1)).startsWith(reply.body));
    }
}

void TstSimBackend::replyInChunks_data()
{
    silentKeepsReplyForStatusQuery_data();
}

void TstSimBackend::replyInChunks()
{
    QFETCH(QString, transport);
    // Three pieces with 300 ms between them take about 600 ms, far less than the 3000 ms that
    // exchange() waits.
    QVERIFY(backend_.setFault("chunks", transport, kServer1, {{"count", 3}, {"pause_ms", 300}}));
    Client client(transport, kServer1);
    QCOMPARE(client.exchange(frame(kStartBalance)), frame(kChallenge1));
    // The pauses keep the pieces from merging into one read, so at least three are expected. Over
    // HTTP nothing is counted, since readFrame() is not used there.
    if (client.isTcp())
        QVERIFY2(client.reads() >= 3, qPrintable(QString::number(client.reads())));
}

void TstSimBackend::spoiledReplies_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected");

    QByteArray badCrc = frame(kChallenge1);
    // Inverts the last byte only, which belongs to the CRC; the rest stays equal to the good
    // reply, so the checksum is the sole fault.
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0xFF);
    for (const char* t : {"tcp", "http"}) {
        // Uses hexBytes() and not frame(), which would add a valid CRC to the garbage.
        QTest::addRow("garbage, %s", t) << t << "garbage" << hexBytes(kGarbage);
        QTest::addRow("bad crc, %s", t) << t << "bad_crc" << badCrc;
    }
}

void TstSimBackend::spoiledReplies()
{
    QFETCH(QString, transport);
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);

    QVERIFY(backend_.setFault(kind, transport, kServer1));
    Client client(transport, kServer1);
    const QByteArray got = client.exchange(frame(kStartBalance), 1500);
    // Also guards the lines below: a reply that is missing or too short ends the test here, before
    // the last four bytes are indexed.
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
    const QByteArray body = got.left(got.size() - 4);
    // The CRC is sent with its low byte first: 78 56 34 12 on the wire reads as 0x12345678. The
    // top byte is widened to quint32 before the shift, because shifting it by 24 as an int could
    // reach the sign bit.
    const quint32 carried = quint8(got[got.size() - 4]) | quint8(got[got.size() - 3]) << 8 |
                            quint8(got[got.size() - 2]) << 16 | quint32(quint8(got[got.size() - 1])) << 24;
    QVERIFY(KiroTest::frameCrc(body) != carried);
}

void TstSimBackend::limitedFaultsRunOut()
{
    // A fault limited to one command and a number of times leaves the rest alone.
    QVERIFY(backend_.setFault("error", "tcp", kServer1,
                              {{"command", 2}, {"times", 1}, {"code", 6}, {"ext", 37636}, {"message", "lectura"}}));
    Client client("tcp", kServer1);
    // The start frame is command 1, so it passes and does not use up the fault's single turn.
    QCOMPARE(client.exchange(frame(kStartBalance)), frame(kChallenge1));
    QCOMPARE(client.exchange(frame(kAnswer1)), frame(kGivenErrorToData));
    // A fault that has had its turns leaves the back-end's list and does not stay there with a
    // count of zero.
    QVERIFY(backend_.state().value("faults").toArray().isEmpty());
    // The error ended the first transaction, so the normal run is tried with a new connection and
    // a new start frame.
    Client again("tcp", kServer1);
    QCOMPARE(again.exchange(frame(kStartBalance)), frame(kChallenge1));
    QCOMPARE(again.exchange(frame(kAnswer1)), frame(kBalanceResult));
}

void TstSimBackend::httpStatusFaults_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("401") << 401;
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
}

void TstSimBackend::httpStatusFaults()
{
    QFETCH(int, status);
    QVERIFY(backend_.setFault("http_status", "http", kServer1, {{"status", status}}));
    const auto reply = KiroTest::rawHttp(kServer1, 80, wsRequest(true, frame(kStartBalance)));
    QCOMPARE(reply.status, status);
    // The other server's web service and this server's TCP frames are not touched.
    const auto other = KiroTest::rawHttp(kServer2, 80, wsRequest(true, frame(kStartBalance), kServer2));
    QCOMPARE(other.status, 200);
    // A status code has no place in a bare TCP frame, so the back-end must turn this fault down
    // instead of accepting it without effect.
    QVERIFY(!backend_.setFault("http_status", "tcp", kServer1, {{"status", status}}));
}

// The expected bodies are compared byte for byte, so their blanks and the order of their keys
// count as well.
void TstSimBackend::malformedBodies_data()
{
    const QByteArray hex = frame(kChallenge1).toHex();
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no data key") << "no_data"
                                 << "{\"frame\": \"" + hex + "\", \"error\": 0}";
    QTest::newRow("no error key") << "no_error"
                                  << "{\"data\": \"" + hex + "\"}";
    // The 41-byte challenge makes 82 digits; dropping the last leaves 81, which cannot be split
    // into bytes.
    QTest::newRow("odd hex") << "odd_hex"
                             << "{\"data\": \"" + hex.left(hex.size() - 1) + "\", \"error\": 0}";
    QTest::newRow("empty hex") << "empty_hex" << QByteArray("{\"data\": \"\", \"error\": 0}");
    // The first two digits are replaced and not added to, so the length stays right and only the
    // characters are wrong.
    QTest::newRow("non-hex characters") << "non_hex"
                                        << "{\"data\": \"zz" + hex.mid(2) + "\", \"error\": 0}";
    QTest::newRow("upper-case hex") << "upper_hex"
                                    << "{\"data\": \"" + hex.toUpper() + "\", \"error\": 0}";
}

void TstSimBackend::malformedBodies()
{
    QFETCH(QString, variant);
    QFETCH(QByteArray, body);
    QVERIFY(backend_.setFault("body", "http", kServer1, {{"variant", variant}}));
    const auto reply = KiroTest::rawHttp(kServer1, 80, wsRequest(true, frame(kStartBalance)));
    // The fault spoils the body alone. A client that looks only at the status would take this for
    // a good reply.
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, body);
}

// Each refused request differs from the accepted one in a single respect, so the status shows
// which check turned it down: 401 for the credentials, 404 for the path, 405 for the method and
// 400 for the form of the request.
void TstSimBackend::webServiceChecksRequestForm_data()
{
    const QByteArray start = frame(kStartBalance);
    const QByteArray good = KiroTest::webServiceAuthorization();
    const QByteArray form = "application/x-www-form-urlencoded";
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    QTest::newRow("as the program sends it") << wsRequest(true, start) << 200;
    QTest::newRow("wrong password") << KiroTest::buildHttpRequest(
                                           "POST", wsPath(true, start), kServer1,
                                           {{"Authorization", KiroTest::basicAuthorization("virtual", "wrong")}})
                                    << 401;
    QTest::newRow("wrong user") << KiroTest::buildHttpRequest(
                                       "POST", wsPath(true, start), kServer1,
                                       {{"Authorization",
                                         KiroTest::basicAuthorization(
                                             "other", QString::fromUtf8(InstallationSettings::webServicePassword))}})
                                << 401;
    QTest::newRow("no authorization") << KiroTest::buildHttpRequest("POST", wsPath(true, start), kServer1) << 401;
    QTest::newRow("other path") << KiroTest::buildHttpRequest("POST", "/virtualPos/rest/updateAPP/" + start.toHex(),
                                                              kServer1, {{"Authorization", good}})
                                << 404;
    // Only the digits are put in upper case. Applying toUpper() to wsPath() would change the path
    // as well and test something else.
    QTest::newRow("upper-case hex") << KiroTest::buildHttpRequest(
                                           "POST", "/virtualPos/rest/sendToVP/1/42/" + start.toHex().toUpper(),
                                           kServer1, {{"Authorization", good}})
                                    << 400;
    // chopped(1) removes the last hex digit, as the frame stands at the end of the path.
    QTest::newRow("odd hex") << KiroTest::buildHttpRequest("POST", wsPath(true, start).chopped(1), kServer1,
                                                           {{"Authorization", good}})
                             << 400;
    // The route has to fit the command: a start frame belongs under route 1 and an answer under
    // route 2. This row and the next swap them.
    QTest::newRow("start under route 2") << wsRequest(false, start) << 400;
    QTest::newRow("data under route 1") << wsRequest(true, frame(kAnswer1)) << 400;
    QTest::newRow("non-empty body") << KiroTest::buildHttpRequest("POST", wsPath(true, start), kServer1,
                                                                  {{"Authorization", good}, {"Content-Type", form}},
                                                                  "x=1")
                                    << 400;
    QTest::newRow("GET") << KiroTest::buildHttpRequest("GET", wsPath(true, start), kServer1, {{"Authorization", good}})
                         << 405;
}

void TstSimBackend::webServiceChecksRequestForm()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const auto reply = KiroTest::rawHttp(kServer1, 80, request);
    // ok speaks of the HTTP exchange and not of the status, so the rows that expect a refusal must
    // pass it too.
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, status);
    if (status == 401)
        QCOMPARE(reply.header("WWW-Authenticate"), QByteArray("Basic realm=\"virtualPos\""));
    // Only the accepted row carries a start frame through, so only there is the first challenge
    // expected.
    if (status == 200)
        QCOMPARE(reply.body, KiroTest::webServiceBody(frame(kChallenge1)));
}

void TstSimBackend::proxyAuthentication_data()
{
    QTest::addColumn<QByteArray>("proxyAuthorization");
    QTest::addColumn<int>("status");
    QTest::newRow("no credentials") << QByteArray() << 407;
    // tinyproxy 1.11 refuses wrong credentials with 401 and WWW-Authenticate, not with 407.
    QTest::newRow("wrong password") << KiroTest::basicAuthorization(kProxyUser, "nope") << 401;
    QTest::newRow("credentials") << KiroTest::basicAuthorization(kProxyUser, kProxyPassword) << 200;
}

void TstSimBackend::proxyAuthentication()
{
    QFETCH(QByteArray, proxyAuthorization);
    QFETCH(int, status);
    // Two separate logins travel in one request: Authorization is meant for the web service,
    // Proxy-Authorization for the proxy in front of it.
    QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", KiroTest::webServiceAuthorization()}};
    // With no credentials the header is left out altogether; an empty one would be a different
    // case.
    if (!proxyAuthorization.isEmpty())
        headers.append({"Proxy-Authorization", proxyAuthorization});
    // A proxy needs the full address in the request line, since it learns from there which server
    // to contact.
    const QByteArray target = "http://127.0.0.2" + wsPath(true, frame(kStartBalance));
    const auto reply = KiroTest::rawHttp(proxy_.address(), proxy_.port(),
                                         KiroTest::buildHttpRequest("POST", target, kServer2, headers));
    QVERIFY2(reply.ok, qPrintable(reply.error));
    QCOMPARE(reply.status, status);
    if (status == 407)
        QVERIFY(reply.header("Proxy-Authenticate").startsWith("Basic"));
    if (status != 200) {
        // A refused request must stop at the proxy: the back-end has to have seen nothing.
        QVERIFY(backend_.requests().isEmpty());
    } else {
        QCOMPARE(reply.body, KiroTest::webServiceBody(frame(kChallenge1)));
        // The client only connected to the proxy, so this entry proves that the request was passed
        // on to the server named in the target.
        QCOMPARE(backend_.requests().at(0).toObject().value("server").toString(), QString(kServer2));
    }
}

void TstSimBackend::proxyTunnelsToFrameServer()
{
    QTcpSocket socket;
    // The test speaks CONNECT by itself, so Qt must not put a proxy of its own in between.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(proxy_.address(), proxy_.port());
    QVERIFY(socket.waitForConnected(2000));
    socket.write("CONNECT 127.0.0.1:19000 HTTP/1.1\r\nHost: 127.0.0.1:19000\r\nProxy-Authorization: " +
                 KiroTest::basicAuthorization(kProxyUser, kProxyPassword) + "\r\n\r\n");
    QByteArray head;
    // The reply's head may come in several pieces; a blank line marks its end. The loop also stops
    // when nothing more arrives, and the check below then fails.
    while (!head.contains("\r\n\r\n") && socket.waitForReadyRead(3000))
        head += socket.readAll();
    QVERIFY2(head.startsWith("HTTP/1.0 200") || head.startsWith("HTTP/1.1 200"), head.constData());
    // The 4 skips the blank line itself. The frame server speaks only when asked, so nothing may
    // follow the head yet, and the bytes read from here on belong to the frame alone.
    QByteArray extra = head.mid(head.indexOf("\r\n\r\n") + 4);
    QVERIFY(extra.isEmpty());
    socket.write(frame(kStartBalance));
    QByteArray got;
    while (got.size() < frame(kChallenge1).size() && socket.waitForReadyRead(3000))
        got += socket.readAll();
    QCOMPARE(got, frame(kChallenge1));

    // Without credentials the tunnel is refused.
    const auto refused = KiroTest::rawHttp(proxy_.address(), proxy_.port(),
                                           "CONNECT 127.0.0.1:19000 HTTP/1.1\r\nHost: 127.0.0.1:19000\r\n\r\n");
    QCOMPARE(refused.status, 407);
}

void TstSimBackend::qtClientsThroughProxy()
{
    // The program's own clients go through the proxy the way it configures them:
    // an explicit HTTP proxy on the socket and on the access manager.
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, proxy_.address(), proxy_.port(), kProxyUser, kProxyPassword);

    QTcpSocket socket;
    socket.setProxy(proxy);
    socket.connectToHost(kServer1, 19000);
    // With an HTTP proxy set, Qt counts the socket as connected once the tunnel stands, so this
    // wait covers the proxy's login too.
    QVERIFY2(socket.waitForConnected(5000), qPrintable(socket.errorString()));
    socket.write(frame(kStartBalance));
    QByteArray got;
    while (got.size() < frame(kChallenge1).size() && socket.waitForReadyRead(3000))
        got += socket.readAll();
    QCOMPARE(got, frame(kChallenge1));
    socket.abort();

    QNetworkAccessManager manager;
    manager.setProxy(proxy);
    // mid(1) drops the path's leading slash, because the address before it already ends in one.
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.2/") + QString::fromLatin1(wsPath(true, frame(kStartBalance)).mid(1))));
    request.setRawHeader("Authorization", KiroTest::webServiceAuthorization());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    QNetworkReply* reply = manager.post(request, QByteArray());
    // The spy may be created after post(): finished comes from the event loop, which first runs
    // inside wait().
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), KiroTest::webServiceBody(frame(kChallenge1)));
    reply->deleteLater();
    // The right reply alone could have come over a direct connection. The path in the proxy's log
    // shows that the request went through it.
    QVERIFY2(proxy_.log().contains("sendToVP"), proxy_.log().constData());
}

void TstSimBackend::installationHostsAndProbe()
{
    // A second instance on other ports, on every back-end host of the installation.
    // Its scenario refuses the web service from the start.
    QJsonObject scenario = baseScenario();
    // Put into the scenario and not set later, so the web service has to refuse from the first
    // moment.
    scenario.insert("faults", QJsonArray{QJsonObject{{"kind", "refuse"}, {"transport", "http"}}});
    KiroTest::SimBackend::Options options = KiroTest::SimBackend::Options::forInstallation(scenario);
    // The first back-end keeps running, so the second one gets its own ports for frames, web
    // service and control.
    options.tcpPort = 19001;
    options.httpPort = 8080;
    options.controlPort = 19901;
    KiroTest::SimBackend second;
    QVERIFY2(second.start(options), qPrintable(second.lastError()));
    QVERIFY(second.state().value("servers").toArray().contains(
        QString::fromLatin1(InstallationSettings::backend2SocketHost)));
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QString::fromLatin1(InstallationSettings::backend2SocketHost), 19001);
    QVERIFY(socket.waitForConnected(2000));
    socket.write(frame(kStatusQuery));
    QByteArray got;
    while (got.size() < frame(kStatusIdle).size() && socket.waitForReadyRead(3000))
        got += socket.readAll();
    QCOMPARE(got, frame(kStatusIdle));
    // Waits for the back-end to note the request, which need not have happened when the client has
    // its reply.
    QVERIFY(second.waitForRequests(1));
    QAbstractSocket::SocketError refused = QAbstractSocket::UnknownSocketError;
    QVERIFY(!canConnect(QString::fromLatin1(InstallationSettings::backend1WebServiceHost), 8080, &refused));
    QCOMPARE(refused, QAbstractSocket::ConnectionRefusedError);
    second.stop();
    QVERIFY(!second.isRunning());
    // The output has to stay readable after stop(), so that a failed run can still be explained.
    QVERIFY(second.log().contains("tcp"));

    const QString probeHost = QString::fromLatin1(InstallationSettings::probeHost);
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    // The counter-check for what follows: nothing listens on the probe host yet, so a later
    // connection must be due to ProbeHost.
    QVERIFY(!canConnect(probeHost, 80, &error));
    QCOMPARE(error, QAbstractSocket::ConnectionRefusedError);
    KiroTest::ProbeHost probe;
    QVERIFY2(probe.start(), qPrintable(probe.lastError()));
    QVERIFY(canConnect(probeHost, 80));
    probe.stop();
    // After stop() the port has to be closed again, which shows that the probe can be switched off
    // while the test goes on.
    QVERIFY(!canConnect(probeHost, 80));
}

// Runs on a QCoreApplication, which gives the sockets and the access manager their event loop
// without needing a display.
QTEST_GUILESS_MAIN(TstSimBackend)
#include "tst_simbackend.moc"
