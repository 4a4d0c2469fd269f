// The updater thread object's hand-over rules: what starts the thread, what
// makes it rebuild its update core, what is ignored, and how it is stopped;
// and how the loop reads each status of the core.

#include "UpdaterAppTestSupport.h"

#include "updater/app/CUpdaterImplementation.h"
#include "updater/support/CUpdaterConfig.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(UpdaterStatus)

namespace
{
// A status of the core with the fields the loop looks at.
UpdaterStatus st(std::int32_t tipo, std::int32_t update = 0, std::int32_t upload = -2, std::uint32_t offset = 0,
                 std::uint32_t items = 0)
{
    UpdaterStatus s;
    s.TipoCiclo = tipo;
    s.UpdateResult = update;
    s.UploadResult = upload;
    s.OffsetItem = offset;
    s.CantItems = items;
    return s;
}

// The loop's status handling on the test's thread, with values handed over and no thread started.
class StatusRig : public CUpdaterImplementation
{
public:
    StatusRig()
        : CUpdaterImplementation(nullptr, nullptr)
    {
    }
    using CUpdaterImplementation::handOver;
};

bool sameServer(const ServerEndpoint& a, const ServerEndpoint& b)
{
    return a.ip == b.ip && a.port == b.port && a.webServiceMode == b.webServiceMode;
}
} // namespace

class TestCUpdaterImplementation : public QObject
{
    Q_OBJECT

    QList<CUpdaterImplementation*> started;
    QVector<ServerEndpoint> servers;

    // Every loop of a test is stopped when it ends, so none of them moves the update-server position
    // under another test.
    CUpdaterImplementation* make()
    {
        auto* updater = new CUpdaterImplementation(nullptr, nullptr);
        started.append(updater);
        return updater;
    }

    int serverPosition()
    {
        for (int i = 0; i < servers.size(); ++i) {
            if (sameServer(Config::instance()->getUpdateServer(), servers[i])) {
                return i;
            }
        }
        return -1;
    }

    void moveToServer(int position)
    {
        for (int i = 0; i < servers.size() && serverPosition() != position; ++i) {
            bool wrapped = false;
            Config::instance()->nextUpdateServer(wrapped);
        }
    }

private slots:
    void initTestCase();
    void cleanup();
    void statusProcessing_data();
    void statusProcessing();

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
    void quietBetweenPasses_data();
    void quietBetweenPasses();
    void pauseBetweenPassesIsBounded();
};

void TestCUpdaterImplementation::terminalZeroNeverStarts()
{
    auto* updater = make();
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
    auto* updater = make();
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

    auto* updater = make();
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
    auto* updater = make();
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
    auto* updater = make();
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
    auto* updater = make();
    QVERIFY(!updater->isAppUpdateDownloading());
    updater->startOrReconfigure(3, 3, 3, 3);
    QTRY_VERIFY(updater->isStarted());
    QVERIFY(!updater->isAppUpdateDownloading());
}

