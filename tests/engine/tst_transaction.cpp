// The transaction engine end to end: the main window's channel offscreen, the
// simulated reader on the emulated USB bus, the simulated back-end over TCP and
// its web service, all inside the test's private network namespace.

#include "EngineRig.h"
#include "foundation/Sqlite.h"
#include "installation_settings.h"
#include "support/FrameCrc.h"
#include "support/ProbeHost.h"
#include "support/TinyProxy.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace EngineRig;
using simreader::Fault;
using simreader::SimBus;
using simreader::SimReader;

// Runs a transaction engine against a simulated reader and a simulated back-end, and judges each
// run from outside by its error code, results, log lines, history rows and the requests both
// simulators recorded. One set of fixtures serves the whole run. Before each case the reader,
// card, scenario and proxy go back to a known state, and afterwards the clock scale is restored
// and the engine stopped. A typical case plants faults, starts an operation, which returns while
// the engine is still working, waits until the engine is free and then checks. Faults must be
// planted before the start call.
class TestTransaction : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these four by name. The first pair runs once around the whole suite, the
    // second pair around every test function and every data row, so a row never sees the state
    // left by the row before it.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void balanceQueryOverSocket();
    void balanceQueryOverWebService();
    void topUpWritesHistoryAndRepeatRefusesSameCard();
    void repeatWithAnotherCardRunsAgain();
    void failOver_data();
    void failOver();
    void noCardEndsWithNoNewCardOnRealClock();
    void silentBackEndGetsFiveStatusQueries();
    void inProgressReplyWaitsWithoutResending();
    void firstCommandTimeoutRetriedOnce_data();
    void firstCommandTimeoutRetriedOnce();
    void cancelWindow();
    void topUpCancelWindowScaled();
    void abortWhileWaitingForBackEnd();
    void unplugDuringExchange();
    void readerStates_data();
    void readerStates();
    void queuedOperationRunsAfterTheRunningOne();
    void abortDropsTheQueuedOperation_data();
    void abortDropsTheQueuedOperation();
    void unsupportedOperationEndsAtOnce();
    void operationTests_data();
    void operationTests();
    void complementOfAByte_data();
    void complementOfAByte();
    void writeThenReadServer();
    void staleWebServiceRepliesReachNoOtherExchange();
    void readerFaults_data();
    void readerFaults();
    void backEndFaults_data();
    void backEndFaults();
    void writeNotHandedOverInTime();
    void resultOfAnotherOperationIsRefused();
    void throughTheUsersProxy_data();
    void throughTheUsersProxy();
    // Stays last: Qt Test runs the slots in the order they are declared, and this one searches the
    // logs that the cases above have written.
    void noPasswordInAnyLog();

private:
    void startEngine(bool topUp = false);
    QJsonArray requestsSince(int before);
    bool enviarYLeerHastaTrue(QByteArray& peticion, QByteArray& acumulado, int intentos, int& llamadas);

    // Raw owning pointers, filled in initTestCase and deleted in cleanupTestCase. They start as
    // null because a failed check in initTestCase returns early, and the clean-up still runs then;
    // deleting a null pointer does nothing.
    SimBus* bus = nullptr;
    SimReader* reader = nullptr;
    KiroTest::SimBackend* backend = nullptr;
    TestChannel* channel = nullptr;
    Transaction* engine = nullptr;
};

// Builds the fixtures from the bottom up: the bus before the reader that sits on it, the channel
// before the engine it creates. If the back-end does not start, QVERIFY2 returns here, channel and
// engine stay null, and Qt Test runs none of the cases.
void TestTransaction::initTestCase()
{
    KIRO_REQUIRE_NETNS();
    prepareHome();
    bus = new SimBus;
    reader = new SimReader(*bus);
    backend = new KiroTest::SimBackend;
    QVERIFY2(backend->start(KiroTest::SimBackend::Options::forInstallation(defaultScenario())),
             qPrintable(backend->lastError()));
    channel = new TestChannel;
    engine = channel->createTransaction();
}

// Deletes in the reverse order of creation, so that the engine goes before its channel and the
// reader before its bus. The engine gets up to 30 s to finish first, and the null test covers a
// set-up that stopped half-way.
void TestTransaction::cleanupTestCase()
{
    if (engine) {
        waitFree(engine, 30000);
    }
    delete engine;
    delete channel;
    delete backend;
    delete reader;
    delete bus;
}

// Waits for the engine before touching anything, since resetting the simulators under a running
// exchange would change that exchange. Reloading the scenario gives the card its 1500 balance and
// two pending loads again, which a top-up case has altered, and the reader is plugged back in if
// the case before pulled it out.
void TestTransaction::init()
{
    QVERIFY(waitFree(engine, 30000));
    setProxy(false);
    QVERIFY(backend->loadScenario(defaultScenario()));
    QVERIFY(backend->clearRequests());
    channel->dropHttpConnections();
    reader->clearFaults();
    reader->clearRequests();
    reader->setTimings(simreader::Timings());
    reader->setState(0);
    if (!reader->plugged()) {
        QVERIFY(reader->plug());
    }
    reader->placeCard(uidBytes(kUid));
}

// Also runs after a case that failed, where a check may have returned with the operation still
// going. The scale goes back to 1 for such a case too, and the abort keeps the wait short; its
// result is ignored because the engine is often already free.
void TestTransaction::cleanup()
{
    EngineClock::setScale(1);
    engine->abortar();
    QVERIFY(waitFree(engine, 30000));
}

// Gives the requests recorded after an earlier count: with `before` at 3 and five recorded now, it
// returns those at index 3 and 4. The count has to come from the same case, because init clears
// the record; if the list is shorter than `before`, the loop does not run and the result is empty.
QJsonArray TestTransaction::requestsSince(int before)
{
    const QJsonArray all = backend->requests();
    QJsonArray out;
    for (int i = before; i < all.size(); ++i) {
        out.append(all.at(i));
    }
    return out;
}

