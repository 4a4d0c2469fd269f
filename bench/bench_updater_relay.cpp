// One command of the update core through the window's relay to the simulated update web service, and
// the same command straight over datagrams, while the server loses or delays answers. The figure is
// the time from the command's first send to its end (its answer, or the end of its whole budget of
// (1 + Cmd_Reint) x Cmd_Tout), per command; done is the share of commands that got their answer.
// - lost answer: the first answer is lost on a connection the server keeps open (a datagram lost);
// - slow service: every answer comes 0.75 s late.
// The argument is Cmd_Tout in milliseconds, Cmd_Reint is 5. Each case runs five commands; the
// median is the figure to read.
//
// The server needs a private network namespace, so the program first runs itself again through the
// tests' isolation script.

#include "BenchIsolation.h"
#include "ServerComInterfaz.h"
#include "app/MainMenuChannel.h"
#include "installation_settings.h"
#include "support/SimUpdater.h"
#include "updater/core/CmdUpdater.h"
#include "updater/support/CUdpServerCom.h"
#include "updater/support/CUpdaterConfig.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <memory>

namespace
{
const QByteArray kFirmware = QByteArray("firmware-0105:").repeated(6).left(80);

struct Rig
{
    std::unique_ptr<KiroTest::SimUpdater> server;
    std::unique_ptr<MainMenuChannel> channel;
    bool ok = false;
};

Rig& rig()
{
    static Rig r;
    if (!r.server) {
        QDir().mkpath(QDir::homePath() + "/KIRO/logs/Updater");
        CUpdaterConfig::instance();
        r.channel = std::make_unique<MainMenuChannel>();
        r.server = std::make_unique<KiroTest::SimUpdater>();
        r.ok = r.server->start() && r.server->addUpdate(3, 1, 0x105, kFirmware);
    }
    return r;
}

// Serves the event loop (the relay's posts and replies run on this thread) until done() holds.
void serveUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(2);
    loop.exec();
}

void command(benchmark::State& state, bool webService, const QJsonObject& fault)
{
    Rig& r = rig();
    if (!r.ok) {
        state.SkipWithError("simulated update server did not start");
        return;
    }
    // The relay reads the time-outs where the program's core takes them from.
    UpdaterCoreConfig& core = CUpdaterConfig::instance()->coreConfig;
    core.Cmd_Tout = std::uint32_t(state.range(0));
    core.Cmd_Reint = 5;
    static std::uint32_t terminal = 0;
    double answered = 0;
    for (auto _ : state) {
        r.server->clearFaults();
        r.server->setFault(fault);
        UpdaterCoreConfig config = core;
        // A terminal of its own: the server answers a repeat of a terminal's last request from memory.
        config.IdTerminal = ++terminal;
        const ServerEndpoint endpoint =
            webService ? ServerEndpoint{"http://" + QString::fromLatin1(InstallationSettings::updateHost1) +
                                            "/virtualPos/rest/updateAPP/",
                                        80, true}
                       : ServerEndpoint{QString::fromLatin1(InstallationSettings::updateHost1), 19000, false};
        // A transport of its own: its datagram socket belongs to the first thread that uses it.
        CUdpServerCom com(r.channel.get());
        std::atomic<bool> ended{false};
        int outcome = CmdUpdater::CMD_RUNNING;
        double seconds = 0;
        std::unique_ptr<QThread> updater(QThread::create([&] {
            ServerComInterfaz iface(com);
            CmdUpdater cmd(&config, &iface);
            com.connectToServer(endpoint);
            std::uint8_t data[40];
            std::uint16_t length = sizeof data;
            std::uint16_t code = 0;
            cmd.NextCmd();
            QElapsedTimer clock;
            clock.start();
            while ((outcome = cmd.CmdGetUpdate(3, 1, 0x105, 0, length, data, code)) == CmdUpdater::CMD_RUNNING) {
                QThread::msleep(10);
            }
            seconds = double(clock.nsecsElapsed()) / 1e9;
            com.disconnectFromServer();
            ended = true;
        }));
        updater->start();
        serveUntil([&] { return ended.load(); });
        updater->wait();
        state.SetIterationTime(seconds);
        answered += outcome == CmdUpdater::CMD_DONE ? 1 : 0;
    }
    state.counters["done"] = benchmark::Counter(answered, benchmark::Counter::kAvgIterations);
}

const QJsonObject kLost{{"kind", "drop_reply"}, {"times", 1}};
const QJsonObject kSlow{{"kind", "late"}, {"seconds", 0.75}};

void BM_LostAnswerRelay(benchmark::State& state)
{
    command(state, true, kLost);
}

void BM_LostAnswerDatagrams(benchmark::State& state)
{
    command(state, false, kLost);
}

void BM_SlowServiceRelay(benchmark::State& state)
{
    command(state, true, kSlow);
}

void BM_SlowServiceDatagrams(benchmark::State& state)
{
    command(state, false, kSlow);
}

void figures(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_LostAnswerRelay)->Arg(500)->Arg(5000)->Apply(figures);
BENCHMARK(BM_LostAnswerDatagrams)->Arg(500)->Apply(figures);
BENCHMARK(BM_SlowServiceRelay)->Arg(500)->Apply(figures);
BENCHMARK(BM_SlowServiceDatagrams)->Arg(500)->Apply(figures);
} // namespace

int main(int argc, char** argv)
{
    // Run again inside a private network namespace, with a HOME of its own.
    return runIsolatedBenchmarks<QApplication>(argc, argv, {"--netns"}, [] { rig().server->stop(); });
}