void TestCUpdaterImplementation::stopEndsTheLoopForGood()
{
    auto* updater = make();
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
    auto* updater = make();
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
        auto* updater = make();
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

void TestCUpdaterImplementation::quietBetweenPasses_data()
{
    QTest::addColumn<QString>("wakeUp");
    QTest::newRow("hand-over of a new firmware version") << "hand-over";
    QTest::newRow("restart request") << "restart";
    QTest::newRow("relay reply") << "relay";
    QTest::newRow("stop") << "stop";
}

// Between passes the loop makes no step until something wakes it; each wake-up ends the pause at
// once. The pause here lasts an hour, so whatever runs after a wake-up was woken by it.
void TestCUpdaterImplementation::quietBetweenPasses()
{
    QFETCH(QString, wakeUp);
    auto* updater = make();
    updater->setIdlePause(3600 * 1000);
    // The first pass finds no update server, sooner on a fast clock; then the core waits for its
    // next pass.
    CUpdaterConfig::setUptimeScale(100);
    updater->startOrReconfigure(5, 0x010203, 1, 2);
    QTRY_VERIFY_WITH_TIMEOUT(updater->isPausedBetweenPasses(), 60000);
    const quint64 steps = updater->getStepCount();
    const quint32 builds = updater->getBuildCount();
    QTest::qWait(200);
    QCOMPARE(updater->getStepCount(), steps);
    QVERIFY(updater->isPausedBetweenPasses());

    if (wakeUp == "hand-over") {
        updater->startOrReconfigure(5, 0x010204, 1, 2);
        QTRY_COMPARE(updater->getBuildCount(), builds + 1);
        QCOMPARE(updater->getBuiltFirmwareVersion(), 0x010204u);
    } else if (wakeUp == "restart") {
        updater->requestRestart();
        QTRY_COMPARE(updater->getBuildCount(), builds + 1);
    } else if (wakeUp == "relay") {
        updater->getInterface().transport().webServiceDataReceived(QByteArray("late reply"));
        QTRY_VERIFY(updater->getStepCount() > steps);
        QCOMPARE(updater->getBuildCount(), builds);
    } else {
        QVERIFY(updater->stop(20000));
        QVERIFY(!updater->isStarted());
        QCOMPARE(updater->getStepCount(), steps);
    }
}

// A pause between passes ends by itself, so a pass due starts on time.
void TestCUpdaterImplementation::pauseBetweenPassesIsBounded()
{
    auto* updater = make();
    updater->setIdlePause(20);
    CUpdaterConfig::setUptimeScale(100);
    updater->startOrReconfigure(5, 0x010203, 1, 2);
    QTRY_VERIFY_WITH_TIMEOUT(updater->isPausedBetweenPasses(), 60000);
    const quint64 steps = updater->getStepCount();
    QTRY_VERIFY(updater->getStepCount() >= steps + 3);
}

void TestCUpdaterImplementation::initTestCase()
{
    UpdaterAppTest::prepareHome();
    // The update servers in the order the configuration walks them.
    for (int i = 0; i < 8; ++i) {
        const ServerEndpoint current = Config::instance()->getUpdateServer();
        if (!servers.isEmpty() && sameServer(current, servers.first())) {
            break;
        }
        servers.append(current);
        bool wrapped = false;
        Config::instance()->nextUpdateServer(wrapped);
    }
    QCOMPARE(servers.size(), 3);
}

void TestCUpdaterImplementation::cleanup()
{
    for (CUpdaterImplementation* updater : started) {
        QVERIFY(updater->stop(20000));
    }
    started.clear();
    CUpdaterConfig::setUptimeScale(1);
}

void TestCUpdaterImplementation::statusProcessing_data()
{
    QTest::addColumn<QList<UpdaterStatus>>("statuses");
    QTest::addColumn<int>("startServer");
    QTest::addColumn<bool>("installerPending");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<bool>>("transfer"); // after each status
    QTest::addColumn<int>("endServer");
    QTest::addColumn<bool>("rebuild");
    QTest::addColumn<bool>("tempKept");

    const QString starting = "UPDATER APP: Pasa a estado:  STATUS_STARTING";
    const QString updating = "UPDATER APP: Pasa a estado:  STATUS_UPDATING";
    const QString uploading = "UPDATER APP: Pasa a estado:  STATUS_UPLOADING";
    const QString idle = "UPDATER APP: Pasa a estado: STATUS_IDLE";
    const QString noConnection = "UPDATER APP: Update Result Codigo: -10";

    QTest::newRow("a pass")
        << QList<UpdaterStatus>{st(4, 0), st(2, 0), st(2, 0, -2, 0, 2), st(2, 0, -2, 512, 2), st(6, 0), st(0, 0)}
        << 0 << false
        << QStringList{starting, updating, "UPDATER APP: Archivos totalses: 2", uploading, idle}
        << QList<bool>{false, true, true, true, false, false} << 0 << false << true;
    QTest::newRow("-10 on the first server")
        << QList<UpdaterStatus>{st(2, 0), st(2, -10)} << 0 << false << QStringList{updating, noConnection}
        << QList<bool>{true, true} << 1 << true << true;
    QTest::newRow("-10 on the last server")
        << QList<UpdaterStatus>{st(2, 0), st(2, -10)} << 2 << false << QStringList{updating, noConnection}
        << QList<bool>{true, true} << 0 << false << true;
    QTest::newRow("-10 together with the cycle kind")
        << QList<UpdaterStatus>{st(2, -10)} << 0 << false << QStringList{updating} << QList<bool>{true} << 0 << false
        << true;
    QTest::newRow("-10 together with the offset")
        << QList<UpdaterStatus>{st(2, 0), st(2, -10, -2, 100)} << 0 << false << QStringList{updating}
        << QList<bool>{true, true} << 0 << false << true;
    QTest::newRow("UploadResult changing after -10")
        << QList<UpdaterStatus>{st(2, 0), st(2, -10), st(2, -10, -1)} << 0 << false
        << QStringList{updating, noConnection, noConnection} << QList<bool>{true, true, true} << 2 << true << true;
    QTest::newRow("-1 removes the download folder")
        << QList<UpdaterStatus>{st(2, 0), st(2, -1)} << 0 << false
        << QStringList{updating, "UPDATER APP: Debe borrar temporal", "UPDATER APP: Update Result Codigo: -1"}
        << QList<bool>{true, true} << 0 << false << false;
    QTest::newRow("-1 with an installer pending keeps it")
        << QList<UpdaterStatus>{st(2, 0), st(2, -1), st(5, -1)} << 0 << true
        << QStringList{updating, "UPDATER APP: Update Result Codigo: -1", uploading}
        << QList<bool>{true, true, false} << 0 << false << true;
    QTest::newRow("cycle kinds 7 and 1")
        << QList<UpdaterStatus>{st(7, 0, -2, 0, 3), st(1, 0, -2, 0, 3)} << 0 << false << QStringList{}
        << QList<bool>{false, false} << 0 << false << true;
    QTest::newRow("an upload result")
        << QList<UpdaterStatus>{st(3, -2, 0), st(3, -2, -17)} << 0 << false
        << QStringList{uploading, "UPDATER APP: Upload Result Codigo: -17"} << QList<bool>{false, false} << 0
        << false << true;
}

void TestCUpdaterImplementation::statusProcessing()
{
    QFETCH(QList<UpdaterStatus>, statuses);
    QFETCH(int, startServer);
    QFETCH(bool, installerPending);
    QFETCH(QStringList, lines);
    QFETCH(QList<bool>, transfer);
    QFETCH(int, endServer);
    QFETCH(bool, rebuild);
    QFETCH(bool, tempKept);

    const QString temp = Config::instance()->getTempPath();
    QVERIFY(UpdaterAppTest::writeFile(temp + "01_0002_01070000", "partial"));
    moveToServer(startServer);
    QCOMPARE(serverPosition(), startServer);
    StatusRig rig;
    rig.handOver(5, 0x010203, 1, 2);
    std::vector<UpdateDescriptor> offer(1);
    offer[0].IdDisp = installerPending ? 1 : 4;
    offer[0].IdTipoUpd = installerPending ? 2 : 1;
    rig.getInterface().FilterUpdateList(offer);

    const QByteArray before = updaterLogText();
    for (int i = 0; i < statuses.size(); ++i) {
        UpdaterStatus status = statuses[i];
        rig.processCoreStatus(status);
        QCOMPARE(rig.isTransferInProgress(), transfer[i]);
        QCOMPARE(rig.isAppUpdateDownloading(), transfer[i] && installerPending);
    }
    QCOMPARE(newUpdaterLogLines(before, "UPDATER APP: "), lines);
    QCOMPARE(serverPosition(), endServer);
    QCOMPARE(rig.isRestartRequested(), rebuild);
    QCOMPARE(QDir(temp).exists(), tempKept);
    moveToServer(0);
}

QTEST_GUILESS_MAIN(TestCUpdaterImplementation)
#include "tst_cupdaterimplementation.moc"