void TestTransaction::balanceQueryOverSocket()
{
    // The log grows over the whole suite, so its size is noted first and the checks look only at
    // what comes after it. Without this, a line from an earlier case could satisfy them.
    const QByteArray logBefore = logText();
    QVERIFY(engine->consultarSaldo(4));
    // Holds only because the start call returns before the exchange is over; the results may be
    // read once waitFree has succeeded.
    QVERIFY(!engine->isLibre());
    QVERIFY(waitFree(engine, 20000));

    QCOMPARE(engine->getCodigoError(), quint16(0));
    QVERIFY(engine->isConsultaSaldo());
    QVERIFY(engine->isDeteccionFinalizada());
    QVERIFY(!engine->isSinTarjetaNueva());
    // Starts at -1, so the 1500 below can only come from the getter having written it.
    qint32 saldo = -1;
    QByteArray mensaje;
    QByteArray numero;
    QVERIFY(engine->getResultadoConsultaSaldo(saldo, mensaje, numero));
    QCOMPARE(saldo, 1500);
    QCOMPARE(numero, QByteArray("0012345678"));
    // A balance query is never a top-up result.
    qint32 a, b, d;
    quint32 c;
    Uid uid;
    QVERIFY(!engine->getResultadoAplicarCarga(a, b, c, d, mensaje, uid));

    const QJsonArray requests = backend->requests();
    // One start command (1) went to the first server's socket. As that socket answered, the web
    // service must not have been used.
    QCOMPARE(countRequests(requests, "127.0.0.1", "tcp", 1), 1);
    QCOMPARE(countRequests(requests, QString(), "http", -1), 0);

    const QByteArray log = logText().mid(logBefore.size());
    QVERIFY(log.contains("Transaction: Server Tx:  "));
    QVERIFY(log.contains("Transaction: Server Rx:  "));
    QVERIFY(log.contains("Transaction: ESTATE: 2\n"));
    QVERIFY(log.contains("Transaction: ESTATE: 7\n"));
    // State 1 may be missing, but if it is logged its first line must come after the first line of
    // state 2. The newline in the search text keeps "ESTATE: 1" from matching a state number that
    // merely begins with 1.
    QVERIFY(!log.contains("Transaction: ESTATE: 1\n") || log.indexOf("ESTATE: 1\n") > log.indexOf("ESTATE: 2\n"));
    QVERIFY(log.contains("Transaction: Codigo de error: 0 : 0"));
    // The frame dump: "Server Tx: " + a blank + two hex digits and a blank per byte.
    const int tx = log.indexOf("Transaction: Server Tx:  ");
    const QByteArray txLine = log.mid(tx, log.indexOf('\n', tx) - tx);
    // Anchored at both ends, so the line may hold nothing but the dump: lower-case digits, and a
    // blank after the last byte too, as in "01 06 ".
    QVERIFY(
        QRegularExpression("^Transaction: Server Tx:  ([0-9a-f]{2} )+$").match(QString::fromLatin1(txLine)).hasMatch());

    // The reader got the end packet, and the port was closed afterwards.
    QCOMPARE(reader->requestCount(3), 1);
    // Polled rather than checked once, because the engine can report itself free a little before
    // the interface is released. QTRY_VERIFY keeps the event loop running while it waits.
    QTRY_VERIFY(!reader->interfaceClaimed());
    // A balance query leaves no history.
    QCOMPARE(Sqlite().getHistorial().size(), 0);
}

void TestTransaction::balanceQueryOverWebService()
{
    QVERIFY(backend->setFault("refuse", "tcp", "127.0.0.1"));
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 20000));

    QCOMPARE(engine->getCodigoError(), quint16(0));
    qint32 saldo = -1;
    QByteArray mensaje;
    QByteArray numero;
    QVERIFY(engine->getResultadoConsultaSaldo(saldo, mensaje, numero));
    QCOMPARE(saldo, 1500);
    QCOMPARE(numero, QByteArray("0012345678"));

    const QJsonArray requests = backend->requests();
    QVERIFY(countRequests(requests, "127.0.0.1", "http", 1) == 1);
    QVERIFY(countRequests(requests, "127.0.0.1", "http", 2) >= 1);
    for (const QJsonValue& v : requests) {
        const QJsonObject r = v.toObject();
        if (r.value("transport").toString() != "http") {
            continue;
        }
        QCOMPARE(r.value("status").toInt(), 200);
        QCOMPARE(r.value("method").toString(), QString("POST"));
        // The start command has a route of its own and the other commands share the second:
        // command 1 must arrive on route 1, command 2 or 7 on route 2.
        QCOMPARE(r.value("route").toInt(), r.value("command").toInt() == 1 ? 1 : 2);
        QCOMPARE(r.value("terminal").toVariant().toLongLong(), 0x00A1B2C3LL);
    }
    const QByteArray log = logText();
    QVERIFY(log.contains("Transaction: Se debe conectar a webService"));
    QVERIFY(log.contains("MainMenu: RX parsed: "));
    // Each attempt ends with an end packet to the reader: the refused socket's and the web service's.
    QCOMPARE(reader->requestCount(3), 2);
    // An exact zero is right here because the top-up cases are declared further down. Cases from
    // there on compare with a row count taken at their own start.
    QCOMPARE(Sqlite().getHistorial().size(), 0);
}

// The scenario's card has 1500 and two pending loads. The top-up applies the first, 500 for ticket
// T-1, which gives 2000 and leaves T-2 with 250 pending. The getter, the back-end's card and the
// history row must agree on this. Repeating with the card still in place must then end without a
// new load.
void TestTransaction::topUpWritesHistoryAndRepeatRefusesSameCard()
{
    const int rowsBefore = Sqlite().getHistorial().size();
    QVERIFY(engine->aplicarCarga(4));
    QVERIFY(waitFree(engine, 20000));
    QCOMPARE(engine->getCodigoError(), quint16(0));

    qint32 actual = 0, anterior = 0, pendiente = 0;
    quint32 cargado = 0;
    QByteArray mensaje;
    Uid uid;
    QVERIFY(engine->getResultadoAplicarCarga(actual, anterior, cargado, pendiente, mensaje, uid));
    QCOMPARE(anterior, 1500);
    QCOMPARE(actual, 2000);
    QCOMPARE(cargado, 500u);
    QCOMPARE(pendiente, 250);
    QCOMPARE(uid.toByteArray(), QByteArray::fromHex(kUid));

    // The back-end's pending list shrank by the load.
    const QJsonArray pending = backend->card(kUid).value("pending").toArray();
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.at(0).toObject().value("ticket").toString(), QString("T-2"));

    const QVector<OperationRecord> rows = Sqlite().getHistorial();
    // This check also guards the next line: on a mismatch it returns, so first() is not reached
    // with an empty list. The new record is expected at the front, newest first.
    QCOMPARE(rows.size(), rowsBefore + 1);
    const OperationRecord& row = rows.first();
    QCOMPARE(row.tipoConsulta, quint8(2));
    QCOMPARE(row.saldoAnterior, 1500);
    QCOMPARE(row.saldoActual, 2000);
    QCOMPARE(row.saldoCargado, 500);
    QCOMPARE(row.cardLogicNumber, QString("0012345678"));
    QCOMPARE(row.numeroTicket, QString("T-1"));
    // Compares the full 7 bytes of the field, including the zeros that follow 04 11 22 33. The
    // length is passed explicitly, as a QByteArray built from a plain char pointer would stop at
    // the first zero byte.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(row.uid), 7), QByteArray::fromHex("04112233000000"));

    // The same card presented again: refused by the engine, no back-end traffic.
    const int before = backend->requests().size();
    // Repeats the last operation, here the top-up, with a card wait of 4 s. The card that was just
    // served does not count as new, so the run ends with 0x9301, the same code as when no card is
    // there.
    QVERIFY(engine->repetirOperacion(4));
    QVERIFY(waitFree(engine, 20000));
    QCOMPARE(engine->getCodigoError(), quint16(0x9301));
    QVERIFY(engine->isSinTarjetaNueva());
    QVERIFY(engine->isDeteccionFinalizada());
    QVERIFY(!engine->isTarjetaValida());
    QCOMPARE(requestsSince(before).size(), 0);
    QCOMPARE(Sqlite().getHistorial().size(), rowsBefore + 1);
}

