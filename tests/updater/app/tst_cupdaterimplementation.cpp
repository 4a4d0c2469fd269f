// The updater thread object's hand-over rules: what starts the thread, what
// makes it rebuild its update core, what is ignored, and how it is stopped;
// how the loop reads each status of the core; what a rebuild leaves behind;
// and the thread against the simulated update server.

#include "UpdaterAppTestSupport.h"
#include "foundation/Sqlite.h"
#include "updater/app/Actualizador.h"
#include "updater/app/CUpdaterFileTable.h"
#include "updater/app/CUpdaterImplementation.h"
#include "updater/core/CUpdater.h"
#include "updater/support/CUpdaterConfig.h"
#include "updater/support/UpdaterRelayServices.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(UpdaterStatus)

using UpdaterAppTest::readFile;
using UpdaterAppTest::RecordingEngine;
using UpdaterAppTest::writeFile;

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

constexpr quint32 kInstaller = 0x01070000;

QByteArray installerBytes()
{
    QByteArray out;
    for (int i = 0; out.size() < 5000; ++i) {
        out += "MZ installer 1.7.0.0 block " + QByteArray::number(i) + "\n";
    }
    return out.left(5000);
}

QString installerTarget()
{
    return Config::instance()->getInstallerPath() + "KiroInstallerV1.7.0.0.exe";
}

// No update folder, no mark of the installer: it is fetched from the start.
void freshUpdateState()
{
    for (const QString& folder : {Config::instance()->getTempPath(), Config::instance()->getDownloadedPath(),
                                  Config::instance()->getInstallerPath()}) {
        QDir(folder).removeRecursively();
        QFile::remove(QDir::cleanPath(folder));
    }
    Sqlite().deleteMarks(1, 2, kInstaller);
    Sqlite().deleteMark(Actualizador::kInstallerDigestMark, 1, 2, kInstaller);
}

// Steps a core on the test's thread, as the updater thread does, until stop holds for its status;
// false when it has not within timeoutMs.
bool stepUntil(CUpdater& core, const std::function<bool(const UpdaterStatus&)>& stop, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        core.Task();
        UpdaterStatus status;
        core.GetStatus(status);
        if (stop(status)) {
            return true;
        }
        QThread::msleep(1);
    }
    return false;
}

// Stands for the main window's relay: keeps each message given to it and each abort, in order.
class RecordingRelay : public UpdaterRelayServices
{
public:
    void setUdpServerCom(CUdpServerCom*) override {}
    void updaterWrite(const QByteArray& data, const QString&, quint16) override
    {
        events.append("write");
        frames.append(data);
    }
    void updaterAbort() override { events.append("abort"); }

    QStringList events;
    QList<QByteArray> frames;
};

// An updater thread whose update library has no configuration.
class UnconfiguredUpdater : public CUpdaterImplementation
{
public:
    using CUpdaterImplementation::CUpdaterImplementation;

protected:
    const CUpdaterConfig* updaterConfiguration() const override { return nullptr; }
};

