// The update-server relay: the real channel offscreen, the real transport called from a thread of its
// own as the updater thread calls it, the simulated update server's web service and datagrams, and an
// authenticating proxy, in the test's private network namespace. Ends with the command exchange run
// end to end through the relay and then straight over datagrams.

#include "LogLines.h"
#include "ServerComInterfaz.h"
#include "UpdateFrames.h"
#include "app/MainMenuChannel.h"
#include "foundation/Config.h"
#include "installation_settings.h"
#include "support/SimUpdater.h"
#include "support/TestEnvironment.h"
#include "support/TinyProxy.h"
#include "updater/core/CmdUpdater.h"
#include "updater/support/CUdpServerCom.h"
#include "updater/support/CUpdaterConfig.h"

#include <QAuthenticator>
#include <QDir>
#include <QJsonArray>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace
{
const QString kHost1 = QString::fromLatin1(InstallationSettings::updateHost1);
const QString kHost2 = QString::fromLatin1(InstallationSettings::updateHost2);
const char* const kPath = "/virtualPos/rest/updateAPP/";
const QString kBase1 = "http://" + kHost1 + kPath;
const QString kProxySecret = "proxy-secret-0815";

// The update 03_0001_00000105, 80 bytes.
const QByteArray kFirmware = QByteArray("firmware-0105:").repeated(6).left(80);

// The transport, counting the window's calls into it (GUI thread).
class CountingCom : public CUdpServerCom
{
public:
    using CUdpServerCom::CUdpServerCom;
    void webServiceDataReceived(const QByteArray& data) override
    {
        ++dataCalls;
        CUdpServerCom::webServiceDataReceived(data);
    }
    void webServiceFailed() override
    {
        ++failedCalls;
        CUdpServerCom::webServiceFailed();
    }
    int dataCalls = 0;
    int failedCalls = 0;
};

// What the updater thread does, done on a thread of its own (the window's slots run here later).
void fromUpdaterThread(const std::function<void()>& work)
{
    std::thread(work).join();
}

// Two fragment requests of the update 03_0001_00000105 from an updater thread of their own, over one
// connection of the transport: round r starts once go passes r, asks the fragment at r x step and
// appends what a done command brings; results[r] holds the command's outcome once it has ended.
struct TwoFragmentCommands
{
    std::atomic<int> go{0};
    std::atomic<int> results[2] = {{CmdUpdater::CMD_RUNNING}, {CmdUpdater::CMD_RUNNING}};
    QByteArray bytes;
    std::unique_ptr<QThread> thread;

    void start(UpdaterCoreConfig& config, ServerComInterfaz& iface, CUdpServerCom& com, const ServerEndpoint& endpoint,
               std::uint32_t step)
    {
        thread.reset(QThread::create([this, &config, &iface, &com, endpoint, step] {
            CmdUpdater cmd(&config, &iface);
            com.connectToServer(endpoint);
            for (int round = 0; round < 2; ++round) {
                while (go.load() <= round) {
                    QThread::msleep(5);
                }
                std::uint8_t data[40];
                std::uint16_t length = sizeof data;
                std::uint16_t code = 0;
                int outcome = CmdUpdater::CMD_RUNNING;
                cmd.NextCmd();
                while ((outcome = cmd.CmdGetUpdate(3, 1, 0x105, step * std::uint32_t(round), length, data, code)) ==
                       CmdUpdater::CMD_RUNNING) {
                    QThread::msleep(10);
                }
                if (outcome == CmdUpdater::CMD_DONE) {
                    bytes.append(reinterpret_cast<const char*>(data), length);
                }
                results[round].store(outcome);
            }
            com.disconnectFromServer();
        }));
        thread->start();
    }
};
} // namespace

// Reaches the members a test has to look at.
class RelayUnderTest : public MainMenuChannel
{
public:
    using MainMenuChannel::earlierUpdaterReply;
    using MainMenuChannel::pendingUpdaterReply;
    using MainMenuChannel::updaterManager;
    using MainMenuChannel::updaterProxyAuthRetries;
};

class TestUpdaterRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void requestUrlAndHeaders_data();
    void requestUrlAndHeaders();
    void replyReadInPieces();
    void replyFailures_data();
    void replyFailures();
    void newerRequestGivesUpTheOlder();
    void heldServiceCannotStarveTheRelay();
    void heldRequestIsGivenUpAfterItsTimeOut();
    void lateOrLostAnswer_data();
    void lateOrLostAnswer();
    void replyOfAnEarlierRequestIsDroppedWhole_data();
    void replyOfAnEarlierRequestIsDroppedWhole();
    void answerHandedOverAsTheNextRequestGoesOutIsEmptied();
    void proxyBudget();
    void exchangeInBothModes();
    void noPasswordInAnyLog();

private:
    KiroTest::SimUpdater server;
    std::unique_ptr<RelayUnderTest> channel;
    std::unique_ptr<CountingCom> com;
};