// The counterpart of the refused repeat above: a different card makes the same operation run in
// full. The second card has its own balance and number, 700 and 0099887766, so values left over
// from the first query would be noticed.
void TestTransaction::repeatWithAnotherCardRunsAgain()
{
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 20000));
    QCOMPARE(engine->getCodigoError(), quint16(0));

    reader->placeCard(uidBytes(kOtherUid));
    QVERIFY(engine->repetirOperacion(4));
    QVERIFY(waitFree(engine, 20000));
    QCOMPARE(engine->getCodigoError(), quint16(0));
    qint32 saldo = 0;
    QByteArray mensaje, numero;
    QVERIFY(engine->getResultadoConsultaSaldo(saldo, mensaje, numero));
    QCOMPARE(saldo, 700);
    QCOMPARE(numero, QByteArray("0099887766"));
}

// There are four endpoints, tried in the order socket 1, web service 1, socket 2, web service 2.
// `endpointsTried` counts the successful one as well: with only socket 1 refused it is 2, with
// everything refused it is 4. The values of a row must follow the order of the columns.
void TestTransaction::failOver_data()
{
    QTest::addColumn<QJsonArray>("faults");
    QTest::addColumn<bool>("probeReachable");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("endpointsTried");

    // Names neither transport nor server, so it applies to all four endpoints.
    const QJsonObject refuseAll{{"kind", "refuse"}};
    QTest::newRow("socket 1 refused, its web service answers")
        << QJsonArray{QJsonObject{{"kind", "refuse"}, {"transport", "tcp"}, {"server", "127.0.0.1"}}} << false << 0
        << QByteArray() << 2;
    QTest::newRow("all refused, probe host reachable") << QJsonArray{refuseAll} << true << 1012 << QByteArray() << 4;
    QTest::newRow("all refused, probe host unreachable") << QJsonArray{refuseAll} << false << 1002 << QByteArray() << 4;
    // The first server's socket reports an error of its own and the other three endpoints refuse
    // the connection. The back-end's code 0x55 and its message must survive those later failures,
    // even though the probe host is reachable, which would otherwise give 1012.
    QTest::newRow("first back-end error kept against later connection failures")
        << QJsonArray{QJsonObject{{"kind", "error"},
                                  {"transport", "tcp"},
                                  {"server", "127.0.0.1"},
                                  {"code", 0x55},
                                  {"ext", 0x1234},
                                  {"message", "servicio en mantenimiento"}},
                      QJsonObject{{"kind", "refuse"}, {"transport", "http"}},
                      QJsonObject{{"kind", "refuse"}, {"transport", "tcp"}, {"server", "127.0.0.2"}}}
        << true << 0x55 << QByteArray("servicio en mantenimiento") << 4;
    QTest::newRow("a back-end error, then success: success, the error's message kept")
        << QJsonArray{QJsonObject{{"kind", "error"},
                                  {"transport", "tcp"},
                                  {"server", "127.0.0.1"},
                                  {"code", 0x55},
                                  {"ext", 0x1234},
                                  {"message", "servicio en mantenimiento"}}}
        << false << 0 << QByteArray("servicio en mantenimiento") << 2;
}

void TestTransaction::failOver()
{
    QFETCH(QJsonArray, faults);
    QFETCH(bool, probeReachable);
    QFETCH(int, code);
    QFETCH(QByteArray, message);
    QFETCH(int, endpointsTried);

    for (const QJsonValue& f : faults) {
        QVERIFY(backend->setFault(f.toObject()));
    }
    // Lives until the end of the function, so the probe host stays reachable during the whole walk
    // over the endpoints. It is started only for the rows that need it; otherwise the check of the
    // connection finds nothing and the code is 1002 instead of 1012.
    KiroTest::ProbeHost probe;
    if (probeReachable) {
        QVERIFY2(probe.start(), qPrintable(probe.lastError()));
    }
    const QByteArray logBefore = logText();
    // Makes the engine's time run 8 times as fast for as long as this object lives. It has to be a
    // named variable: a temporary would end at the semicolon and the waits would go back to real
    // time.
    ScaledClock clock(8);
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 60000));

    QCOMPARE(int(engine->getCodigoError()), code);
    QCOMPARE(engine->getMensajeError(), message);
    const QByteArray log = logText().mid(logBefore.size());
    // One such line is logged for each endpoint tried, with code 0 for the one that succeeds, so
    // counting the lines gives the length of the walk.
    QCOMPARE(countLines(log, "Transaction: Codigo de error: "), endpointsTried);
    // The internet check belongs to one outcome only: all four endpoints failed and no back-end
    // reported an error. Four tried with 1012 or 1002 expects the line; four tried with 0x55, or a
    // success at the second endpoint, expects none.
    QCOMPARE(log.contains("Verificando conexion con internet"), endpointsTried == 4 && code != 0x55);
    if (code == 0x55) {
        QCOMPARE(engine->getCodigoErrorExpandido(), 0x1234u);
    }
    // The reader is closed whatever happened.
    QTRY_VERIFY(!reader->interfaceClaimed());
}

void TestTransaction::noCardEndsWithNoNewCardOnRealClock()
{
    reader->removeCard();
    // No ScaledClock in this case, so the elapsed time can be compared directly with the engine's
    // own limits. The timer starts before the operation, which puts the opening of the reader
    // inside the measured span.
    QElapsedTimer t;
    t.start();
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 20000));
    const qint64 ms = t.elapsed();
    QCOMPARE(engine->getCodigoError(), quint16(0x9301));
    QVERIFY(engine->isSinTarjetaNueva());
    QVERIFY(engine->isDeteccionFinalizada());
    QVERIFY(!engine->isTarjetaValida());
    // A card wait of 4 s allows 5 to 6 s, plus the close; no further endpoint is tried.
    QVERIFY2(ms >= 5000 && ms < 9000, qPrintable(QString::number(ms)));
    QCOMPARE(backend->requests().size(), 0);
}

// The first socket accepts the start command and never answers. The engine sends the start once,
// its read times out, and then it sends five status queries (command 7), each of which times out
// too: 1 + 5 gives the six timeout lines checked below. The other three endpoints refuse, which
// ends the walk.
void TestTransaction::silentBackEndGetsFiveStatusQueries()
{
    QVERIFY(backend->setFault(QJsonObject{{"kind", "silent"}, {"transport", "tcp"}, {"server", "127.0.0.1"}}));
    QVERIFY(backend->setFault(QJsonObject{{"kind", "refuse"}, {"transport", "http"}}));
    QVERIFY(backend->setFault(QJsonObject{{"kind", "refuse"}, {"transport", "tcp"}, {"server", "127.0.0.2"}}));
    const QByteArray logBefore = logText();
    ScaledClock clock(10);
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 90000));

    const QJsonArray requests = backend->requests();
    QCOMPARE(countRequests(requests, "127.0.0.1", "tcp", 1), 1);
    QCOMPARE(countRequests(requests, "127.0.0.1", "tcp", 7), 5);
    const QByteArray log = logText().mid(logBefore.size());
    // The log counts the tries that are left after each query, so five queries show as 4, 3, 2, 1
    // and 0.
    for (int left = 4; left >= 0; --left) {
        QVERIFY(log.contains("Consulta estado de transaccion.  Reintetos restantes: " + QByteArray::number(left)));
    }
    QCOMPARE(countLines(log, "Timeout en lectura con servidor"), 6);
    // The first endpoint ended with 1007, the later ones with connection failures.
    QVERIFY(log.contains("Transaction: Codigo de error: 1007 : 0"));
    // Unlike an error sent by a back-end, the first endpoint's own timeout code 1007 is not kept;
    // the later connection failures replace it.
    QCOMPARE(int(engine->getCodigoError()), 1002);
}

