// An update download as the updater thread runs it: the command exchange asks the simulated update
// server for one 1024-byte fragment after the other over loopback datagrams, through the update-server
// transport, on a thread without an event loop.
// - unpaced: 4 MiB with no pause between the exchange's calls;
// - paced: 256 KiB with the updater's 10 ms sleep after every call. A fragment takes two calls (send,
//   then read), so the ceiling is 1024 bytes per 20 ms (51.2 KB/s); the figure to reach is 95 % of it
//   while spending under 2 % of a core.
// Each reports bytes per second, the process's CPU time, the share of a core it used (cpu_share) and
// the ratio to the paced ceiling (ceiling_ratio).
//
// The server needs a private network namespace, so the program first runs itself again through the
// tests' isolation script.

#include "BenchIsolation.h"
#include "ServerComInterfaz.h"
#include "installation_settings.h"
#include "support/SimUpdater.h"
#include "updater/core/CmdUpdater.h"
#include "updater/support/CUdpServerCom.h"
#include "updater/support/CUpdaterConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr quint32 kUpdateSize = 4u << 20;
constexpr quint32 kPacedSize = 256u << 10;
constexpr std::uint16_t kFragment = 1024;
constexpr double kPacedCeiling = 1024.0 / 0.020; // bytes per second

struct Server
{
    std::unique_ptr<KiroTest::SimUpdater> sim;
    bool ok = false;
};

Server& server()
{
    static Server s;
    if (!s.sim) {
        QDir().mkpath(QDir::homePath() + "/KIRO/logs/Updater");
        CUpdaterConfig::instance(); // the update log at its level, as the updater runs it
        s.sim = std::make_unique<KiroTest::SimUpdater>();
        QByteArray update(int(kUpdateSize), '\0');
        for (int i = 0; i < update.size(); ++i) {
            update[i] = char(i * 31 + (i >> 10));
        }
        s.ok = s.sim->start() && s.sim->addUpdate(3, 1, 0x105, update);
    }
    return s;
}

struct Download
{
    bool ok = false;
    quint32 bytes = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// Downloads the first `size` bytes of the update, fragment by fragment, on a thread of its own.
Download download(quint32 size, bool paced)
{
    Download d;
    CUdpServerCom com(nullptr);
    ServerComInterfaz iface(com);
    UpdaterCoreConfig config;
    config.IdTerminal = 1;
    config.Cmd_Reint = 3;
    config.Cmd_Tout = 1000;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        CmdUpdater cmd(&config, &iface);
        std::vector<std::uint8_t> fragment(kFragment);
        com.connectToServer(ServerEndpoint{QString::fromLatin1(InstallationSettings::updateHost1), 19000, false});
        const double cpu = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        d.ok = true;
        while (d.bytes < size && d.ok) {
            std::uint16_t length = kFragment;
            std::uint16_t code = 0;
            cmd.NextCmd();
            std::int8_t result;
            do {
                result = cmd.CmdGetUpdate(3, 1, 0x105, d.bytes, length, fragment.data(), code);
                if (paced) {
                    QThread::msleep(10);
                }
            } while (result == CmdUpdater::CMD_RUNNING);
            d.ok = result == CmdUpdater::CMD_DONE && length == kFragment;
            d.bytes += length;
        }
        d.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
        d.cpuSeconds = processCpuSeconds() - cpu;
        com.disconnectFromServer();
    }));
    thread->start();
    thread->wait();
    return d;
}

void runDownload(benchmark::State& state, quint32 size, bool paced)
{
    if (!server().ok) {
        state.SkipWithError("simulated update server did not start");
        return;
    }
    double wall = 0;
    double cpu = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const Download d = download(size, paced);
        if (!d.ok) {
            state.SkipWithError("download failed");
            return;
        }
        wall += d.wallSeconds;
        cpu += d.cpuSeconds;
        bytes += d.bytes;
    }
    state.SetBytesProcessed(bytes);
    const double rate = double(bytes) / wall;
    state.counters["cpu_share"] = cpu / wall;
    state.counters["ceiling_ratio"] = rate / kPacedCeiling;
}

void BM_DownloadUnpaced4MiB(benchmark::State& state)
{
    runDownload(state, kUpdateSize, false);
}

void BM_DownloadPaced256KiB(benchmark::State& state)
{
    runDownload(state, kPacedSize, true);
}

BENCHMARK(BM_DownloadUnpaced4MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(2);
BENCHMARK(BM_DownloadPaced256KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    // Run again inside a private network namespace, with a HOME of its own.
    return runIsolatedBenchmarks<QCoreApplication>(argc, argv, {"--netns"}, [] { server().sim->stop(); });
}