void TestUpdaterRelay::initTestCase()
{
    KIRO_REQUIRE_NETNS();
    QVERIFY(QDir().mkpath(QDir::homePath() + "/KIRO/logs/Updater"));
    QVERIFY(CUpdaterConfig::instance());
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY2(server.addUpdate(3, 1, 0x105, kFirmware), qPrintable(server.lastError()));
}

void TestUpdaterRelay::cleanupTestCase()
{
    server.stop();
}

void TestUpdaterRelay::init()
{
    QVERIFY(server.clearFaults());
    QVERIFY(server.clearRequests());
    channel = std::make_unique<RelayUnderTest>();
    com = std::make_unique<CountingCom>(channel.get());
}

void TestUpdaterRelay::cleanup()
{
    QVERIFY(Config::instance()->resetUserConfiguration());
    com.reset();
    channel.reset();
}

void TestUpdaterRelay::requestUrlAndHeaders_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("server");
    QTest::newRow("base URL of the first host") << kBase1 << kHost1;
    QTest::newRow("the base's own port is overridden") << "http://" + kHost2 + ":8080" + kPath << kHost2;
}

void TestUpdaterRelay::requestUrlAndHeaders()
{
    QFETCH(QString, base);
    QFETCH(QString, server);
    const QByteArray before = updaterLogText();
    fromUpdaterThread([&] {
        com->connectToServer(ServerEndpoint{base, 80, true});
        com->write(QByteArray("\x01\xab", 2));
    });
    QVERIFY(this->server.waitForRequests(1));
    const QJsonObject request = this->server.requests().at(0).toObject();
    QCOMPARE(request["server"].toString(), server);
    QCOMPARE(request["method"].toString(), QString("POST"));
    QCOMPARE(request["path"].toString(), QString(kPath) + "01ab");
    QCOMPARE(request["auth"].toBool(), true);
    QCOMPARE(request["content_type"].toString(), QString("application/x-www-form-urlencoded"));
    QCOMPARE(request["body_length"].toInt(), 0);

    // The server cannot read two bytes as a frame: an error status, which the transport hears once.
    QTRY_COMPARE(com->failedCalls, 1);
    QCOMPARE(com->dataCalls, 0);
    QCOMPARE(newUpdaterLogLines(before, "MainMenu: "),
             QStringList({"MainMenu: LLEGA UPDATER WRITE", "MainMenu: *********LLEGA SLOTWRIE UPDATER*************",
                          "MainMenu: Url: " + base + "01ab", "MainMenu: Puerto: 80",
                          "MainMenu: *********LLEGA FINISHED UPDATER*************",
                          "***ERROR MainMenu: Codigo de Respuesta de web service: " +
                              QString::number(int(QNetworkReply::ProtocolInvalidOperationError))}));
}

void TestUpdaterRelay::replyReadInPieces()
{
    bool pendingAfterWrite = true;
    fromUpdaterThread([&] {
        com->connectToServer(ServerEndpoint{kBase1, 80, true});
        com->webServiceDataReceived("stale"); // what an earlier reply left
        com->write(getUpdateFrame(5, 2));
        pendingAfterWrite = com->hasPendingData();
    });
    QVERIFY(!pendingAfterWrite);
    QTRY_VERIFY(com->hasPendingData());
    QCOMPARE(com->dataCalls, 2);

    // Only the decoded frame reaches the transport, never the reply's text.
    const QByteArray reply = QByteArray::fromHex(server.requests().at(0)["reply"].toString().toLatin1());
    QCOMPARE(reply.size(), 30);
    char out[32] = {};
    QCOMPARE(com->read(out, 16), 16);
    QCOMPARE(QByteArray(out, 16), reply.left(16));
    QVERIFY(com->hasPendingData());
    QCOMPARE(com->read(out, 16), 14);
    QCOMPARE(QByteArray(out, 14), reply.mid(16));
    QVERIFY(!com->hasPendingData());
    QCOMPARE(com->read(out, 16), 0);
    QCOMPARE(channel->pendingUpdaterReply, nullptr);
}

void TestUpdaterRelay::replyFailures_data()
{
    QTest::addColumn<QJsonArray>("faults");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("line");
    QTest::newRow("HTTP error status") << QJsonArray{QJsonObject{{"kind", "http_status"}, {"status", 500}}} << false
                                       << 1
                                       << "***ERROR MainMenu: Codigo de Respuesta de web service: " +
                                              QString::number(int(QNetworkReply::InternalServerError));
    QTest::newRow("aborted while in flight") << QJsonArray{QJsonObject{{"kind", "drop_reply"}}} << true << 0
                                             << "MainMenu: La operacion fue cancela, dropea error";
    QTest::newRow("body the parser rejects")
        << QJsonArray{QJsonObject{{"kind", "body"}, {"variant", "odd_hex"}},
                      QJsonObject{{"kind", "late"}, {"seconds", 0.5}}}
        << false << 0 << "***ERROR MainMenu: Interpretando respuesta de webService";
}