// The answer to the first start says that the transaction is in progress, once only. The engine
// must then ask with a status query (7) and not send the start again, so exactly one request of
// each kind is expected. The message in that answer has to reach the window's channel.
void TestTransaction::inProgressReplyWaitsWithoutResending()
{
    QVERIFY(backend->setFault(QJsonObject{{"kind", "in_progress"},
                                          {"transport", "tcp"},
                                          {"server", "127.0.0.1"},
                                          {"command", 1},
                                          {"times", 1},
                                          {"message", "Transaccion en progreso"}}));
    // Created before the operation starts, because a spy records only the signals emitted after it
    // is attached.
    QSignalSpy messages(channel, &MainMenuChannel::signalNewMessage);
    const QByteArray logBefore = logText();
    ScaledClock clock(5);
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 30000));
    QCOMPARE(engine->getCodigoError(), quint16(0));

    const QJsonArray requests = backend->requests();
    QCOMPARE(countRequests(requests, "127.0.0.1", "tcp", 1), 1);
    QCOMPARE(countRequests(requests, "127.0.0.1", "tcp", 7), 1);
    const QByteArray log = logText().mid(logBefore.size());
    QVERIFY(log.contains("El paquete recibido informa que la transaccion esta en progreso."));
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.first().at(0).toString(), QString("Transaccion en progreso"));
}

// `times` is how often the reader fails a relay: 1 leaves the second try untouched, and -1 keeps
// the fault for good.
void TestTransaction::firstCommandTimeoutRetriedOnce_data()
{
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("code");
    QTest::newRow("once: re-detection and success") << 1 << 0;
    QTest::newRow("on every relay: the reader's code") << -1 << 0x9001;
}

// The reader answers the first relay to the card (command 2) with 0x9001. The engine detects the
// card again and repeats the exchange once with the same data. If the second relay fails as well,
// that endpoint is over and the next one gets its own single retry.
void TestTransaction::firstCommandTimeoutRetriedOnce()
{
    QFETCH(int, times);
    QFETCH(int, code);
    Fault fault;
    fault.kind = Fault::Kind::Error;
    fault.command = 2;
    fault.code = 0x9001;
    fault.times = times;
    reader->addFault(fault);
    const QByteArray logBefore = logText();
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 30000));
    QCOMPARE(int(engine->getCodigoError()), code);
    const QByteArray log = logText().mid(logBefore.size());
    const int retries = countLines(log, "Timeout de lumetra en primer comando, reintenta con mismos datos");
    const int redetections = countLines(log, "Transaction: Redetectando tarjeta");
    if (code == 0) {
        QCOMPARE(retries, 1);
        QCOMPARE(redetections, 1);
        // Two detections (command 4): the original one and the one made for the retry.
        QCOMPARE(reader->requestCount(4), 2);
    } else {
        // One retry per endpoint, each endpoint's second 0x9001 ends its attempt.
        QCOMPARE(retries, 4);
        QCOMPARE(redetections, 4);
        // The log writes the code in decimal: 0x9001 is 36865. One line for each of the four
        // endpoints shows that the walk did not stop at the first.
        QCOMPARE(countLines(log, "Transaction: Codigo de error: 36865 : 0"), 4);
    }
}

// A balance query can be cancelled by the user only after it has run for a while. With the
// back-end silent, cancelling at about 3 s is refused and leaves the operation running and not
// marked as cancelled; at about 6.1 s (3000 + 3100 ms) it is accepted and ends with 1008. Real
// time is used here, so the waits are the engine's seconds.
void TestTransaction::cancelWindow()
{
    QVERIFY(backend->setFault(QJsonObject{{"kind", "silent"}}));
    QVERIFY(engine->consultarSaldo(4));
    QTest::qWait(3000);
    QVERIFY(!engine->cancelar());
    QVERIFY(!engine->isCancelada());
    QTest::qWait(3100);
    QVERIFY(engine->cancelar());
    QVERIFY(waitFree(engine, 20000));
    QCOMPARE(engine->getCodigoError(), quint16(1008));
    QVERIFY(logText().contains("Transaction: ****TRANSACCION CANCELADA POR USUARIO*****"));
}

// A top-up has to run longer than a query before it may be cancelled: it still refuses at about
// 7.5 s, when a query already accepts. At scale 5, waiting 1500 ms gives 7.5 engine seconds, and
// 1200 ms more gives 2700 x 5 = 13.5 s.
void TestTransaction::topUpCancelWindowScaled()
{
    QVERIFY(backend->setFault(QJsonObject{{"kind", "silent"}}));
    ScaledClock clock(5);
    QVERIFY(engine->aplicarCarga(4));
    QTest::qWait(1500); // about 7.5 engine seconds
    QVERIFY(!engine->cancelar());
    QTest::qWait(1200); // about 13.5
    QVERIFY(engine->cancelar());
    QVERIFY(waitFree(engine, 20000));
    QCOMPARE(engine->getCodigoError(), quint16(1008));
}

// An abort, unlike a cancel, has no waiting time before it is accepted. It is asked for while the
// engine is in state 5, waiting for a server's answer, and must still close in order: the
// connection dropped, one end packet to the reader, and no further endpoint tried.
void TestTransaction::abortWhileWaitingForBackEnd()
{
    QVERIFY(backend->setFault(QJsonObject{{"kind", "silent"}}));
    const QByteArray logBefore = logText();
    QVERIFY(engine->consultarSaldo(4));
    QTRY_VERIFY_WITH_TIMEOUT(logText().mid(logBefore.size()).contains("Transaction: ESTATE: 5"), 10000);
    // False means that the engine was not yet free when the call returned. The abort is only a
    // request, so the code may be read after waitFree and not before.
    QVERIFY(!engine->abortar());
    QVERIFY(waitFree(engine, 10000));
    QCOMPARE(engine->getCodigoError(), quint16(1008));
    QVERIFY(engine->isCancelada());
    const QByteArray log = logText().mid(logBefore.size());
    QVERIFY(log.contains("MainMenu: *********LLEGA DISCONNECT*************"));
    QCOMPARE(reader->requestCount(3), 1);
    // Only one endpoint was tried.
    QCOMPARE(countLines(log, "Transaction: Codigo de error: "), 1);
    QTRY_VERIFY(!reader->interfaceClaimed());
}

