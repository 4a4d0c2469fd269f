// The updater thread object's hand-over rules: what starts the thread, what
// makes it rebuild its update core, what is ignored, and how it is stopped.

#include "updater/app/CUpdaterImplementation.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

class TestCUpdaterImplementation : public QObject
{
    Q_OBJECT

private slots:
    void terminalZeroNeverStarts();
    void firstHandOverStartsWithItsValues();
    void reconfiguration_data();
    void reconfiguration();
    void explicitRestartRebuildsWithStoredValues();
    void concurrentRequestsAreNeverLost();
    void notDownloadingWithoutTransfer();
    void stopEndsTheLoopForGood();
    void stopBeforeStartKeepsItFromStarting();
    void stopRacingTheFirstHandOver();
};

void TestCUpdaterImplementation::terminalZeroNeverStarts()
{
    auto* updater = new CUpdaterImplementation(nullptr, nullptr);
    updater->startOrReconfigure(0, 0x010203, 1, 2);
    QTest::qWait(50);
    QVERIFY(!updater->isStarted());
    QCOMPARE(updater->getBuildCount(), 0u);
    // Running: still no effect.
    updater->startOrReconfigure(7, 0x010203, 1, 2);
    QTRY_COMPARE(updater->getBuildCount(), 1u);
    updater->startOrReconfigure(0, 0x040506, 3, 4);
    QTest::qWait(100);
    QCOMPARE(updater->getBuildCount(), 1u);
    QCOMPARE(updater->getBuiltIdTerminal(), 7u);
}

void TestCUpdaterImplementation::firstHandOverStartsWithItsValues()
{
    auto* updater = new CUpdaterImplementation(nullptr, nullptr);
    QVERIFY(!updater->isStarted());
    updater->startOrReconfigure(0xA1B2C3, 0x010203, 1, 2);
    QTRY_VERIFY(updater->isStarted());
    QTRY_COMPARE(updater->getBuildCount(), 1u);
    QCOMPARE(updater->getBuiltIdTerminal(), 0xA1B2C3u);
    QCOMPARE(updater->getBuiltFirmwareVersion(), 0x010203u);
    QCOMPARE(updater->getBuiltHwMinor(), quint8(1));
    QCOMPARE(updater->getBuiltHwMajor(), quint8(2));
    // The thread idles on: no rebuild without a request.
    QTest::qWait(100);
    QCOMPARE(updater->getBuildCount(), 1u);
}

void TestCUpdaterImplementation::reconfiguration_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<quint32>("version");
    QTest::addColumn<quint8>("minor");
    QTest::addColumn<quint8>("major");
    QTest::addColumn<bool>("rebuilds");
    QTest::newRow("same terminal and version, other hardware bytes") << 5u << 0x010203u << quint8(9) << quint8(9)
                                                                       << false;
    QTest::newRow("new firmware version") << 5u << 0x010204u << quint8(3) << quint8(4) << true;
    QTest::newRow("new terminal") << 6u << 0x010203u << quint8(1) << quint8(2) << true;
    QTest::newRow("firmware needed") << 5u << 1u << quint8(1) << quint8(2) << true;
}

void TestCUpdaterImplementation::reconfiguration()
{
    QFETCH(quint32, id);
    QFETCH(quint32, version);
    QFETCH(quint8, minor);
    QFETCH(quint8, major);
    QFETCH(bool, rebuilds);

    auto* updater = new CUpdaterImplementation(nullptr, nullptr);
    updater->startOrReconfigure(5, 0x010203, 1, 2);
    QTRY_COMPARE(updater->getBuildCount(), 1u);
    updater->incrementCounter();
    updater->incrementCounter();

    updater->startOrReconfigure(id, version, minor, major);
    if (rebuilds) {
        QTRY_COMPARE(updater->getBuildCount(), 2u);
        QCOMPARE(updater->getBuiltIdTerminal(), id);
        QCOMPARE(updater->getBuiltFirmwareVersion(), version);
        QCOMPARE(updater->getBuiltHwMinor(), minor);
        QCOMPARE(updater->getBuiltHwMajor(), major);
        QCOMPARE(updater->getCounter(), 0);
    } else {
        QTest::qWait(100);
        QCOMPARE(updater->getBuildCount(), 1u);
        QCOMPARE(updater->getBuiltHwMinor(), quint8(1));
        QCOMPARE(updater->getCounter(), 2);
    }
}

