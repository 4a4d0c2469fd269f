// Wall and CPU time of whole card operations of the transaction engine against
// the simulated reader (emulated USB bus) and the simulated back-end, with no
// added delay, over the socket and over the web service. Then what waiting
// costs: the share of a core the process spends while an operation waits 5 s
// for a slow back-end, while it tries every endpoint and all refuse, and while
// the program rests 20 s on its main page with the reader plugged in or absent
// and its update server answering (goals: under 2 % of a core for each wait;
// idle under 0.3 % for the program, under 0.1 % and 5 wake-ups a second for
// the updater thread). And the 64 KiB reader
// firmware flash: wall and CPU time, time per 128-byte chunk and its ratio to
// the three 64-byte reports of 1 ms each that a chunk's frame needs; and the
// same flash judged by what its reader answers after the last chunk, from its
// start to its result, with the reader answering at once and silent.
//
// The peers need the emulated bus and a private network namespace, so the
// program first runs itself again through the tests' isolation script.

#include "BenchIsolation.h"
#include "EngineRig.h"
#include "engine/CHidCom.h"
#include "support/PeerProcess.h"
#include "support/SimUpdater.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

using namespace EngineRig;

namespace
{
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double wallSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Serves the event loop (the channel's slots run on this thread) until the
// engine is free. It wakes on the end of the engine's run instead of polling,
// so the bench's own thread adds next to nothing to the CPU figures.
bool waitIdle(Transaction* engine, int timeoutMs)
{
    const double end = wallSeconds() + timeoutMs / 1000.0;
    while (!engine->isLibre()) {
        if (wallSeconds() > end) {
            return false;
        }
        QEventLoop loop;
        QObject::connect(engine, &QThread::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(250, &loop, &QEventLoop::quit);
        if (!engine->isLibre()) {
            loop.exec();
        }
    }
    return true;
}

// The engine's channel; it also notes when the firmware update reports progress.
class BenchChannel : public TestChannel
{
public:
    void updatingProgress(float porcentaje, bool start, bool end, bool result) override
    {
        const double now = wallSeconds();
        if (start) {
            progress.clear();
        }
        progress.push_back(now);
        TestChannel::updatingProgress(porcentaje, start, end, result);
    }
    std::vector<double> progress; // written by the flashing thread, read after it ended
};

struct Peers
{
    std::unique_ptr<simreader::SimBus> bus;
    std::unique_ptr<simreader::SimReader> reader;
    std::unique_ptr<KiroTest::SimBackend> backend;
    std::unique_ptr<KiroTest::SimUpdater> updateServer; // for the idle figure, started on first use
    std::unique_ptr<BenchChannel> channel;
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
        p.channel = std::make_unique<BenchChannel>();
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
        if (!started || !waitIdle(p.engine, 60000) || p.engine->getCodigoError() != 0) {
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

// One balance query, its wall and CPU seconds; false when it failed.
bool timedBalanceQuery(Transaction* engine, double& wall, double& cpu, quint16 expected = 0)
{
    const double w0 = wallSeconds();
    const double c0 = processCpuSeconds();
    if (!engine->consultarSaldo(4) || !waitIdle(engine, 90000) || engine->getCodigoError() != expected) {
        return false;
    }
    wall = wallSeconds() - w0;
    cpu = processCpuSeconds() - c0;
    return true;
}

// A balance query whose back-end answers after 5 s, against the same query
// answered at once: the extra CPU over the extra wall time is what the wait
// costs, as a share of one core.
void BM_WaitForSlowBackEnd(benchmark::State& state)
{
    prepare(state, false, false);
    Peers& p = peers();
    for (auto _ : state) {
        double wallFast = 0, cpuFast = 0, wallSlow = 0, cpuSlow = 0;
        const bool fast = timedBalanceQuery(p.engine, wallFast, cpuFast);
        p.backend->setFault(QJsonObject{{"kind", "delay"}, {"seconds", 5}, {"transport", "tcp"}, {"command", 1}});
        if (!fast || !timedBalanceQuery(p.engine, wallSlow, cpuSlow)) {
            state.SkipWithError("operation failed");
            break;
        }
        state.counters["wait_s"] = wallSlow - wallFast;
        state.counters["wait_cpu_ms"] = (cpuSlow - cpuFast) * 1000;
        state.counters["wait_core_pct"] = 100 * (cpuSlow - cpuFast) / (wallSlow - wallFast);
    }
    p.backend->clearFaults();
}

// A balance query whose every endpoint refuses (both servers' sockets and web
// services), then the internet probe, which finds nothing: the whole
// operation is waiting.
void BM_EveryEndpointRefused(benchmark::State& state)
{
    prepare(state, false, false);
    Peers& p = peers();
    for (auto _ : state) {
        for (const QString& host : KiroTest::SimBackend::Options::forInstallation().addresses) {
            p.backend->setFault("refuse", "tcp", host);
            p.backend->setFault("refuse", "http", host);
        }
        p.channel->dropHttpConnections();
        double wall = 0, cpu = 0;
        const bool done = timedBalanceQuery(p.engine, wall, cpu, ERR_SIN_CONEXION_SERVER);
        p.backend->clearFaults();
        if (!done) {
            state.SkipWithError("operation did not end with 1002");
            break;
        }
        state.counters["wall_s"] = wall;
        state.counters["cpu_ms"] = cpu * 1000;
        state.counters["core_pct"] = 100 * cpu / wall;
    }
}

// CPU seconds and voluntary context switches (each one a wake-up after the thread blocked) of every
// thread of a process, by thread id.
struct ThreadUse
{
    std::string name;
    double cpu = 0;
    double wakeUps = 0;
};

std::map<QString, ThreadUse> threadUse(qint64 pid)
{
    std::map<QString, ThreadUse> out;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        QFile stat(tasks.filePath(tid + "/schedstat"));
        QFile status(tasks.filePath(tid + "/status"));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) {
            continue;
        }
        ThreadUse use;
        use.name = comm.readAll().trimmed().toStdString();
        use.cpu = stat.readAll().split(' ').value(0).toDouble() / 1e9;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                use.wakeUps = line.mid(line.indexOf(':') + 1).trimmed().toDouble();
            }
        }
        out[tid] = use;
    }
    return out;
}

// The program itself (a child process on the bench's emulated bus, so the reader emulator's work stays
// in this process) rests on its main page, with the reader plugged in (argument 1) or absent (0), and
// the simulated update server answering, so that its first pass ends and the updater thread waits for
// the next one: over 20 s, the share of a core of the whole program and of each thread, and each
// thread's wake-ups per second. The GUI thread is the one whose id is the process's; the updater
// thread is named after its class; the others (the toolkit's and libusb's) are summed, and the
// busiest of them named on the standard error.
void BM_IdleOnMainPage(benchmark::State& state)
{
    Peers& p = peers();
    const bool readerPresent = state.range(0) != 0;
    if (!p.updateServer) {
        p.updateServer = std::make_unique<KiroTest::SimUpdater>();
        if (!p.updateServer->start()) {
            state.SkipWithError("the simulated update server did not start");
            return;
        }
    }
    p.reader->setState(0);
    if (!readerPresent) {
        p.reader->unplug();
    }
    for (auto _ : state) {
        // Ends with the bench, however the bench ends.
        KiroTest::ChildProcess program;
        program.setProgram(QString(KIRO_BENCH_BINARY_DIR) + "/app/kiro");
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start();
        if (!program.waitForStarted(10000)) {
            state.SkipWithError("the program did not start");
            break;
        }
        // The start-up reader check, the updater thread's start and its first pass settle first.
        QThread::sleep(6);
        const qint64 pid = program.processId();
        const auto before = threadUse(pid);
        const double w0 = wallSeconds();
        QThread::sleep(20);
        const double wall = wallSeconds() - w0;
        const auto after = threadUse(pid);
        program.kill();
        program.waitForFinished(5000);
        double total = 0;
        double othersCpu = 0;
        double othersWakeUps = 0;
        std::map<std::string, std::pair<double, double>> byName; // the other threads
        for (const auto& t : after) {
            ThreadUse used = t.second;
            if (before.count(t.first)) {
                used.cpu -= before.at(t.first).cpu;
                used.wakeUps -= before.at(t.first).wakeUps;
            }
            total += used.cpu;
            if (t.first == QString::number(pid)) {
                state.counters["gui_pct"] = 100 * used.cpu / wall;
                state.counters["gui_wakeups_s"] = used.wakeUps / wall;
            } else if (used.name.rfind("CUpdater", 0) == 0) {
                state.counters["updater_pct"] = 100 * used.cpu / wall;
                state.counters["updater_wakeups_s"] = used.wakeUps / wall;
            } else {
                othersCpu += used.cpu;
                othersWakeUps += used.wakeUps;
                byName[used.name].first += used.cpu;
                byName[used.name].second += used.wakeUps;
            }
        }
        state.counters["other_threads_pct"] = 100 * othersCpu / wall;
        state.counters["other_wakeups_s"] = othersWakeUps / wall;
        state.counters["idle_core_pct"] = 100 * total / wall;
        for (const auto& n : byName) {
            std::fprintf(stderr, "  reader %s, thread %s: %.3f %% of a core, %.1f wake-ups/s\n",
                         readerPresent ? "present" : "absent", n.first.c_str(), 100 * n.second.first / wall,
                         n.second.second / wall);
        }
    }
    if (!readerPresent) {
        p.reader->plug();
    }
}

QByteArray firmwareImage(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i) {
        out[i] = char((i * 7 + 3) & 0xFF);
    }
    return out;
}