// Pulls the reader out while the engine waits for the back-end. The removal is noticed through
// isProxPresente, and the run must end with 1004 on the first endpoint, as the other servers are
// of no use without a reader. The next init plugs the reader in again.
void TestTransaction::unplugDuringExchange()
{
    QVERIFY(backend->setFault(QJsonObject{{"kind", "silent"}}));
    const QByteArray logBefore = logText();
    QVERIFY(engine->consultarSaldo(4));
    QTRY_VERIFY_WITH_TIMEOUT(logText().mid(logBefore.size()).contains("Transaction: ESTATE: 5"), 10000);
    reader->unplug();
    // The window's reader poll notices the removal.
    QVERIFY(!engine->isProxPresente());
    QVERIFY(waitFree(engine, 10000));
    QCOMPARE(engine->getCodigoError(), quint16(1004));
    QCOMPARE(countLines(logText().mid(logBefore.size()), "Transaction: Codigo de error: "), 1);
    QVERIFY(!reader->interfaceClaimed());
}

// The state the reader reports decides whether the operation goes on. State 1 costs one reset and
// then the query succeeds; 3 ends with 1011 and 2 with 1003, both without a reset.
void TestTransaction::readerStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("resets");
    QTest::newRow("boot loader with application: reset, then the query") << 1 << 0 << 1;
    QTest::newRow("boot loader without application") << 3 << 1011 << 0;
    QTest::newRow("a state the reader never reports") << 2 << 1003 << 0;
}

void TestTransaction::readerStates()
{
    QFETCH(int, state);
    QFETCH(int, code);
    QFETCH(int, resets);
    // The reader's reset counter is not cleared between cases, so only the difference over this
    // run is compared.
    const int resetsBefore = reader->resets();
    reader->setState(quint8(state));
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 30000));
    QCOMPARE(int(engine->getCodigoError()), code);
    QCOMPARE(reader->resets() - resetsBefore, resets);
    if (code != 0) {
        // The reader is looked at before any server, so a bad state must leave the back-end
        // without a single request.
        QCOMPARE(backend->requests().size(), 0);
    }
}

// A start call during a running operation is accepted and waits, but there is room for one: the
// reader check is queued first and then replaced by the reader reset. When the query ends the
// reset runs, which shows as one reset on the reader.
void TestTransaction::queuedOperationRunsAfterTheRunningOne()
{
    const QByteArray logBefore = logText();
    QVERIFY(engine->consultarSaldo(4));
    QTRY_VERIFY_WITH_TIMEOUT(logText().mid(logBefore.size()).contains("Transaction: ESTATE: 2"), 10000);
    // Two starters while it runs: only the second stays queued.
    QVERIFY(engine->verificarProx());
    QVERIFY(engine->resetearProx());
    const int resetsBefore = reader->resets();
    QVERIFY(waitFree(engine, 30000));
    QCOMPARE(reader->resets() - resetsBefore, 1);
    // The query is no longer the current operation, since the queued reset took its place. The
    // requests checked below show that the query had still reached the back-end before that.
    QVERIFY(!engine->isConsultaSaldo());
    QCOMPARE(backend->requests().size() > 0, true);
}

void TestTransaction::abortDropsTheQueuedOperation_data()
{
    QTest::addColumn<bool>("userCancel");
    QTest::newRow("back button (abort)") << false;
    QTest::newRow("user cancel") << true;
}

// Stopping the running query must also discard the top-up waiting behind it; otherwise the card
// would be loaded after the user had left. Only the first socket is silent, so a top-up started by
// mistake could succeed on another endpoint and would show in the card, the history or the
// requests.
void TestTransaction::abortDropsTheQueuedOperation()
{
    QFETCH(bool, userCancel);
    QVERIFY(backend->setFault(QJsonObject{{"kind", "silent"}, {"transport", "tcp"}, {"server", "127.0.0.1"}}));
    const int rowsBefore = Sqlite().getHistorial().size();
    const QByteArray logBefore = logText();
    ScaledClock clock(10);
    QVERIFY(engine->consultarSaldo(4));
    QTRY_VERIFY_WITH_TIMEOUT(logText().mid(logBefore.size()).contains("Transaction: ESTATE: 5"), 10000);
    QVERIFY(engine->aplicarCarga(4)); // queued behind the running query
    if (userCancel) {
        // Repeats the call until the cancel window opens, which at scale 10 takes well under a
        // second of real time for a query. The macro may evaluate its expression again after it
        // came true, so cancelar must keep giving true once it was accepted.
        QTRY_VERIFY_WITH_TIMEOUT(engine->cancelar(), 10000);
    } else {
        QVERIFY(!engine->abortar());
    }
    QVERIFY(waitFree(engine, 60000));

    QCOMPARE(engine->getCodigoError(), quint16(1008));
    QVERIFY(engine->isCancelada());
    // Still the query: the queued top-up never became the current operation.
    QVERIFY(engine->isConsultaSaldo());
    // The top-up never started: no server saw it, nothing was loaded or written.
    for (const QJsonValue& v : backend->requests()) {
        const QJsonObject r = v.toObject();
        if (r.value("command").toInt() == 1) {
            QCOMPARE(r.value("operation").toInt(), 1);
        }
    }
    // Both pending loads are still there, T-1 and T-2; a top-up that ran would have left one.
    QCOMPARE(backend->card(kUid).value("pending").toArray().size(), 2);
    QCOMPARE(Sqlite().getHistorial().size(), rowsBefore);
    // One card detection, the query's own. A second would mean that the queued operation had got
    // as far as the card.
    QCOMPARE(reader->requestCount(4), 1);
}

void TestTransaction::unsupportedOperationEndsAtOnce()
{
    // A fresh engine has no operation yet; starting "the current one" asks for operation 0.
    TestChannel other;
    // Made by a channel of its own, so the shared engine and the operation it remembers are not
    // disturbed. It is deleted below while that channel still exists.
    Transaction* fresh = other.createTransaction();
    // The start itself is accepted; the refusal comes from the run as code 1009, before the reader
    // or a server is asked anything.
    QVERIFY(fresh->iniciar());
    QVERIFY(waitFree(fresh, 5000));
    QCOMPARE(fresh->getCodigoError(), quint16(1009));
    QCOMPARE(reader->requests().size(), size_t(0));
    QCOMPARE(backend->requests().size(), 0);
    delete fresh;
}

// The three flags tell which operation is current. A reader reset has none of its own, so its row
// expects all of them false.
void TestTransaction::operationTests_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("consulta");
    QTest::addColumn<bool>("carga");
    QTest::addColumn<bool>("verificar");
    QTest::newRow("balance query") << 1 << true << false << false;
    QTest::newRow("top-up") << 2 << false << true << false;
    QTest::newRow("reader check") << 3 << false << false << true;
    QTest::newRow("reader reset") << 4 << false << false << false;
}

void TestTransaction::operationTests()
{
    QFETCH(int, operation);
    QFETCH(bool, consulta);
    QFETCH(bool, carga);
    QFETCH(bool, verificar);
    switch (operation) {
    case 1:
        QVERIFY(engine->consultarSaldo(4));
        break;
    case 2:
        QVERIFY(engine->aplicarCarga(4));
        break;
    case 3:
        QVERIFY(engine->verificarProx());
        break;
    default:
        QVERIFY(engine->resetearProx());
    }
    // The flags are read after the end on purpose: they must go on describing the finished
    // operation, because callers ask for results only then.
    QVERIFY(waitFree(engine, 30000));
    QCOMPARE(engine->isConsultaSaldo(), consulta);
    QCOMPARE(engine->isAplicarCarga(), carga);
    QCOMPARE(engine->isVerificarProx(), verificar);
}

