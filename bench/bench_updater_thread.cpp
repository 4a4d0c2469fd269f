// The updater thread as the program runs it: a real update core stepped every 10 ms, against the
// simulated update server.
// - idle: the share of a core the process spends while the thread waits between passes (goal: under
//   0.3 %);
// - an installer download of 256 KiB, from the start of the thread until the installer is moved into
//   its folder and announced, over datagrams and relayed through the window's web-service channel. A
//   fragment takes two steps of the loop (send, then read), so the ceiling is one 1024-byte fragment
//   per 20 ms (51.2 KB/s); ceiling_ratio is the rate reached against it, cpu_share the process's share
//   of a core meanwhile.
//
// The server needs a private network namespace, so the program first runs itself again through the
// tests' isolation script.

#include "BenchIsolation.h"
#include "app/MainMenuChannel.h"
#include "engine/UpdateApplyServices.h"
#include "foundation/Config.h"
#include "foundation/Sqlite.h"
#include "support/SimUpdater.h"
#include "updater/app/Actualizador.h"
#include "updater/app/CUpdaterImplementation.h"
#include "updater/support/CUpdaterConfig.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace
{
constexpr quint32 kInstaller = 0x01070000;
constexpr int kInstallerSize = 256 << 10;
constexpr double kCeiling = 1024.0 / 0.020; // bytes per second

// The engine's side: nothing to flash; an installer announcement ends a download.
class Announcements : public UpdateApplyServices
{
public:
    bool actualizarFirmware(const QByteArray&, quint32, const FirmwareTarget*, FirmwareEnd*) override { return false; }
    void anunciarInstalador(const QString&) override { announced = true; }
    std::atomic<bool> announced{false};
};

struct Rig
{
    std::unique_ptr<KiroTest::SimUpdater> server;
    std::unique_ptr<MainMenuChannel> channel;
    Announcements engine;
    bool ok = false;
};

Rig& rig()
{
    static Rig r;
    if (!r.server) {
        QDir().mkpath(QDir::homePath() + "/KIRO/logs/Updater");
        Config::instance();
        CUpdaterConfig::instance();
        r.channel = std::make_unique<MainMenuChannel>();
        Actualizador::instance()->setTransaction(&r.engine);
        r.server = std::make_unique<KiroTest::SimUpdater>();
        r.ok = r.server->start();
    }
    return r;
}

// Serves the event loop (the relay's posts run on this thread) until done() holds or the time is up.
bool serveUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    return done();
}

// The update server the next core connects to: the datagram server or the first web service.
void chooseServer(bool webService)
{
    for (int i = 0; i < 4 && Config::instance()->getUpdateServer().webServiceMode != webService; ++i) {
        bool wrapped = false;
        Config::instance()->nextUpdateServer(wrapped);
    }
}

// Nothing of an earlier download left: folders, marks, the installer.
void forgetInstaller()
{
    for (const QString& folder : {Config::instance()->getTempPath(), Config::instance()->getDownloadedPath(),
                                  Config::instance()->getInstallerPath()}) {
        QDir(folder).removeRecursively();
    }
    Sqlite().deleteMarks(1, 2, kInstaller);
}

// Each thread has a terminal of its own: the server answers a request that repeats the terminal's last
// one byte for byte from memory, as a resend, and a new core starts its frame numbers afresh.
CUpdaterImplementation* startThread(bool webService)
{
    static quint32 terminal = 0;
    chooseServer(webService);
    auto* updater = new CUpdaterImplementation(&rig().engine, webService ? rig().channel.get() : nullptr);
    updater->startOrReconfigure(++terminal, 0x010203, 1, 2);
    return updater;
}

void BM_IdleBetweenPasses(benchmark::State& state)
{
    if (!rig().ok) {
        state.SkipWithError("simulated update server did not start");
        return;
    }
    rig().server->removeUpdate(1, 2, kInstaller);
    CUpdaterImplementation* updater = startThread(false);
    // The first pass asks for updates at once; none is offered.
    const bool passed = serveUntil([] { return rig().server->requests().size() >= 1; }, 20000);
    QThread::msleep(500);
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double c = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        QThread::sleep(3);
        cpu += processCpuSeconds() - c;
        wall += double(clock.nsecsElapsed()) / 1e9;
    }
    updater->stop(10000);
    if (!passed) {
        state.SkipWithError("the first pass did not reach the server");
        return;
    }
    state.counters["cpu_share"] = cpu / wall;
}

void download(benchmark::State& state, bool webService)
{
    if (!rig().ok) {
        state.SkipWithError("simulated update server did not start");
        return;
    }
    QByteArray installer(kInstallerSize, '\0');
    for (int i = 0; i < installer.size(); ++i) {
        installer[i] = char(i * 7 + (i >> 9));
    }
    rig().server->addUpdate(1, 2, kInstaller, installer);
    double cpu = 0;
    double wall = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        forgetInstaller();
        rig().engine.announced = false;
        const double c = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        CUpdaterImplementation* updater = startThread(webService);
        const bool done = serveUntil([] { return rig().engine.announced.load(); }, 120000);
        wall += double(clock.nsecsElapsed()) / 1e9;
        cpu += processCpuSeconds() - c;
        updater->stop(10000);
        if (!done) {
            state.SkipWithError("the installer did not arrive");
            return;
        }
        bytes += kInstallerSize;
    }
    state.SetBytesProcessed(bytes);
    state.counters["cpu_share"] = cpu / wall;
    state.counters["ceiling_ratio"] = double(bytes) / wall / kCeiling;
}

void BM_InstallerDownloadDatagrams(benchmark::State& state)
{
    download(state, false);
}

void BM_InstallerDownloadRelay(benchmark::State& state)
{
    download(state, true);
}

BENCHMARK(BM_IdleBetweenPasses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InstallerDownloadDatagrams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InstallerDownloadRelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    // Run again inside a private network namespace, with a HOME of its own.
    return runIsolatedBenchmarks<QApplication>(argc, argv, {"--netns"}, [] { rig().server->stop(); });
}