void TestUpdaterRelay::replyFailures()
{
    QFETCH(QJsonArray, faults);
    QFETCH(bool, abort);
    QFETCH(int, failed);
    QFETCH(QString, line);
    for (const QJsonValue& fault : faults) {
        QVERIFY(server.setFault(fault.toObject()));
    }
    const QByteArray before = updaterLogText();
    fromUpdaterThread([&] {
        com->connectToServer(ServerEndpoint{kBase1, 80, true});
        com->write(getUpdateFrame(6, 2));
        // Bytes that come in before the reply stay where they are.
        com->webServiceDataReceived("kept");
    });
    if (abort) {
        QTRY_VERIFY(channel->pendingUpdaterReply);
        fromUpdaterThread([&] { com->disconnectFromServer(); });
        QCOMPARE(newUpdaterLogLines(before, "LLEGA UPDATER ABORT").size(), 1);
    }
    QTRY_COMPARE(newUpdaterLogLines(before, line.toUtf8()), QStringList({line}));
    QCOMPARE(com->failedCalls, failed);
    QCOMPARE(com->dataCalls, 1); // the test's own
    QByteArray rest;
    com->readAll(rest);
    QCOMPARE(rest, QByteArray("kept"));
    QCOMPARE(channel->pendingUpdaterReply, nullptr);
}

void TestUpdaterRelay::newerRequestGivesUpTheOlder()
{
    // The first request goes to the first host, which answers late; the second, sent while the
    // first waits for its answer, to the second host, which does not answer.
    QVERIFY(server.setFault(QJsonObject{{"kind", "late"}, {"seconds", 1.0}, {"server", kHost1}}));
    QVERIFY(server.setFault(QJsonObject{{"kind", "drop_reply"}, {"server", kHost2}}));
    const QByteArray before = updaterLogText();
    fromUpdaterThread([&] {
        com->connectToServer(ServerEndpoint{kBase1, 80, true});
        com->write(getUpdateFrame(7, 2));
    });
    QTRY_VERIFY(channel->pendingUpdaterReply);
    QTest::qWait(200);
    fromUpdaterThread([&] {
        com->connectToServer(ServerEndpoint{"http://" + kHost2 + kPath, 80, true});
        com->write(getUpdateFrame(8, 2));
    });
    QTRY_COMPARE(newUpdaterLogLines(before, "LLEGA SLOTWRIE UPDATER").size(), 2);
    QNetworkReply* newer = channel->pendingUpdaterReply;
    QVERIFY(newer);

    // The older request was given up when the newer went out: its late answer never reaches the
    // transport, where it would stand for the newer request's. The newer stays pending.
    QTest::qWait(1300);
    QCOMPARE(com->dataCalls, 0);
    QCOMPARE(newUpdaterLogLines(before, "La operacion fue cancela").size(), 1);
    QCOMPARE(channel->pendingUpdaterReply, newer);

    // The disconnect gives up the newer one.
    fromUpdaterThread([&] { com->disconnectFromServer(); });
    QTRY_COMPARE(newUpdaterLogLines(before, "La operacion fue cancela").size(), 2);
    QCOMPARE(channel->pendingUpdaterReply, nullptr);
    QCOMPARE(com->dataCalls + com->failedCalls, 0);
}

void TestUpdaterRelay::heldServiceCannotStarveTheRelay()
{
    // A web service that takes every request and holds it open. One command's 1 + Cmd_Reint sends
    // are as many as the toolkit's connections to one host: each resend posts again beside the
    // request in flight, but a third send gives up the oldest, and a request the relay has moved
    // past must not keep its connection, or every later request waits for one, also once the
    // service answers.
    QVERIFY(server.setFault("drop_reply"));
    UpdaterCoreConfig config;
    config.IdTerminal = 1;
    config.Cmd_Reint = 5;
    config.Cmd_Tout = 300;

    ServerComInterfaz iface(*com);
    TwoFragmentCommands commands;
    commands.start(config, iface, *com, ServerEndpoint{kBase1, 80, true}, 0);
    std::atomic<int>& go = commands.go;
    std::atomic<int>(&results)[2] = commands.results;
    QByteArray& bytes = commands.bytes;
    const std::unique_ptr<QThread>& updaterThread = commands.thread;

    go.store(1);
    QTRY_VERIFY_WITH_TIMEOUT(results[0].load() != CmdUpdater::CMD_RUNNING, 20000);
    QCOMPARE(results[0].load(), int(CmdUpdater::CMD_NO_ANSWER));
    QVERIFY(
        iface.logged("CmdUpdater: **** Error en CmdGetUpdate. Tout esperando respuesta. Se agotaron los reintentos"));

    // The service answers again: the next command gets through at once.
    QVERIFY(server.clearFaults());
    go.store(2);
    QTRY_VERIFY_WITH_TIMEOUT(results[1].load() != CmdUpdater::CMD_RUNNING, 20000);
    QCOMPARE(results[1].load(), int(CmdUpdater::CMD_DONE));
    QCOMPARE(bytes, kFirmware.left(40));
    QVERIFY(updaterThread->wait(5000));

    // The six sends of the first command were six requests, never more than two in flight, each
    // held and then given up (the service records a request once its connection closes) well
    // within the command's budget: the oldest by the third send, the last two by the next
    // command's frame. The next command's one request was answered.
    QVERIFY(server.waitForRequests(7));
    QTest::qWait(300);
    const QJsonArray requests = server.requests();
    QCOMPARE(requests.size(), 7);
    int mostInFlight = 0;
    int answered = 0;
    for (const QJsonValue& request : requests) {
        mostInFlight = qMax(mostInFlight, request["in_flight"].toInt());
        if (!request["reply"].isNull()) {
            ++answered;
            continue;
        }
        const double held = request["held"].toDouble();
        QVERIFY2(held > 0 && held < 1.8, qPrintable(QString::number(held)));
    }
    QCOMPARE(mostInFlight, 2);
    QCOMPARE(answered, 1);
}

