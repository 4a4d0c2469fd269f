// Starters and getters against a running worker: no queued operation is lost,
// the engine never sticks at "running", and (built with ThreadSanitizer) the
// threads share nothing unguarded.

#include "EngineRig.h"

#include <QtTest>

#include <atomic>
#include <random>
#include <thread>

using namespace EngineRig;
using simreader::SimBus;
using simreader::SimReader;

// Two stress tests share one engine, built once on a simulated bus, reader and backend. While the
// test thread starts card operations, a second thread calls the engine's getters in a tight loop.
// Each test launches that thread first, waits for the engine to become free after its operations,
// and joins the thread at the end. The getter thread uses the engine pointer directly, so it has
// to be joined before the engine is deleted.
class TestTransactionStress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void lastAcceptedOperationAlwaysRuns();
    void gettersDuringCardOperations();

private:
    void startGetterThread();
    void stopGetterThread();

    SimBus* bus = nullptr;
    SimReader* reader = nullptr;
    KiroTest::SimBackend* backend = nullptr;
    TestChannel* channel = nullptr;
    Transaction* engine = nullptr;
    // Written by the test thread and read by the getter thread, hence atomic.
    std::atomic<bool> stop{false};
    // Counts complete passes over the getters and is not reset between tests.
    std::atomic<long> reads{0};
    std::thread getters;
};

void TestTransactionStress::initTestCase()
{
    KIRO_REQUIRE_NETNS();
    prepareHome();
    bus = new SimBus;
    reader = new SimReader(*bus);
    simreader::Timings fast;
    fast.status = 1;
    fast.detect = 2;
    fast.relay = 1;
    fast.end = 1;
    reader->setTimings(fast);
    reader->placeCard(uidBytes(kUid));
    backend = new KiroTest::SimBackend;
    QVERIFY2(backend->start(KiroTest::SimBackend::Options::forInstallation(defaultScenario())),
             qPrintable(backend->lastError()));
    channel = new TestChannel;
    engine = channel->createTransaction();
}

void TestTransactionStress::cleanupTestCase()
{
    stopGetterThread();
    // Still null if set-up stopped early, for example because the backend did not start; the
    // deletes below accept null too.
    if (engine) {
        waitFree(engine, 30000);
    }
    // Reverse order of creation: the engine came from the channel, and the reader was built on the
    // bus.
    delete engine;
    delete channel;
    delete backend;
    delete reader;
    delete bus;
}

void TestTransactionStress::startGetterThread()
{
    // Must be cleared before the launch, because the previous stop left it true and the new loop
    // would end at once.
    stop = false;
    getters = std::thread([this] {
        while (!stop) {
            qint32 saldo = 0, a = 0, b = 0, d = 0;
            quint32 c = 0;
            QByteArray mensaje, numero;
            Uid uid;
            QString t1, t2;
            quint8 boot = 0, valid = 0;
            engine->isLibre();
            engine->getCodigoError();
            engine->getCodigoErrorExpandido();
            engine->getMensajeError();
            engine->getResultadoConsultaSaldo(saldo, mensaje, numero);
            engine->getResultadoAplicarCarga(a, b, c, d, mensaje, uid);
            engine->getEstadoProx(t1, t2, boot, valid);
            engine->getFirmwareInfo();
            engine->isSinTarjetaNueva();
            engine->isDeteccionFinalizada();
            engine->isTarjetaValida();
            engine->isCancelada();
            engine->isConsultaSaldo();
            engine->isBloqueado();
            ++reads;
        }
    });
}

void TestTransactionStress::stopGetterThread()
{
    stop = true;
    // False when no thread was started or it was already joined, so a repeated call does nothing
    // more.
    if (getters.joinable()) {
        getters.join();
    }
}

void TestTransactionStress::lastAcceptedOperationAlwaysRuns()
{
    startGetterThread();
    // The fixed seed repeats the same pauses in every run, though thread scheduling still varies.
    // They reach 12000 microseconds, or 12 ms.
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> pause(0, 12000);
    for (int i = 0; i < 200; ++i) {
        QVERIFY(engine->verificarProx());
        if (i % 2 == 0) {
            // The second request lands anywhere in the first run.
            QThread::usleep(static_cast<unsigned long>(pause(random)));
        } else {
            // Or right when the run reports finished, while its thread is still leaving.
            while (!engine->isLibre()) {
            }
        }
        // Sampled just before the second request: if it reads 7 here, it must read at least 8 once
        // the engine is free.
        const int before = reader->requestCount(5);
        QVERIFY(engine->verificarProx());
        QVERIFY2(waitFree(engine, 5000), qPrintable(QString("stuck at running after %1 rounds").arg(i)));
        QVERIFY2(reader->requestCount(5) > before, qPrintable(QString("operation lost in round %1").arg(i)));
    }
    stopGetterThread();
    QVERIFY(reads > 0);
}

void TestTransactionStress::gettersDuringCardOperations()
{
    startGetterThread();
    for (int i = 0; i < 6; ++i) {
        QVERIFY(engine->consultarSaldo(4));
        // Rounds 1, 3 and 5 are disturbed; rounds 0, 2 and 4 run with only the getters alongside.
        if (i % 2 == 1) {
            // Requests and cancellations against the running operation.
            engine->repetirOperacion(4);
            engine->cancelar();
        }
        QVERIFY(waitFree(engine, 30000));
        engine->setCodigoError(0);
    }
    // Round 5 was cancelled, so a code of 0 here shows that an undisturbed operation still
    // succeeds afterwards.
    QVERIFY(engine->consultarSaldo(4));
    QVERIFY(waitFree(engine, 30000));
    QCOMPARE(engine->getCodigoError(), quint16(0));
    stopGetterThread();
}

QTEST_MAIN(TestTransactionStress)
#include "tst_transaction_stress.moc"
