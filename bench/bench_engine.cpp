// Wall and CPU time of whole card operations of the transaction engine against
// the simulated reader (emulated USB bus) and the simulated back-end, with no
// added delay, over the socket and over the web service; and the CPU time the
// process spends while an operation waits 5 s for a slow back-end.
//
// The peers need the emulated bus and a private network namespace, so the
// program first runs itself again through the tests' isolation script.

#include "EngineRig.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

using namespace EngineRig;

namespace
{
struct Peers
{
    std::unique_ptr<simreader::SimBus> bus;
    std::unique_ptr<simreader::SimReader> reader;
    std::unique_ptr<KiroTest::SimBackend> backend;
    std::unique_ptr<TestChannel> channel;
    Transaction* engine = nullptr;
    bool ok = false;
};

Peers& peers()
{
    static Peers p;
    if (!p.bus) {
        prepareHome();
        p.bus = std::make_unique<simreader::SimBus>();
        p.reader = std::make_unique<simreader::SimReader>(*p.bus);
        p.reader->placeCard(uidBytes(kUid));
        p.backend = std::make_unique<KiroTest::SimBackend>();
        p.ok = p.backend->start(KiroTest::SimBackend::Options::forInstallation(defaultScenario()));
        p.channel = std::make_unique<TestChannel>();
        p.engine = p.channel->createTransaction();
    }
    return p;
}

QJsonObject manyPending()
{
    QJsonArray pending;
    for (int i = 0; i < 200; ++i) {
        pending.append(QJsonObject{{"amount", 100}, {"ticket", QString("B-%1").arg(i)}});
    }
    return QJsonObject{{"cards", QJsonObject{{kUid, card(1000, "0012345678", pending)}}}};
}

// Over the web service the first endpoint's socket is refused; the engine
// gives a refused socket its full connection wait, so that part runs on a
// clock scaled by 100 (about 30 ms of the figure).
void prepare(benchmark::State& state, bool webService, bool topUp)
{
    Peers& p = peers();
    if (!p.ok) {
        state.SkipWithError("simulated back-end did not start");
        return;
    }
    p.backend->loadScenario(topUp ? manyPending() : defaultScenario());
    p.channel->dropHttpConnections();
    if (webService) {
        p.backend->setFault("refuse", "tcp", "127.0.0.1");
    }
    EngineClock::setScale(webService ? 100 : 1);
}

void runOperation(benchmark::State& state, bool webService, bool topUp)
{
    prepare(state, webService, topUp);
    Peers& p = peers();
    int round = 0;
    for (auto _ : state) {
        const bool started = topUp ? p.engine->aplicarCarga(4) : p.engine->consultarSaldo(4);
        if (!started || !waitFree(p.engine, 60000) || p.engine->getCodigoError() != 0) {
            state.SkipWithError("operation failed");
            break;
        }
        if (topUp && ++round % 150 == 0) {
            state.PauseTiming();
            p.backend->loadScenario(manyPending());
            if (webService) {
                p.backend->setFault("refuse", "tcp", "127.0.0.1");
            }
            state.ResumeTiming();
        }
    }
    EngineClock::setScale(1);
}

void BM_BalanceQuerySocket(benchmark::State& state)
{
    runOperation(state, false, false);
}
void BM_BalanceQueryWebService(benchmark::State& state)
{
    runOperation(state, true, false);
}
void BM_TopUpSocket(benchmark::State& state)
{
    runOperation(state, false, true);
}
void BM_TopUpWebService(benchmark::State& state)
{
    runOperation(state, true, true);
}

// One balance query whose back-end answers after 5 s: the process's CPU time
// over the whole wait.
void BM_WaitForSlowBackEnd(benchmark::State& state)
{
    prepare(state, false, false);
    Peers& p = peers();
    for (auto _ : state) {
        p.backend->setFault(QJsonObject{{"kind", "delay"}, {"seconds", 5}, {"transport", "tcp"}, {"command", 1}});
        if (!p.engine->consultarSaldo(4) || !waitFree(p.engine, 60000) || p.engine->getCodigoError() != 0) {
            state.SkipWithError("operation failed");
            break;
        }
    }
}

BENCHMARK(BM_BalanceQuerySocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BalanceQueryWebService)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_TopUpSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_TopUpWebService)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WaitForSlowBackEnd)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("KIRO_BENCH_ISOLATED")) {
        // Run again on the emulated bus, inside a private network namespace.
        setenv("KIRO_BENCH_ISOLATED", "1", 1);
        setenv("KIRO_SOURCE_DIR", KIRO_BENCH_SOURCE_DIR, 0);
        setenv("KIRO_BINARY_DIR", KIRO_BENCH_BINARY_DIR, 0);
        std::vector<char*> args;
        const std::string script = std::string(KIRO_BENCH_SOURCE_DIR) + "/tests/isolate.sh";
        args.push_back(const_cast<char*>(script.c_str()));
        args.push_back(const_cast<char*>("--netns"));
        args.push_back(const_cast<char*>("--umockdev"));
        args.push_back(const_cast<char*>("--"));
        for (int i = 0; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        execv(script.c_str(), args.data());
        return 1;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The engine lives until the process ends; the peers are taken down first.
    Peers& p = peers();
    waitFree(p.engine, 30000);
    p.backend->stop();
    p.reader.reset();
    p.bus.reset();
    std::_Exit(0);
}