void TestCUpdaterImplementation::explicitRestartRebuildsWithStoredValues()
{
    auto* updater = new CUpdaterImplementation(nullptr, nullptr);
    updater->startOrReconfigure(9, 1, 0, 3);
    QTRY_COMPARE(updater->getBuildCount(), 1u);
    updater->requestRestart();
    QTRY_COMPARE(updater->getBuildCount(), 2u);
    QCOMPARE(updater->getBuiltIdTerminal(), 9u);
    QCOMPARE(updater->getBuiltFirmwareVersion(), 1u);
}

void TestCUpdaterImplementation::concurrentRequestsAreNeverLost()
{
    // Many threads hand over new versions while the loop rebuilds: the last
    // build always carries the last values stored.
    auto* updater = new CUpdaterImplementation(nullptr, nullptr);
    updater->startOrReconfigure(1, 100, 0, 0);
    QTRY_COMPARE(updater->getBuildCount(), 1u);
    std::atomic<quint32> next{101};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                updater->startOrReconfigure(1, next.fetch_add(1), 0, 0);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    updater->startOrReconfigure(1, 5000, 7, 8);
    QTRY_COMPARE(updater->getBuiltFirmwareVersion(), 5000u);
    QCOMPARE(updater->getBuiltHwMinor(), quint8(7));
    QCOMPARE(updater->getBuiltHwMajor(), quint8(8));
}

void TestCUpdaterImplementation::notDownloadingWithoutTransfer()
{
    auto* updater = new CUpdaterImplementation(nullptr, nullptr);
    QVERIFY(!updater->isAppUpdateDownloading());
    updater->startOrReconfigure(3, 3, 3, 3);
    QTRY_VERIFY(updater->isStarted());
    QVERIFY(!updater->isAppUpdateDownloading());
}

void TestCUpdaterImplementation::stopEndsTheLoopForGood()
{
    auto* updater = new CUpdaterImplementation(nullptr, nullptr);
    updater->startOrReconfigure(4, 0x010203, 1, 2);
    QTRY_COMPARE(updater->getBuildCount(), 1u);
    QVERIFY(updater->isStarted());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(updater->stop(2000));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!updater->isStarted());
    // Nothing handed over afterwards brings it back, and a second stop only waits.
    updater->startOrReconfigure(4, 0x010204, 1, 2);
    updater->startOrReconfigure(5, 0x010203, 1, 2);
    updater->requestRestart();
    QTest::qWait(100);
    QVERIFY(!updater->isStarted());
    QCOMPARE(updater->getBuildCount(), 1u);
    QCOMPARE(updater->getBuiltIdTerminal(), 4u);
    QVERIFY(updater->stop(0));
}

void TestCUpdaterImplementation::stopBeforeStartKeepsItFromStarting()
{
    auto* updater = new CUpdaterImplementation(nullptr, nullptr);
    QVERIFY(updater->stop(0));
    QVERIFY(updater->stop(100));
    updater->startOrReconfigure(8, 0x010203, 1, 2);
    updater->requestRestart();
    QTest::qWait(100);
    QVERIFY(!updater->isStarted());
    QCOMPARE(updater->getBuildCount(), 0u);
}

void TestCUpdaterImplementation::stopRacingTheFirstHandOver()
{
    // A stop arriving while another thread hands the first values over: the
    // thread either never starts or has ended when the stop returns.
    for (int round = 0; round < 50; ++round) {
        auto* updater = new CUpdaterImplementation(nullptr, nullptr);
        std::thread engine([updater] {
            for (quint32 v = 1; v <= 20; ++v) {
                updater->startOrReconfigure(1, v, 0, 0);
            }
        });
        QVERIFY(updater->stop(2000));
        engine.join();
        QVERIFY(!updater->isStarted());
    }
}

QTEST_GUILESS_MAIN(TestCUpdaterImplementation)
#include "tst_cupdaterimplementation.moc"