void TestTransaction::complementOfAByte_data()
{
    QTest::addColumn<int>("valor");
    QTest::addColumn<int>("complemento");
    QTest::newRow("0x00") << 0x00 << 0xFF;
    QTest::newRow("0x5A") << 0x5A << 0xA5;
    QTest::newRow("0xFF") << 0xFF << 0x00;
}

// Every bit is inverted, so value and complement add up to 0xFF: 0x5A is 0101 1010 and becomes
// 1010 0101, 0xA5. The result has to stay within one byte, since a plain ~ on an int would give a
// negative number here.
void TestTransaction::complementOfAByte()
{
    QFETCH(int, valor);
    QFETCH(int, complemento);
    QCOMPARE(int(Transaction::complemento(quint8(valor))), complemento);
}

// Calls the engine's write-then-read on a thread of its own, as its worker would, until it gives true or
// `intentos` calls were made; this thread runs the channel's slots meanwhile.
bool TestTransaction::enviarYLeerHastaTrue(QByteArray& peticion, QByteArray& acumulado, int intentos, int& llamadas)
{
    // Of the variables both threads use, this is the only one read while the worker runs, so it
    // has to be atomic. `resultado` and `llamadas` belong to the worker until join() and are read
    // after it.
    std::atomic<bool> listo{false};
    bool resultado = false;
    llamadas = 0;
    std::thread worker([&] {
        while (!resultado && llamadas < intentos) {
            resultado = engine->enviarYLeerServer(peticion, acumulado, true);
            ++llamadas;
        }
        listo = true;
    });
    // Joining straight away would block this thread, and the channel's slots that the worker's
    // calls depend on could not run. qWait keeps the event loop going, and the flag tells when the
    // worker has left its loop.
    while (!listo) {
        QTest::qWait(5);
    }
    worker.join();
    return resultado;
}

void TestTransaction::writeThenReadServer()
{
    // A status query of terminal 42, which the back-end answers as idle.
    const QByteArray consulta = KiroTest::sealFrame(KiroTest::hexBytes("01 06 07 01 0000002a 0000"));
    // The reply must match the back-end's text exactly, as the whole frame is compared below. The
    // field 0018 is 24, the length of that text, and the 001a before it is 26, the same plus the
    // two bytes of that field; a changed text needs both adapted.
    const QByteArray respuesta =
        KiroTest::sealFrame(KiroTest::hexBytes("01 06 07 0000 01 0000002a 001a 0018") + "sin transaccion en curso");
    channel->connectToHost("127.0.0.1", 19000, false);
    // 3 is QAbstractSocket::ConnectedState. The wait is needed because connecting only begins with
    // the call above.
    QTRY_COMPARE(channel->getSocketState(), 3);
    const QByteArray logBefore = logText();

    // The first call hands the request over; the calls after it, with the emptied request, poll for the
    // end of the write and then read, until the whole reply is there. It is sent once.
    QByteArray peticion = consulta;
    QByteArray acumulado;
    int llamadas = 0;
    QVERIFY(enviarYLeerHastaTrue(peticion, acumulado, 500, llamadas));
    // The request buffer is emptied once it has been handed over. That is how later calls know
    // there is nothing left to send, and why the back-end sees a single status query although the
    // function was called repeatedly.
    QVERIFY(peticion.isEmpty());
    QCOMPARE(acumulado.toHex(), respuesta.toHex());
    QCOMPARE(countRequests(backend->requests(), "127.0.0.1", "tcp", 7), 1);
    QVERIFY(logText().mid(logBefore.size()).contains("Transaction: Server Rx:  "));

    // A reply waits in the channel when the connection goes: the write fails and the reply is not read.
    channel->write(consulta, 42, true);
    // Waits until the complete reply lies unread in the channel. Only then does the disconnect
    // test what it should: data is there, but the connection is not.
    QTRY_COMPARE(channel->bytesAvailable(), qint64(respuesta.size()));
    channel->disconnectFromHost();
    QTRY_VERIFY(channel->getSocketState() != 3);
    const QByteArray logMedio = logText();
    QByteArray otra;
    // A single call is enough, as the lost connection has to be noticed at once.
    QVERIFY(!enviarYLeerHastaTrue(peticion, otra, 1, llamadas));
    QCOMPARE(engine->getCodigoError(), quint16(ERR_CONEXION_CORTADA));
    QVERIFY(otra.isEmpty());
    // The count is unchanged, so the waiting reply was neither read nor thrown away by the failed
    // call.
    QCOMPARE(channel->bytesAvailable(), qint64(respuesta.size()));
    const QByteArray log = logText().mid(logMedio.size());
    QVERIFY(log.contains("**** ERROR Transaction: Se corto la conexion con el servidor"));
    QVERIFY(!log.contains("Server Rx"));
}

// All four endpoints are visited: socket 1 fails at once, web service 1 is given up after a start
// and five status queries, socket 2 is given up in the same way, and web service 2 answers.
// Replies of the second endpoint arrive while a later one is being served and must not be taken
// for that one's data.
void TestTransaction::staleWebServiceRepliesReachNoOtherExchange()
{
    // Server 1: socket refused, web service slow (its replies come long after
    // the engine gave up on it). Server 2: socket silent, web service fine.
    QVERIFY(backend->setFault(QJsonObject{{"kind", "refuse"}, {"transport", "tcp"}, {"server", "127.0.0.1"}}));
    QVERIFY(backend->setFault(
        QJsonObject{{"kind", "delay"}, {"transport", "http"}, {"server", "127.0.0.1"}, {"seconds", 5}}));
    QVERIFY(backend->setFault(QJsonObject{{"kind", "silent"}, {"transport", "tcp"}, {"server", "127.0.0.2"}}));
    ScaledClock clock(10);
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 60000));
    // Every late reply of server 1 has come by now.
    QTest::qWait(500);

    QCOMPARE(engine->getCodigoError(), quint16(0));
    qint32 saldo = 0;
    QByteArray mensaje, numero;
    QVERIFY(engine->getResultadoConsultaSaldo(saldo, mensaje, numero));
    QCOMPARE(saldo, 1500);
    const QJsonArray requests = backend->requests();
    QCOMPARE(countRequests(requests, "127.0.0.1", "http", 1), 1);
    QCOMPARE(countRequests(requests, "127.0.0.1", "http", 7), 5);
    // Server 2's socket saw its own start and status queries, and no card answer.
    QCOMPARE(countRequests(requests, "127.0.0.2", "tcp", 1), 1);
    // A late reply of server 1 taken for server 2's would have been relayed to the card, and the
    // card's answer would show up here as command 2.
    QCOMPARE(countRequests(requests, "127.0.0.2", "tcp", 2), 0);
    QCOMPARE(countRequests(requests, "127.0.0.2", "tcp", 7), 5);
    QCOMPARE(countRequests(requests, "127.0.0.2", "http", 2), 1);
    // The card relayed the one exchange of server 2's web service, nothing else.
    QCOMPARE(reader->requestCount(2), 1);
}

