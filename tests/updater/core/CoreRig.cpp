/*
 * Runs an updater core against a server over datagrams and records how its status changes. The
 * core is built, stepped and destroyed on one worker thread, to which the calling thread hands
 * jobs one at a time, blocking until each is done. Every step that changes the status adds an
 * entry to a history, from which item results and started passes are worked out afterwards. A core
 * must be built before it is stepped.
 */
#include "CoreRig.h"

#include "support/SimUpdater.h"
#include "updater/support/CUdpServerCom.h"

#include <QElapsedTimer>

namespace coretest
{

namespace
{

// The update-server transport of the application, in datagram mode to one server.
class DatagramTransport : public TestTransport
{
public:
    DatagramTransport(const QString& host, quint16 port)
        : com(nullptr)
    {
        server.ip = host;
        server.port = port;
        server.webServiceMode = false;
    }
    bool connect() override { return com.connectToServer(server); }
    void disconnect() override { com.disconnectFromServer(); }
    bool send(const std::uint8_t* frame, std::uint16_t length) override
    {
        return com.write(QByteArray(reinterpret_cast<const char*>(frame), length));
    }
    std::int32_t receive(std::uint8_t* buffer, std::uint32_t room) override
    {
        return com.read(reinterpret_cast<char*>(buffer), room);
    }
    void discard() override
    {
        QByteArray dropped;
        com.readAll(dropped);
    }
    bool pending() override { return com.hasPendingData(); }

private:
    CUdpServerCom com;
    ServerEndpoint server;
};

// Decides whether a step adds to the history, so a change in a field not compared here would go
// unrecorded.
bool sameStatus(const UpdaterStatus& a, const UpdaterStatus& b)
{
    return a.TipoCiclo == b.TipoCiclo && a.IdDisp == b.IdDisp && a.IdTipoUpd == b.IdTipoUpd &&
           a.IdTipoFile == b.IdTipoFile && a.Version == b.Version && a.FileName == b.FileName &&
           a.OffsetItem == b.OffsetItem && a.LenItem == b.LenItem && a.ResultItem == b.ResultItem &&
           a.NroItem == b.NroItem && a.CantItems == b.CantItems && a.OffsetTotal == b.OffsetTotal &&
           a.LenTotal == b.LenTotal && a.UpdateResult == b.UpdateResult && a.UploadResult == b.UploadResult &&
           a.SendResultAppliedResult == b.SendResultAppliedResult &&
           a.SendResultPendingResult == b.SendResultPendingResult;
}

} // namespace

// ---- JobThread ----

JobThread::~JobThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    wake.notify_all();
    // A QThread must not be destroyed while it runs, so the destructor waits for run to return.
    wait();
}

// There is a single job slot, so only one caller may use it at a time. A job must not call this
// again on its own thread: it would wait for a busy flag that only that thread can clear.
void JobThread::call(const std::function<void()>& job)
{
    if (!isRunning())
        start();
    std::unique_lock<std::mutex> lock(mutex);
    pending = job;
    busy = true;
    wake.notify_all();
    // Caller and worker share one condition variable, so each wakes on the other's signals and
    // must recheck its own condition.
    wake.wait(lock, [this] { return !busy; });
}

void JobThread::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return quit || busy; });
        // Checked before quit, so a job already handed over still runs before the thread ends.
        if (busy) {
            std::function<void()> job = std::move(pending);
            // The job runs without the mutex held.
            lock.unlock();
            job();
            lock.lock();
            busy = false;
            wake.notify_all();
        } else if (quit) {
            return;
        }
    }
}

// ---- CoreRig ----

CoreRig::CoreRig()
{
    app.setSpeed(1);
}

CoreRig::~CoreRig()
{
    destroy();
}

void CoreRig::build(const UpdaterCoreConfig& config)
{
    thread.call([&] {
        // The old core goes first, while the transport it reaches through app still exists.
        // destroy keeps the same order.
        updater.reset();
        const KiroTest::SimUpdater::Options server;
        app.transport.reset(new DatagramTransport(server.udpHost, server.udpPort));
        updater.reset(new CUpdater(config, &app));
        app.updater = updater.get();
    });
    // Makes the first status of the new core count as a change. The history itself is kept across
    // builds.
    haveLast = false;
}

void CoreRig::destroy()
{
    thread.call([&] {
        updater.reset();
        app.updater = nullptr;
        app.transport.reset();
    });
}

void CoreRig::step()
{
    updater->Task();
    UpdaterStatus s;
    updater->GetStatus(s);
    if (!haveLast || !sameStatus(s, last))
        history.push_back(s);
    last = s;
    haveLast = true;
}

bool CoreRig::runUntil(const std::function<bool(const UpdaterStatus&)>& stop, int timeoutMs)
{
    bool held = false;
    thread.call([&] {
        QElapsedTimer clock;
        clock.start();
        // The time limit is checked only between steps, so a long Task can overrun it, and a limit
        // of 0 returns false without stepping. The stop condition runs on the worker thread.
        while (clock.elapsed() < timeoutMs) {
            step();
            if (stop(last)) {
                held = true;
                return;
            }
            QThread::usleep(500);
        }
    });
    return held;
}

bool CoreRig::runPass(int timeoutMs)
{
    bool started = false;
    return runUntil(
        [&](const UpdaterStatus& s) {
            // The core may still be idle on the first steps, so idle ends the pass only after
            // another state has been seen.
            if (s.TipoCiclo != STATUS_IDLE)
                started = true;
            return started && s.TipoCiclo == STATUS_IDLE;
        },
        timeoutMs);
}

void CoreRig::runSteps(int steps)
{
    thread.call([&] {
        for (int i = 0; i < steps; ++i) {
            step();
            QThread::usleep(200);
        }
    });
}

void CoreRig::withCore(const std::function<void(CUpdater&)>& job)
{
    thread.call([&] { job(*updater); });
}

std::vector<std::int32_t> CoreRig::itemResults(std::int32_t cycle) const
{
    std::vector<std::int32_t> results;
    for (const UpdaterStatus& s : history) {
        if (s.TipoCiclo != cycle || s.NroItem == 0)
            continue;
        if (results.size() < s.NroItem)
            results.resize(s.NroItem, 0);
        // Items count from 1 and the latest status of an item wins. If only items 1 and 3 were
        // seen, the result has three entries with 0 in the middle.
        results[s.NroItem - 1] = s.ResultItem;
    }
    return results;
}

int CoreRig::passesStarted() const
{
    int n = 0;
    // Counts entries into the starting state, not its records: idle, starting, starting, idle,
    // starting gives 2.
    for (std::size_t i = 0; i < history.size(); ++i)
        if (history[i].TipoCiclo == STATUS_STARTING && (i == 0 || history[i - 1].TipoCiclo != STATUS_STARTING))
            ++n;
    return n;
}

} // namespace coretest
