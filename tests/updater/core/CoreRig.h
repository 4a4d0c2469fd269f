#pragma once

// An update core run the way the application's updater thread runs it: on a thread of its own without
// an event loop, one step after the other with a short sleep between them, on a clock that runs in real
// time (the test adds time with advance), reaching the simulated update server where it listens by
// default through the update-server transport in datagram mode. The test's own thread builds the rig,
// hands it jobs and waits for them; between jobs it talks to the simulated server and reads files and
// marks.

#include "UpdaterTestInterfaz.h"
#include "updater/core/CUpdater.h"
#include "updater/core/UpdaterCoreConfig.h"
#include "updater/core/UpdaterStatus.h"

#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace coretest
{

// A thread that runs the jobs it is handed, one at a time, and nothing else.
class JobThread : public QThread
{
public:
    ~JobThread() override;
    // Runs job on the thread and returns once it has run.
    void call(const std::function<void()>& job);

protected:
    void run() override;

private:
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> pending;
    bool busy = false;
    bool quit = false;
};

class CoreRig
{
public:
    CoreRig();
    ~CoreRig();

    UpdaterTestInterfaz app;

    // A new core with a new transport, on the rig's thread; an earlier core goes first.
    void build(const UpdaterCoreConfig& config);
    void destroy();

    // Steps the core until stop holds for its status or timeoutMs of real time have passed; true when
    // stop held. Every status that differs from the one before is kept in history.
    bool runUntil(const std::function<bool(const UpdaterStatus&)>& stop, int timeoutMs = 20000);
    // Runs until the next pass has started and ended again (the core is idle).
    bool runPass(int timeoutMs = 20000);
    // A number of steps, whatever they do.
    void runSteps(int steps);
    // Runs a job with the core on the rig's thread (StopCiclo, ApplyResult ...).
    void withCore(const std::function<void(CUpdater&)>& job);

    UpdaterStatus status() const { return last; }
    std::vector<UpdaterStatus> history;
    // The final ResultItem of each item of the cycles of a kind in the history, by NroItem from 1 (clear
    // the history before the cycle of interest).
    std::vector<std::int32_t> itemResults(std::int32_t cycle = STATUS_UPDATING) const;
    // How many passes started (TipoCiclo turned 4) in the history.
    int passesStarted() const;

private:
    void step();

    JobThread thread;
    std::unique_ptr<CUpdater> updater;
    UpdaterStatus last;
    bool haveLast = false;
};

} // namespace coretest