void TestUpdaterRelay::heldRequestIsGivenUpAfterItsTimeOut()
{
    // A request that nothing moves past (no newer frame, no resend, no disconnect) is still given
    // up, once the command exchange no longer waits for it: after its first send and each resend
    // could have waited, (1 + Cmd_Reint) x Cmd_Tout, and not before.
    UpdaterCoreConfig& core = CUpdaterConfig::instance()->coreConfig;
    const auto restore = qScopeGuard([&core, configured = core] { core = configured; });
    core.Cmd_Tout = 1000;
    core.Cmd_Reint = 1;
    QVERIFY(server.setFault("drop_reply"));
    const QByteArray before = updaterLogText();
    fromUpdaterThread([&] {
        com->connectToServer(ServerEndpoint{kBase1, 80, true});
        com->write(getUpdateFrame(10, 2));
    });
    QTRY_VERIFY(channel->pendingUpdaterReply);
    QElapsedTimer held;
    held.start();
    QTRY_VERIFY_WITH_TIMEOUT(!channel->pendingUpdaterReply, 10000);
    const qint64 givenUpAfter = held.elapsed();
    // Its own time-out is a backstop one wait beyond the budget: it must not cut an answer the
    // exchange still waits for (its last wait ends a few of its steps after the budget), and it
    // must end a request nothing else gives up.
    QVERIFY2(givenUpAfter >= 2500 && givenUpAfter < 5000, qPrintable(QString::number(givenUpAfter)));
    // The toolkit gives it up as it does an abort: the transport is not told, the exchange's own
    // time-out and resend take over.
    QCOMPARE(newUpdaterLogLines(before, "LLEGA FINISHED UPDATER").size(), 1);
    QCOMPARE(newUpdaterLogLines(before, "La operacion fue cancela, dropea error").size(), 1);
    QCOMPARE(com->dataCalls + com->failedCalls, 0);

    // The service sees the connection closed.
    const QString frame = QString::fromLatin1(getUpdateFrame(10, 2).toHex());
    const auto givenUp = [&] {
        for (const QJsonValue& request : server.requests()) {
            if (request["frame"].toString() == frame && request["reply"].isNull()) {
                return true;
            }
        }
        return false;
    };
    QTRY_VERIFY(givenUp());
}

void TestUpdaterRelay::lateOrLostAnswer_data()
{
    QTest::addColumn<bool>("webService");
    QTest::addColumn<QJsonArray>("faults");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("timeOuts"); // of the exchange's waits before the command ended
    QTest::addColumn<int>("posts");    // through the relay
    QTest::addColumn<int>("givenUp");  // of those posts, while the command ran

    // Cmd_Tout 500 and Cmd_Reint 5: the command waits 0.5 s after each of its six sends, 3 s in
    // all, for an answer to any of them. An answer lost or late costs one wait, through the relay as over
    // datagrams; the first answer to come is taken, the other request of the frame given up.
    const auto late = [](double seconds, int skip = 0, int times = 0) {
        QJsonObject fault{{"kind", "late"}, {"seconds", seconds}, {"skip", skip}};
        if (times > 0) {
            fault["times"] = times;
        }
        return fault;
    };
    const auto held = [](int skip, int times, const QString& command = QString()) {
        QJsonObject fault{{"kind", "drop_reply"}, {"skip", skip}, {"times", times}};
        if (!command.isEmpty()) {
            fault["command"] = command; // another scope, so that it stands beside one without
        }
        return fault;
    };
    const int done = CmdUpdater::CMD_DONE;
    const int noAnswer = CmdUpdater::CMD_NO_ANSWER;
    struct Case
    {
        const char* name;
        QJsonArray faults;
        int result;
        int timeOuts;
        int posts;
        int givenUp;
        bool datagrams; // the same faults over datagrams give the same result
    };
    const QJsonObject httpError{{"kind", "http_status"}, {"status", 500}, {"times", 1}};
    const QJsonObject unreadable{{"kind", "body"}, {"variant", "odd_hex"}, {"times", 1}};
    // The first four sends held, the fifth (at 2 s) answered 0.7 s late, the sixth held: the
    // answer comes while the last wait runs, on the earlier of the two requests then in flight.
    const QJsonArray lastInTime{held(0, 4), late(0.7, 4, 1), held(5, 1, "GETUPDATE")};
    const Case cases[] = {
        {"slow service, answer after one time-out", {late(0.75)}, done, 1, 2, 1, true},
        {"slow service, answer after the budget", {late(3.5)}, noAnswer, 6, 6, 4, true},
        {"answer lost on a held connection", {held(0, 1)}, done, 1, 2, 1, true},
        {"the first post answers after the resend went out", {late(0.75, 0, 1), held(1, 1)}, done, 1, 2, 1, true},
        {"the earlier of the two in flight answers just inside the budget", lastInTime, done, 5, 6, 5, true},
        {"one HTTP error, then the answer", {httpError}, done, 1, 2, 0, false},
        {"one unreadable body, then the answer", {unreadable}, done, 1, 2, 0, false},
    };
    for (const Case& c : cases) {
        QTest::addRow("relay, %s", c.name) << true << c.faults << c.result << c.timeOuts << c.posts << c.givenUp;
        if (c.datagrams) {
            QTest::addRow("datagrams, %s", c.name) << false << c.faults << c.result << c.timeOuts << 0 << 0;
        }
    }
}