bool resultTaken(KiroTest::SimUpdater& server, quint32 version, int code)
{
    for (const QJsonValue& v : server.results()) {
        const QJsonObject r = v.toObject();
        if (r.value("IdDisp").toInt() == 1 && r.value("IdTipoUpd").toInt() == 2 &&
            quint32(r.value("Version").toDouble()) == version && r.value("ResultCode").toInt() == code) {
            return true;
        }
    }
    return false;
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

    void rebuildLeavesNoFileOpen();
    void loopRebuildDuringADownload();
    void rebuildGivesUpTheRequestInFlight();
    void withoutConfigurationNoCore_data();
    void withoutConfigurationNoCore();
    void failedInstallerMoveIsReportedNotApplied();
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
    QTest::newRow("same terminal and version, other minor hardware byte")
        << 5u << 0x010203u << quint8(9) << quint8(2) << false;
    QTest::newRow("same terminal and version, another hardware generation")
        << 5u << 0x010203u << quint8(1) << quint8(3) << true;
    QTest::newRow("same terminal and version, hardware of no known generation")
        << 5u << 0x010203u << quint8(9) << quint8(9) << true;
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

// A rebuild right after the old core wrote a fragment of an installer whose download it had taken up
// (its file open for appending): the old core's file is closed then, so neither its table slot nor
// its buffered bytes outlive it; the next core completes the download, and at the end (the interface
// object goes, as at exit) the installer has its own bytes.
void TestCUpdaterImplementation::rebuildLeavesNoFileOpen()
{
    KiroTest::SimUpdater server;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    const QByteArray bytes = installerBytes();
    QVERIFY(server.addUpdate(1, 2, kInstaller, bytes));
    freshUpdateState();
    moveToServer(0);
    CUpdaterFileTable* table = CUpdaterFileTable::instance();
    QVERIFY(table);
    const int openBefore = table->openCount();
    UpdaterCoreConfig config = CUpdaterConfig::instance()->coreConfig;
    config.IdTerminal = 0x3131;

    // An earlier run fetched the first fragment.
    const QString name = KiroTest::SimUpdater::updateFileName(1, 2, kInstaller);
    QVERIFY(writeFile(Config::instance()->getTempPath() + name, bytes.left(1024)));

    auto interfaz = std::make_unique<CUpdaterInterfazImplementation>(nullptr, nullptr, nullptr);
    auto core = std::make_unique<CUpdater>(config, interfaz.get());
    interfaz->setUpdater(core.get());
    QVERIFY(stepUntil(*core,
                      [](const UpdaterStatus& s) { return s.TipoCiclo == STATUS_UPDATING && s.OffsetItem == 2048; }));
    QCOMPARE(table->openCount(), openBefore + 1);

    // The rebuild, as the loop makes it.
    interfaz->setUpdater(nullptr);
    core.reset();
    QCOMPARE(table->openCount(), openBefore);
    core = std::make_unique<CUpdater>(config, interfaz.get());
    interfaz->setUpdater(core.get());
    QVERIFY(stepUntil(*core, [](const UpdaterStatus&) { return QFile::exists(installerTarget()); }));
    QCOMPARE(table->openCount(), openBefore);
    interfaz->setUpdater(nullptr);
    core.reset();
    interfaz.reset();
    QCOMPARE(readFile(installerTarget()), bytes);
}

// The loop's own rebuild on a new terminal while a download waits for a fragment: the new core takes
// the download up with the only file open.
void TestCUpdaterImplementation::loopRebuildDuringADownload()
{
    KiroTest::SimUpdater server;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY(server.addUpdate(1, 2, kInstaller, installerBytes()));
    QVERIFY(server.setFault(QJsonObject{{"kind", "silent_from"}, {"command", "GETUPDATE"}, {"offset", 2048}}));
    freshUpdateState();
    moveToServer(0);
    CUpdaterFileTable* table = CUpdaterFileTable::instance();
    QVERIFY(table);
    const int openBefore = table->openCount();
    const auto stalledAt2048 = [&server](quint32 terminal) {
        for (const QJsonValue& v : server.requests()) {
            const QJsonObject r = v.toObject().value("request").toObject();
            if (r.value("command_name").toString() == "GETUPDATE" && r.value("Offset").toInt() == 2048 &&
                quint32(r.value("IdTerminal").toDouble()) == terminal) {
                return true;
            }
        }
        return false;
    };
    auto* updater = make();
    updater->startOrReconfigure(0x3535, 0x010203, 1, 2);
    QTRY_VERIFY_WITH_TIMEOUT(stalledAt2048(0x3535), 20000);
    QCOMPARE(table->openCount(), openBefore + 1);
    updater->startOrReconfigure(0x3536, 0x010203, 1, 2);
    QTRY_VERIFY_WITH_TIMEOUT(stalledAt2048(0x3536), 20000);
    QCOMPARE(updater->getBuildCount(), 2u);
    QCOMPARE(table->openCount(), openBefore + 1);
    QVERIFY(updater->stop(20000));
    QCOMPARE(table->openCount(), openBefore);
}

// Through the window's relay: the old core's request in flight is given up before the next core
// sends its first one, which carries the same frame number, so its late answer cannot be taken for
// the new request's.
void TestCUpdaterImplementation::rebuildGivesUpTheRequestInFlight()
{
    int webService = -1;
    for (int i = 0; i < servers.size() && webService < 0; ++i) {
        webService = servers[i].webServiceMode ? i : -1;
    }
    QVERIFY(webService >= 0);
    moveToServer(webService);
    RecordingRelay relay;
    UpdaterCoreConfig config = CUpdaterConfig::instance()->coreConfig;
    config.IdTerminal = 0x3232;
    auto interfaz = std::make_unique<CUpdaterInterfazImplementation>(nullptr, &relay, nullptr);
    auto core = std::make_unique<CUpdater>(config, interfaz.get());
    interfaz->setUpdater(core.get());
    QVERIFY(stepUntil(*core, [&](const UpdaterStatus&) { return !relay.frames.isEmpty(); }));

    interfaz->setUpdater(nullptr);
    core.reset();
    QCOMPARE(relay.events, (QStringList{"write", "abort"}));
    core = std::make_unique<CUpdater>(config, interfaz.get());
    interfaz->setUpdater(core.get());
    QVERIFY(stepUntil(*core, [&](const UpdaterStatus&) { return relay.frames.size() == 2; }));
    QCOMPARE(relay.events, (QStringList{"write", "abort", "write"}));
    // The sequence number follows the 14-byte header.
    QCOMPARE(relay.frames[1].mid(14, 4), relay.frames[0].mid(14, 4));
    interfaz->setUpdater(nullptr);
    core.reset();
    interfaz.reset();
    moveToServer(0);
}

// Without the update library's configuration the thread runs but builds no core: one error line,
// which the application log takes (the update log cannot open its file then), and no request.
void TestCUpdaterImplementation::withoutConfigurationNoCore_data()
{
    QTest::addColumn<bool>("configured");
    QTest::newRow("configured") << true;
    QTest::newRow("no configuration") << false;
}

void TestCUpdaterImplementation::withoutConfigurationNoCore()
{
    QFETCH(bool, configured);
    KiroTest::SimUpdater server;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    moveToServer(0);
    const QByteArray line = "UPDATER APP: **** Error sin configuracion del updater, no se crea el nucleo";
    const int linesBefore = KiroTest::logText().count(line);
    CUpdaterImplementation* updater =
        configured ? new CUpdaterImplementation(nullptr, nullptr) : new UnconfiguredUpdater(nullptr, nullptr);
    started.append(updater);
    updater->startOrReconfigure(0x3333, 0x010203, 1, 2);
    QTRY_COMPARE(updater->getBuildCount(), 1u);
    if (configured) {
        QVERIFY(server.waitForRequests(1));
    } else {
        QTest::qWait(1500);
        QVERIFY(updater->isStarted());
        QVERIFY(server.requests().isEmpty());
    }
    QCOMPARE(KiroTest::logText().count(line), linesBefore + (configured ? 0 : 1));
    QVERIFY(updater->stop(20000));
}

// End to end through the thread: an installer that cannot be moved into the installer folder is not
// applied outside the core; the server is told ApplyCode 2 and nothing is offered.
void TestCUpdaterImplementation::failedInstallerMoveIsReportedNotApplied()
{
    KiroTest::SimUpdater server;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY(server.addUpdate(1, 2, kInstaller, installerBytes()));
    freshUpdateState();
    // A file where the installer folder belongs.
    const QString folder = QDir::cleanPath(Config::instance()->getInstallerPath());
    QVERIFY(writeFile(folder, "in the way"));
    moveToServer(0);
    RecordingEngine engine;
    Actualizador::instance()->setTransaction(&engine);
    auto* updater = new CUpdaterImplementation(&engine, nullptr);
    started.append(updater);
    // The engine goes with this function, before cleanup() stops the updater again; as the real
    // engine does when it goes, it detaches itself first.
    const auto detach = qScopeGuard([updater] { updater->detachEngine(); });
    updater->startOrReconfigure(0x3434, 0x010203, 1, 2);

    QTRY_VERIFY_WITH_TIMEOUT(resultTaken(server, kInstaller, 2), 30000);
    QVERIFY(!resultTaken(server, kInstaller, 1));
    QVERIFY(updater->stop(20000));
    Actualizador::instance()->setTransaction(nullptr);
    QVERIFY(engine.announced.isEmpty());
    QCOMPARE(readFile(folder), QByteArray("in the way"));
    QFile::remove(folder);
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

    QTest::newRow("a pass") << QList<UpdaterStatus>{st(4, 0), st(2, 0), st(2, 0, -2, 0, 2), st(2, 0, -2, 512, 2),
                                                    st(6, 0), st(0, 0)}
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
        << QStringList{updating, "UPDATER APP: Update Result Codigo: -1", uploading} << QList<bool>{true, true, false}
        << 0 << false << true;
    QTest::newRow("cycle kinds 7 and 1") << QList<UpdaterStatus>{st(7, 0, -2, 0, 3), st(1, 0, -2, 0, 3)} << 0 << false
                                         << QStringList{} << QList<bool>{false, false} << 0 << false << true;
    QTest::newRow("an upload result") << QList<UpdaterStatus>{st(3, -2, 0), st(3, -2, -17)} << 0 << false
                                      << QStringList{uploading, "UPDATER APP: Upload Result Codigo: -17"}
                                      << QList<bool>{false, false} << 0 << false << true;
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
