/*
 * Keeps the process-wide runner in one atomic pointer: current() falls back to a static
 * child-process runner while it is null, and install() swaps it without deleting the old one.
 */
#include "updater/support/CommandRunner.h"

#include "updater/support/ChildProcessRunner.h"

#include <atomic>

namespace
{

std::atomic<CommandRunner*> installed{nullptr};

} // namespace

CommandRunner::~CommandRunner() = default;

CommandRunner* CommandRunner::current()
{
    static ChildProcessRunner childProcesses;
    CommandRunner* runner = installed.load(std::memory_order_acquire);
    return runner ? runner : &childProcesses;
}

CommandRunner* CommandRunner::install(CommandRunner* runner)
{
    return installed.exchange(runner, std::memory_order_acq_rel);
}