void TestUpdaterRelay::lateOrLostAnswer()
{
    // A server that answers late, or loses an answer on a connection it keeps open. Over datagrams
    // the answer to any send is taken when it comes (the resends carry the same frame number);
    // through the relay a resend posts the frame again beside the request still in flight, so that
    // either may bring the answer.
    QFETCH(bool, webService);
    QFETCH(QJsonArray, faults);
    QFETCH(int, result);
    QFETCH(int, timeOuts);
    QFETCH(int, posts);
    QFETCH(int, givenUp);
    for (const QJsonValue& fault : faults) {
        QVERIFY(server.setFault(fault.toObject()));
    }
    // The relay reads the time-outs where the program's core takes them from.
    UpdaterCoreConfig& core = CUpdaterConfig::instance()->coreConfig;
    const auto restore = qScopeGuard([&core, configured = core] { core = configured; });
    core.Cmd_Reint = 5;
    core.Cmd_Tout = 500;
    UpdaterCoreConfig config = core;
    config.IdTerminal = 1;
    const ServerEndpoint endpoint =
        webService ? ServerEndpoint{kBase1, 80, true} : ServerEndpoint{kHost1, 19000, false};

    ServerComInterfaz iface(*com);
    TwoFragmentCommands commands;
    commands.start(config, iface, *com, endpoint, 40);
    std::atomic<int>& go = commands.go;
    std::atomic<int>(&results)[2] = commands.results;
    QByteArray& bytes = commands.bytes;
    const std::unique_ptr<QThread>& updaterThread = commands.thread;
    const auto joined = qScopeGuard([&] {
        go.store(2);
        updaterThread->wait(20000);
    });

    const QByteArray before = updaterLogText();
    go.store(1);
    QTRY_VERIFY_WITH_TIMEOUT(results[0].load() != CmdUpdater::CMD_RUNNING, 20000);
    QCOMPARE(results[0].load(), result);
    // How long the command took, in the exchange's own waits: a lost answer costs one.
    int waited = 0;
    for (const coretest::LogLine& line : iface.log) {
        waited += line.text.find("CmdGetUpdate. Tout esperando respuesta") != std::string::npos ? 1 : 0;
    }
    QCOMPARE(waited, timeOuts);
    if (webService) {
        QCOMPARE(newUpdaterLogLines(before, "LLEGA SLOTWRIE UPDATER").size(), posts);
        QCOMPARE(newUpdaterLogLines(before, "La operacion fue cancela").size(), givenUp);
        // Never more than two of them in flight, and each one held without an answer was given up
        // well within the command's budget (the third send gives up the first, an answer the
        // other), not left to its own time-out. The service records a request once it has ended.
        QVERIFY(server.waitForRequests(posts));
        for (const QJsonValue& request : server.requests()) {
            QVERIFY2(request["in_flight"].toInt() <= 2, qPrintable(QString::number(request["in_flight"].toInt())));
            QVERIFY2(request["held"].toDouble() < 3.0, qPrintable(QString::number(request["held"].toDouble())));
        }
    }

    // The service answers at once again: the next command gets through, whatever the first left.
    QVERIFY(server.clearFaults());
    go.store(2);
    QTRY_VERIFY_WITH_TIMEOUT(results[1].load() != CmdUpdater::CMD_RUNNING, 20000);
    QCOMPARE(results[1].load(), int(CmdUpdater::CMD_DONE));
    QCOMPARE(bytes, result == CmdUpdater::CMD_DONE ? kFirmware.left(80) : kFirmware.mid(40, 40));
    QVERIFY(updaterThread->wait(5000));
}