// `parameter` depends on the kind of fault: the position of the cut for a split answer, the
// reader's code for an error. Kind -1 plants no fault and leaves only the delay of the status
// answer. `log` is a line the run must write; when it is empty nothing is searched for.
void TestTransaction::readerFaults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<int>("statusDelay");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("log");

    const int split = int(Fault::Kind::Split);
    const int error = int(Fault::Kind::Error);
    QTest::newRow("detection answer over two reports")
        << split << 4 << 1 << 20 << 0 << 0 << QByteArray("Transaction: RX:  ");
    QTest::newRow("first report of 2 bytes waits for more") << split << 4 << 1 << 2 << 0 << 0 << QByteArray();
    // The detection goes on gathering after the unreadable start and takes the whole frame.
    QTest::newRow("first report of the detection shorter than a header")
        << split << 4 << 1 << 5 << 0 << 0 << QByteArray("**** ERROR Transaction:  De lectura con puerto serie");
    // Unlike the detection, the status query does not recover from a broken start when every
    // answer is cut, so the run ends with 1003 before any server is asked.
    QTest::newRow("every status answer starts shorter than a header")
        << split << 5 << -1 << 5 << 0 << 1003 << QByteArray("**** ERROR Transaction:  De lectura con puerto serie");
    // The status answer comes 300 ms late, when the engine is already waiting for the detection.
    // An answer to command 5 is not accepted for command 4: it is dropped, and the wait goes on
    // until the right one arrives.
    QTest::newRow("late status answer with the wrong command dropped")
        << -1 << 0 << 0 << 0 << 300 << 0 << QByteArray("COMANDO RECIBIDO: 5 , COMANDO ESPERADO: 4 . Dropea paquete");
    // The same code leads to a retry when it answers a relay, but here no data has been exchanged
    // yet that could be repeated. The first endpoint ends with 1013; the fault is then used up,
    // and the query succeeds on the next one.
    QTest::newRow("0x9001 in the detection answer: nothing to relay again")
        << error << 4 << 1 << 0x9001 << 0 << 0 << QByteArray("Transaction: Codigo de error: 1013 : 0");
}

void TestTransaction::readerFaults()
{
    QFETCH(int, kind);
    QFETCH(int, command);
    QFETCH(int, times);
    QFETCH(int, parameter);
    QFETCH(int, statusDelay);
    QFETCH(int, code);
    QFETCH(QByteArray, log);
    if (kind >= 0) {
        Fault fault;
        fault.kind = Fault::Kind(kind);
        fault.command = command;
        fault.times = times;
        // A split answer is sent in two parts 300 ms apart, so the engine really sees an
        // incomplete one in between.
        if (fault.kind == Fault::Kind::Split) {
            fault.splitAt = parameter;
            fault.splitDelayMs = 300;
        } else {
            fault.code = quint16(parameter);
        }
        reader->addFault(fault);
    }
    if (statusDelay > 0) {
        // Only the status delay differs from the defaults; init puts the default timings back for
        // the next row.
        simreader::Timings slow;
        slow.status = statusDelay;
        reader->setTimings(slow);
    }
    const QByteArray logBefore = logText();
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 30000));
    QCOMPARE(int(engine->getCodigoError()), code);
    const QByteArray text = logText().mid(logBefore.size());
    if (!log.isEmpty()) {
        QVERIFY2(text.contains(log), log.constData());
    }
    if (code == 0) {
        qint32 saldo = 0;
        QByteArray mensaje, numero;
        QVERIFY(engine->getResultadoConsultaSaldo(saldo, mensaje, numero));
        QCOMPARE(saldo, 1500);
    } else {
        // A reader that cannot be read stops the walk: no server is asked.
        QCOMPARE(backend->requests().size(), 0);
        // Pieces of answers nobody read are still queued in the reader: off and on the bus clears them.
        reader->unplug();
        QVERIFY(reader->plug());
    }
}

// `firstCode` is the code logged for the first endpoint, not the final one. Cut in two, the 41
// bytes arrive as 21 and 20, and the engine waits for the rest. Cut in four, the first piece has
// 11 bytes, too few to interpret, and the endpoint ends with 1007.
void TestTransaction::backEndFaults_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("firstCode");
    QTest::addColumn<QByteArray>("log");

    // The first reply of a balance query is a 41-byte data command.
    QTest::newRow("reply in two pieces") << QJsonObject{{"kind", "chunks"}, {"count", 2}} << 0
                                         << QByteArray(
                                                "==== WARNING Transaction: Los datos leidos, no estan completos. "
                                                "Total esperado: 41 Total leido: 21");
    QTest::newRow("first piece shorter than a header")
        << QJsonObject{{"kind", "chunks"}, {"count", 4}} << 1007
        << QByteArray("**** ERROR Transaction: Intepretando datos de paquete. Total bytes leidos:11");
    QTest::newRow("connection cut in the middle of the reply")
        << QJsonObject{{"kind", "close_mid_frame"}} << 1005
        << QByteArray("**** ERROR Transaction: Se corto la conexion con el servidor");
}

void TestTransaction::backEndFaults()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, firstCode);
    QFETCH(QByteArray, log);
    // Completes the row's fault so that it hits one reply only: the answer to the first start on
    // the first server's socket. The web service of the same server is left untouched and can
    // answer after a failure.
    fault["transport"] = "tcp";
    fault["server"] = "127.0.0.1";
    fault["command"] = 1;
    fault["times"] = 1;
    QVERIFY(backend->setFault(fault));
    const QByteArray logBefore = logText();
    ScaledClock clock(10);
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 30000));

    // A failed first endpoint falls over to its web service, which answers.
    QCOMPARE(engine->getCodigoError(), quint16(0));
    const QByteArray text = logText().mid(logBefore.size());
    QVERIFY2(text.contains(log), log.constData());
    QVERIFY(text.contains("Transaction: Codigo de error: " + QByteArray::number(firstCode) + " : 0"));
    // One line if the first endpoint recovers by itself, two if the web service had to take over.
    QCOMPARE(countLines(text, "Transaction: Codigo de error: "), firstCode == 0 ? 1 : 2);
}

// The first endpoint must end with 1006 when its frame stays in the window's queue too long, and
// the query must still succeed on the next one. At scale 10 the 1200 ms stall lasts 12 engine
// seconds, well over the limit of 5.
void TestTransaction::writeNotHandedOverInTime()
{
    // The window's thread is held up right after the socket connects (as by a
    // blocking name lookup), so the frame is not handed over within 5 s.
    bool stalled = false;
    // Context object for the connection below. It is destroyed before `stalled`, which takes the
    // connection down with it, so the lambda cannot run later on a variable that no longer exists.
    QObject hook;
    connect(&channel->backEndSocket(), &QTcpSocket::connected, &hook, [&stalled] {
        // Holds up the first connection only; a second stall would spoil the endpoint that has to
        // succeed.
        if (!stalled) {
            stalled = true;
            QThread::msleep(1200);
        }
    });
    const QByteArray logBefore = logText();
    ScaledClock clock(10);
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 30000));
    QVERIFY(stalled);
    QCOMPARE(engine->getCodigoError(), quint16(0));
    const QByteArray text = logText().mid(logBefore.size());
    QVERIFY(text.contains("Transaction: Timeout en escritura con servidor"));
    QVERIFY(text.contains("Transaction: Codigo de error: 1006 : 0"));
}