// The times of `rounds` rounds, each timed alone, added to `times`; their median does not move when
// the machine's other work delays a few of them.
template <typename Round>
void timeRounds(int rounds, Round round, std::vector<double>& times)
{
    for (int i = 0; i < rounds; ++i) {
        const double t0 = wallSeconds();
        round();
        times.push_back(wallSeconds() - t0);
    }
}

double median(std::vector<double> times)
{
    if (times.empty()) {
        return -1;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The two fixed pauses that follow an accepted firmware frame (200 and 300 microseconds), as long as
// they really last here.
void chunkPauses()
{
    QThread::usleep(200);
    QThread::usleep(300);
}

void timePauses(std::vector<double>& times)
{
    timeRounds(250, chunkPauses, times);
}

// The emulated bus and the pauses, per chunk, timed the way a chunk runs: a bare transport writes a
// chunk frame's bytes (three OUT reports), reads one IN report, and then pauses as the flash does, so
// that whatever the emulator still does after a transfer overlaps the pauses here as it does there.
// The simulated reader takes the reports without reading them as frames. What a chunk takes beyond
// this is the program's own work.
void timeBusAndPauses(Peers& p, std::vector<double>& times)
{
    p.reader->setInterpretFrames(false);
    CHidCom hid;
    if (hid.open()) {
        const QByteArray frame(150, '\x5a');
        simreader::Bytes report(64, 0);
        report[0] = 26;
        timeRounds(
            250,
            [&] {
                hid.write(quint16(frame.size()), reinterpret_cast<const quint8*>(frame.constData()));
                p.reader->pushInReport(report);
                hid.read(500);
                hid.clearQueue();
                chunkPauses();
            },
            times);
        hid.close();
    }
    p.reader->setInterpretFrames(true);
}

// A 64 KiB image flashed onto the simulated reader, already in its boot
// loader, from another thread as the updater thread does. The reader answers
// each frame after `state.range(0)` ms (15 is its default, 0 leaves the
// program and the USB transport alone). Per chunk: the time between the
// progress reports of two chunks; the ceiling is a chunk frame's three
// 64-byte reports at the 1 ms interval. Where a chunk's time goes, with the
// reader answering at once: the emulated bus (`transport_ms`), the two fixed
// pauses (`pauses_ms`) and the rest (the program's own work and scheduling);
// the bus and the pauses are timed together in a chunk's rhythm and the
// pauses alone, each as the median of single rounds, and the three add up to
// the median chunk (`median_chunk_ms`). `cpu_s` is the whole process, the reader
// emulator's thread included; `flash_thread_cpu_s` the flashing thread, most
// of it libusb asking the emulator again and again for the answer (the
// emulated device is always ready to be asked, where a real one wakes the
// caller once a report has come).
void BM_FirmwareFlash64KiB(benchmark::State& state)
{
    Peers& p = peers();
    simreader::Timings timings = p.reader->timings();
    const simreader::Timings kept = timings;
    timings.firmware = int(state.range(0));
    p.reader->setTimings(timings);
    p.channel->setScreen(0);
    p.channel->setProxState(0);
    const QByteArray image = firmwareImage(64 * 1024);
    const int chunks = image.size() / 128;
    for (auto _ : state) {
        p.reader->setState(1);
        // The bare rounds run before and after the flash, so that a change of the machine's load
        // during the flash weighs on both sides alike.
        std::vector<double> busAndPauses;
        std::vector<double> pauses;
        if (timings.firmware == 0) {
            p.reader->setState(0);
            timeBusAndPauses(p, busAndPauses);
            timePauses(pauses);
            p.reader->setState(1);
        }
        bool ok = false;
        double flashCpu = 0;
        const double w0 = wallSeconds();
        const double c0 = processCpuSeconds();
        std::thread flasher([&] {
            const double t0 = threadCpuSeconds();
            ok = p.engine->actualizarFirmware(image, 0x010204);
            flashCpu = threadCpuSeconds() - t0;
        });
        flasher.join();
        const double wall = wallSeconds() - w0;
        const double cpu = processCpuSeconds() - c0;
        QCoreApplication::processEvents();
        // Reports: the start, the start frame's, one per chunk, the end.
        const std::vector<double>& at = p.channel->progress;
        if (!ok || int(at.size()) != chunks + 3) {
            state.SkipWithError("the flash failed");
            break;
        }
        const double perChunk = (at[chunks + 1] - at[1]) / chunks;
        if (timings.firmware == 0) {
            // The split is of the median chunk, each part a median too, and the three add up to it.
            std::vector<double> each;
            for (int i = 1; i <= chunks; ++i) {
                each.push_back(at[i + 1] - at[i]);
            }
            const double medianChunk = median(each);
            timeBusAndPauses(p, busAndPauses);
            timePauses(pauses);
            const double bare = median(busAndPauses);
            const double paused = median(pauses);
            state.counters["median_chunk_ms"] = medianChunk * 1000;
            state.counters["transport_ms"] = (bare - paused) * 1000;
            state.counters["pauses_ms"] = paused * 1000;
            state.counters["rest_ms"] = (medianChunk - bare) * 1000;
        }
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu;
        state.counters["flash_thread_cpu_s"] = flashCpu;
        state.counters["chunk_ms"] = perChunk * 1000;
        state.counters["chunk_to_3ms"] = perChunk / 0.003;
    }
    p.reader->setTimings(kept);
    p.reader->setState(0);
}

// The same 64 KiB flash with the reader it is meant for named, so that the flash ends with the judgement
// of what the reader answers once its last chunk is in; the reader answers each frame at once. With
// argument 1 the reader answers its status query with the written version at once; with 0 it gives no
// status answer for longer than the judgement waits (the flash is then taken as written). `wall_s` is
// the flash from its start to its result, `judged_ms` the time from the last chunk's progress report to
// the end's, `status_queries` the reader's status queries after its last chunk.
void BM_FirmwareFlashJudged64KiB(benchmark::State& state)
{
    Peers& p = peers();
    const bool answering = state.range(0) != 0;
    simreader::Timings timings = p.reader->timings();
    const simreader::Timings kept = timings;
    timings.firmware = 0;
    p.reader->setTimings(timings);
    p.reader->setFlashedVersion({1, 2, 4});
    p.channel->setScreen(0);
    p.channel->setProxState(0);
    const QByteArray image = firmwareImage(64 * 1024);
    const int chunks = image.size() / 128;
    FirmwareTarget target;
    target.hardwareMajor = 2;
    target.idTerminal = 0x00A1B2C3;
    for (auto _ : state) {
        p.reader->clearFaults();
        p.reader->setState(1);
        if (!answering) {
            simreader::Fault silent;
            silent.kind = simreader::Fault::Kind::Silence;
            silent.command = 5;
            silent.forMs = 8000;
            silent.afterImage = true;
            p.reader->addFault(silent);
        }
        p.reader->clearRequests();
        bool ok = false;
        FirmwareEnd end = FirmwareEnd::Failed;
        const double w0 = wallSeconds();
        std::thread flasher([&] { ok = p.engine->actualizarFirmware(image, 0x010204, &target, &end); });
        flasher.join();
        const double wall = wallSeconds() - w0;
        QCoreApplication::processEvents();
        const std::vector<double>& at = p.channel->progress;
        if (!ok || end != FirmwareEnd::Flashed || int(at.size()) != chunks + 3) {
            state.SkipWithError("the flash failed");
            break;
        }
        int queries = 0;
        bool imageIn = false;
        for (const simreader::RequestFrame& r : p.reader->requests()) {
            imageIn = imageIn || (r.command == 11 && r.payload.size() >= 6 && r.payload[5] != 0);
            queries += imageIn && r.command == 5 ? 1 : 0;
        }
        state.counters["wall_s"] = wall;
        state.counters["judged_ms"] = (at[chunks + 2] - at[chunks + 1]) * 1000;
        state.counters["status_queries"] = queries;
    }
    p.reader->clearFaults();
    p.reader->setTimings(kept);
    p.reader->setState(0);
    simreader::FirmwareInfo info = p.reader->firmwareInfo();
    info.version = {1, 2, 3};
    p.reader->setFirmwareInfo(info);
}

BENCHMARK(BM_BalanceQuerySocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BalanceQueryWebService)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_TopUpSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_TopUpWebService)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WaitForSlowBackEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(1);
BENCHMARK(BM_EveryEndpointRefused)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);
BENCHMARK(BM_IdleOnMainPage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FirmwareFlash64KiB)
    ->Arg(15)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);
BENCHMARK(BM_FirmwareFlashJudged64KiB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    // Run again on the emulated bus, inside a private network namespace.
    if (!runIsolated(argc, argv, {"--netns", "--umockdev"})) {
        return 1;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The engine lives until the process ends; the peers are taken down first, each with its folder.
    Peers& p = peers();
    waitIdle(p.engine, 30000);
    p.backend.reset();
    p.updateServer.reset();
    p.reader.reset();
    p.bus.reset();
    std::_Exit(0);
}