void TestUpdaterRelay::replyOfAnEarlierRequestIsDroppedWhole_data()
{
    QTest::addColumn<QString>("moveOn");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answering"); // the one post of the frame, or which of its two
    QTest::newRow("answer, then the next request") << "write" << 200 << "only";
    QTest::newRow("HTTP error, then the next request") << "write" << 500 << "only";
    QTest::newRow("answer, then a disconnect") << "abort" << 200 << "only";
    QTest::newRow("HTTP error, then a disconnect") << "abort" << 500 << "only";
    QTest::newRow("answer, then a new core's first request of the same number") << "rebuild" << 200 << "only";
    QTest::newRow("the first post's answer after the resend, then the next request") << "write" << 200 << "first";
    QTest::newRow("the resend's answer, then the next request") << "write" << 200 << "resend";
    QTest::newRow("the resend's answer, then a disconnect") << "abort" << 200 << "resend";
    QTest::newRow("the first post's answer after the resend, then a new core's first request of the same number")
        << "rebuild" << 200 << "first";
}

void TestUpdaterRelay::replyOfAnEarlierRequestIsDroppedWhole()
{
    // The transport moves on (next request, disconnect, or a rebuilt core that disconnects and sends
    // a request of the same frame number) while the GUI thread is still busy delivering the old
    // reply: the updater thread's call is done, its slot waits in the GUI thread's queue, and the old
    // reply, still in flight, finishes first. With a resend, the frame has two requests in flight:
    // either one's answer is the frame's, and neither may be handed into the next exchange.
    QFETCH(QString, moveOn);
    QFETCH(int, status);
    QFETCH(QString, answering);
    if (status != 200) {
        QVERIFY(server.setFault(QJsonObject{{"kind", "http_status"}, {"status", status}, {"times", 1}}));
    }
    if (answering == "first") {
        // The first post answers late, once the resend is in flight; the service holds the resend.
        QVERIFY(server.setFault(QJsonObject{{"kind", "late"}, {"seconds", 2.0}, {"times", 1}}));
        QVERIFY(server.setFault(QJsonObject{{"kind", "drop_reply"}, {"skip", 1}, {"times", 1}}));
    } else if (answering == "resend") {
        // The service holds the first post and answers the resend.
        QVERIFY(server.setFault(QJsonObject{{"kind", "drop_reply"}, {"times", 1}}));
    }
    const QByteArray oldFrame = getUpdateFrame(11, 2);
    const QByteArray newFrame = moveOn == "rebuild" ? oldFrame : getUpdateFrame(12, 2);
    const int arrivals = server.state()["arrivals"].toInt();
    fromUpdaterThread([&] {
        com->connectToServer(ServerEndpoint{kBase1, 80, true});
        com->write(oldFrame);
    });
    QTRY_VERIFY(channel->pendingUpdaterReply);
    QNetworkReply* old = channel->pendingUpdaterReply;
    if (answering != "only") {
        // The two posts go out on connections of their own: the resend only once the first has reached
        // the server, so that the faults, taken in the order the frames come in, fall on the post meant.
        QTRY_COMPARE(server.state()["arrivals"].toInt(), arrivals + 1);
        fromUpdaterThread([&] { com->write(oldFrame); });
        QTRY_VERIFY(channel->earlierUpdaterReply);
        QCOMPARE(channel->earlierUpdaterReply, old);
        if (answering == "resend") {
            old = channel->pendingUpdaterReply;
        }
    }

    bool movedOn = false;
    connect(old, &QNetworkReply::readChannelFinished, this, [&] {
        fromUpdaterThread([&] {
            if (moveOn == "write") {
                com->write(newFrame);
                return;
            }
            com->disconnectFromServer();
            if (moveOn == "rebuild") {
                com->connectToServer(ServerEndpoint{kBase1, 80, true});
                com->write(newFrame);
            }
        });
        movedOn = true;
    });
    // What the transport had heard once the relay was done with the old reply.
    int heardOfOld = -1;
    bool bufferAfterOld = true;
    connect(&channel->updaterManager, &QNetworkAccessManager::finished, this, [&](QNetworkReply* reply) {
        if (reply == old) {
            heardOfOld = com->dataCalls + com->failedCalls;
            bufferAfterOld = com->hasPendingData();
        }
    });
    const QByteArray before = updaterLogText();
    QTRY_VERIFY(movedOn);
    QTRY_VERIFY(heardOfOld >= 0);

    // Nothing of the old reply reaches the transport; one line says so. The other request of the
    // old frame, if any, is given up with the frame.
    QCOMPARE(heardOfOld, 0);
    QVERIFY(!bufferAfterOld);
    QCOMPARE(newUpdaterLogLines(before, "Descarta respuesta"),
             QStringList({"MainMenu: Descarta respuesta de web service que no es la pendiente"}));
    QTRY_COMPARE(newUpdaterLogLines(before, "La operacion fue cancela").size(), answering == "only" ? 0 : 1);

    if (moveOn == "abort") {
        QTest::qWait(200);
        QCOMPARE(channel->pendingUpdaterReply, nullptr);
        QCOMPARE(channel->earlierUpdaterReply, nullptr);
        QCOMPARE(com->dataCalls + com->failedCalls, 0);
        return;
    }
    // The new request goes out and its own answer is taken.
    QTRY_COMPARE(com->dataCalls, 1);
    QCOMPARE(com->failedCalls, 0);
    const int posts = answering == "only" ? 2 : 3;
    QVERIFY(server.waitForRequests(posts));
    const QJsonArray requests = server.requests();
    QCOMPARE(requests.size(), posts);
    QJsonObject latest;
    for (const QJsonValue& request : requests) {
        if (request["arrival"].toInt() > latest["arrival"].toInt()) {
            latest = request.toObject();
        }
    }
    QCOMPARE(latest["frame"].toString(), QString::fromLatin1(newFrame.toHex()));
    QByteArray answer;
    com->readAll(answer);
    QCOMPARE(answer, QByteArray::fromHex(latest["reply"].toString().toLatin1()));
    QCOMPARE(channel->pendingUpdaterReply, nullptr);
    QCOMPARE(channel->earlierUpdaterReply, nullptr);
}