void TestTransaction::resultOfAnotherOperationIsRefused()
{
    // A back-end that answers a top-up's start with a balance result. The
    // simulated back-end gives up its first socket listener to this one and
    // refuses everywhere else.
    QVERIFY(backend->setFault("refuse", "tcp"));
    QVERIFY(backend->setFault("refuse", "http"));
    QTcpServer odd;
    // Works only because the back-end has given up this address and port; while it was still
    // listening there, listen() would fail.
    QVERIFY(odd.listen(QHostAddress("127.0.0.1"), 19000));
    const QByteArray balanceResult =
        KiroTest::sealFrame(KiroTest::hexBytes("01 06 03 0000 01 00a1b2c3 0025 0000000000000777 04112233445566"
                                               "01 00000000 00000000 0000 0004 000004d2 3939393900"));
    QByteArray received;
    connect(&odd, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* s = odd.nextPendingConnection();
        // The socket is its own context, so the handler ends with it. Data may arrive in pieces,
        // which is why the bytes are gathered and the answer is sent only once 14 are there.
        connect(s, &QTcpSocket::readyRead, s, [&, s] {
            received += s->readAll();
            if (received.size() >= 14) {
                s->write(balanceResult);
            }
        });
    });
    const int rowsBefore = Sqlite().getHistorial().size();
    const QByteArray logBefore = logText();
    ScaledClock clock(8);
    QVERIFY(engine->aplicarCarga(4));
    QVERIFY(waitFree(engine, 60000));

    QVERIFY(!received.isEmpty());
    QCOMPARE(int(quint8(received.at(2))), 1); // the start of a transaction reached it
    const QByteArray log = logText().mid(logBefore.size());
    QVERIFY(log.contains("Transaction: Codigo de error: 1001 : 0"));
    QVERIFY(log.contains("**** ERROR Transaction: Codigo de operacion no implementado"));
    // The refused result's code 1001 is kept although the three endpoints after it refuse the
    // connection, as with an error sent by a back-end.
    QCOMPARE(int(engine->getCodigoError()), 1001);
    qint32 actual = 0, anterior = 0, pendiente = 0;
    quint32 cargado = 0;
    QByteArray mensaje;
    Uid uid;
    // No top-up result may be offered and no history row written, or a balance answer would pass
    // for a completed load.
    QVERIFY(!engine->getResultadoAplicarCarga(actual, anterior, cargado, pendiente, mensaje, uid));
    QCOMPARE(Sqlite().getHistorial().size(), rowsBefore);
}

// The proxy accepts one password. The last row gives it another, so each endpoint fails at the
// proxy and the walk ends with 1002.
void TestTransaction::throughTheUsersProxy_data()
{
    QTest::addColumn<bool>("webService");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::newRow("socket through the proxy") << false << "proxy-secret-1" << 0;
    QTest::newRow("web service through the proxy") << true << "proxy-secret-1" << 0;
    QTest::newRow("web service, proxy refuses the credentials") << true << "not-the-secret-2" << 1002;
}

void TestTransaction::throughTheUsersProxy()
{
    QFETCH(bool, webService);
    QFETCH(QString, password);
    QFETCH(int, code);
    KiroTest::TinyProxy proxy;
    QVERIFY2(proxy.start("kiro", "proxy-secret-1"), qPrintable(proxy.lastError()));
    setProxy(true, proxy.address(), proxy.port(), "kiro", password);
    // The sockets are tried first, so they have to be refused for the query to reach the web
    // service.
    if (webService) {
        QVERIFY(backend->setFault("refuse", "tcp"));
    }
    if (code != 0) {
        QVERIFY(backend->setFault("refuse", "tcp"));
    }
    // Real time for the rows that succeed; only the row that fails on every endpoint is sped up,
    // as it has to sit through the retries.
    ScaledClock clock(code != 0 ? 8 : 1);
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 60000));
    // Comes before the checks, because a failed check returns at once and would skip it.
    setProxy(false);
    QCOMPARE(int(engine->getCodigoError()), code);
    if (code == 0) {
        qint32 saldo = 0;
        QByteArray mensaje, numero;
        QVERIFY(engine->getResultadoConsultaSaldo(saldo, mensaje, numero));
        QCOMPARE(saldo, 1500);
        const QJsonArray requests = backend->requests();
        QVERIFY(countRequests(requests, QString(), webService ? "http" : "tcp", 1) == 1);
        // The proxy's own log proves the way taken: a raw socket needs a CONNECT tunnel, while the
        // web service's POST is passed on as a request.
        QVERIFY(proxy.log().contains(webService ? "POST" : "CONNECT"));
    } else {
        // The proxy's refusal is a failed request; a web-service endpoint behind a
        // proxy gets its second connection try.
        QVERIFY(logText().contains("Timeout conectando con webServices, es el primer intento, reintenta con el mismo"));
        // Nothing reached the back-end's web service: the requests ended at the proxy.
        QCOMPARE(countRequests(backend->requests(), QString(), "http", -1), 0);
    }
}

// Depends on the cases before it, above all those with a proxy, to have used the passwords and
// written logs. Run on its own, it has little to search.
void TestTransaction::noPasswordInAnyLog()
{
    // Every log this suite wrote: the application log and the update library's.
    QByteArray all = logText();
    QDirIterator it(QDir::homePath() + "/KIRO", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // Reads only the .txt files below the home's KIRO folder, subfolders included. A log read
        // twice does no harm, as the checks only ask whether a text occurs.
        if (f.fileName().endsWith(".txt") && f.open(QIODevice::ReadOnly)) {
            all += f.readAll();
        }
    }
    // The checks that follow pass on an empty text, so there must be a real amount of log first.
    QVERIFY(all.size() > 1000);
    QVERIFY(!all.contains("proxy-secret-1"));
    QVERIFY(!all.contains("not-the-secret-2"));
    QVERIFY(!all.contains(InstallationSettings::webServicePassword));
    QVERIFY(!all.contains(QByteArray("virtual:") + InstallationSettings::webServicePassword));
    // HTTP basic authentication sends user and password joined by a colon in base64. A logged
    // header would reveal the password without containing it in plain text, so the encoded form is
    // searched for too.
    const QByteArray basic = (QByteArray("virtual:") + InstallationSettings::webServicePassword).toBase64();
    QVERIFY(!all.contains(basic));
}

// Supplies main() and runs the slots of the class. The include after it has to stay, because a
// class with Q_OBJECT defined in a .cpp file needs its generated moc code compiled into the same
// file.
QTEST_MAIN(TestTransaction)
#include "tst_transaction.moc"