void TestUpdaterRelay::answerHandedOverAsTheNextRequestGoesOutIsEmptied()
{
    // The transport empties its buffer for its next request, then hands the request to the window:
    // an answer of the request before that the GUI thread hands over in between must not wait in
    // the buffer as the next request's.
    fromUpdaterThread([&] {
        com->connectToServer(ServerEndpoint{kBase1, 80, true});
        com->write(getUpdateFrame(13, 2));
    });
    QTRY_COMPARE(com->dataCalls, 1);
    QVERIFY(com->hasPendingData());
    fromUpdaterThread([&] { channel->updaterWrite(getUpdateFrame(14, 2), kBase1, 80); });
    QVERIFY(!com->hasPendingData());
}

void TestUpdaterRelay::proxyBudget()
{
    KiroTest::TinyProxy proxy;
    QVERIFY2(proxy.start("kiro", kProxySecret), qPrintable(proxy.lastError()));
    QVERIFY(Config::instance()->saveUserConfiguration(true, proxy.address(), QString::number(proxy.port()), "kiro",
                                                      kProxySecret, false));
    QVERIFY(server.setFault("drop_reply"));
    const QByteArray before = updaterLogText();
    fromUpdaterThread([&] {
        com->connectToServer(ServerEndpoint{kBase1, 80, true});
        com->write(getUpdateFrame(9, 2));
    });
    // The request goes through the authenticating proxy (the toolkit hands it the configured
    // credentials up front) and waits at the server; posting it armed the relay's budget.
    QTRY_VERIFY_WITH_TIMEOUT(proxy.log().contains(kPath), 10000);
    QVERIFY(channel->pendingUpdaterReply);
    QCOMPARE(newUpdaterLogLines(before, "LLEGA FINISHED UPDATER"), QStringList()); // neither refused nor answered
    QCOMPARE(int(channel->updaterProxyAuthRetries), 5);
    QCOMPARE(newUpdaterLogLines(before, "Setea proxy: "),
             QStringList({"MainMenu: Setea proxy: Usuario: kiro password: ********* ip: " + proxy.address() +
                          " puerto: " + QString::number(proxy.port())}));

    // Challenges of a proxy that keeps refusing: four are answered, the fifth aborts the request.
    const QNetworkProxy challenger(QNetworkProxy::HttpProxy, proxy.address(), proxy.port(), "kiro", kProxySecret);
    for (int challenge = 1; challenge <= 5; ++challenge) {
        QAuthenticator auth;
        channel->slotUpdaterManagerProxyAuthenticationRequired(challenger, &auth);
        QCOMPARE(auth.user(), QString("kiro"));
        QCOMPARE(auth.password(), kProxySecret);
        QCOMPARE(channel->pendingUpdaterReply == nullptr, challenge == 5);
    }
    QCOMPARE(newUpdaterLogLines(before, "Aborta por falla de autenticacion con proxy").size(), 1);
    QCOMPARE(newUpdaterLogLines(before, "MainMenu: usuario: kiro").size(), 5);
    QCOMPARE(newUpdaterLogLines(before, "MainMenu: pass: *********").size(), 5);
    QTRY_COMPARE(newUpdaterLogLines(before, "La operacion fue cancela").size(), 1);
    QCOMPARE(com->dataCalls + com->failedCalls, 0);
}

void TestUpdaterRelay::exchangeInBothModes()
{
    // The first fragment's reply comes late, after its resend was answered, and the second
    // fragment's first reply is lost, so that fragment waits for the reply to its own resend. Over
    // datagrams the late reply comes in during the next exchange, which drops it by its number;
    // through the relay the resend is posted beside the first request, whose late reply is given
    // up with it once the resend's answer is taken.
    const QJsonArray faults{
        QJsonObject{{"kind", "late"}, {"command", "GETUPDATE"}, {"seconds", 0.8}, {"times", 1}},
        QJsonObject{{"kind", "drop_reply"}, {"command", "GETUPDATE"}, {"skip", 2}, {"times", 1}},
    };
    UpdaterCoreConfig config;
    config.IdTerminal = 1;
    config.Cmd_Reint = 3;
    config.Cmd_Tout = 500;

    struct Outcome
    {
        bool webService = false;
        int listResult = 0;
        std::vector<UpdateDescriptor> list;
        int fragmentResults[2] = {};
        QByteArray bytes;
        bool lateDropped = false;
    };
    Outcome outcomes[2];
    std::atomic<int> phase{0};
    std::atomic<int> go{0};

    ServerComInterfaz iface(*com);
    const QByteArray before = updaterLogText();
    std::unique_ptr<QThread> updaterThread(QThread::create([&] {
        CmdUpdater cmd(&config, &iface);
        for (int round = 0; round < 2; ++round) {
            while (go.load() <= round) {
                QThread::msleep(5);
            }
            // The first round through the web service, the second straight over datagrams.
            bool wrapped = false;
            while (Config::instance()->getUpdateServer().webServiceMode != (round == 0)) {
                Config::instance()->nextUpdateServer(wrapped);
            }
            Outcome& o = outcomes[round];
            o.webService = Config::instance()->getUpdateServer().webServiceMode;
            iface.log.clear();
            iface.ConnectUpdate();

            const std::vector<IdUpdate> keys{IdUpdate{3, 1, 0x100}};
            std::uint8_t flags = 1;
            std::uint32_t timeStamp = 0;
            std::uint16_t code = 0;
            cmd.NextCmd();
            while ((o.listResult = cmd.CmdCheckUpdate(keys, 1024, flags, o.list, timeStamp, code)) == 0) {
                QThread::msleep(10);
            }
            for (int f = 0; f < 2; ++f) {
                std::uint8_t data[40];
                std::uint16_t length = sizeof data;
                cmd.NextCmd();
                while ((o.fragmentResults[f] =
                            cmd.CmdGetUpdate(3, 1, 0x105, std::uint32_t(40 * f), length, data, code)) == 0) {
                    QThread::msleep(10);
                }
                o.bytes.append(reinterpret_cast<const char*>(data), length);
            }
            iface.DisconnectUpdate();
            o.lateDropped = iface.logged("CmdUpdater: **** Error en CmdGetUpdate. Header de respuesta distinto");
            phase.store(round + 1);
        }
    }));
    updaterThread->start();
    for (int round = 0; round < 2; ++round) {
        QVERIFY(server.clearFaults());
        for (const QJsonValue& fault : faults) {
            QVERIFY(server.setFault(fault.toObject()));
        }
        go.store(round + 1);
        QTRY_VERIFY_WITH_TIMEOUT(phase.load() == round + 1, 30000);
    }
    QVERIFY(updaterThread->wait(5000));

    for (const Outcome& o : outcomes) {
        QCOMPARE(o.listResult, int(CmdUpdater::CMD_DONE));
        QCOMPARE(o.list.size(), size_t(1));
        QCOMPARE(int(o.list[0].IdDisp), 3);
        QCOMPARE(o.list[0].Version, 0x105u);
        QCOMPARE(o.list[0].LenFile, 80u);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(o.list[0].Firma), 4), KiroTest::SimUpdater::firma(kFirmware));
        QCOMPARE(o.fragmentResults[0], int(CmdUpdater::CMD_DONE));
        QCOMPARE(o.fragmentResults[1], int(CmdUpdater::CMD_DONE));
        QCOMPARE(o.bytes, kFirmware);
        // Over datagrams the late answer comes in during the next exchange, which drops it by its
        // number; through the relay it never reaches the transport.
        QCOMPARE(o.lateDropped, !o.webService);
    }
    QVERIFY(outcomes[0].webService);
    QVERIFY(!outcomes[1].webService);
    // One post for each of the relay round's three commands and one for each fragment's resend;
    // the first fragment's first request was given up once its resend was answered, the second's
    // once its resend was.
    QCOMPARE(newUpdaterLogLines(before, "LLEGA SLOTWRIE UPDATER").size(), 5);
    QCOMPARE(newUpdaterLogLines(before, "La operacion fue cancela").size(), 2);

    QStringList modeLines = newUpdaterLogLines(before, "SERVER_COM: ");
    modeLines = modeLines.filter(QRegularExpression("^SERVER_COM: (Connectando|Desconectando)"));
    QCOMPARE(modeLines, QStringList({"SERVER_COM: Connectando via TCP, mediante webService",
                                     "SERVER_COM: Desconectando via TCP, mediante webService",
                                     "SERVER_COM: Connectando via UDP, directo con Updater",
                                     "SERVER_COM: Desconectando via UDP, directamente con Updater"}));
}

void TestUpdaterRelay::noPasswordInAnyLog()
{
    const QByteArray logs = updaterLogText() + KiroTest::logText();
    QVERIFY(logs.contains("MainMenu: "));
    QVERIFY(!logs.contains(kProxySecret.toUtf8()));
    QVERIFY(!logs.contains(InstallationSettings::webServicePassword));
}

QTEST_MAIN(TestUpdaterRelay)
#include "tst_updaterrelay.moc"
