#pragma once

#include "updater/support/CommandRunner.h"

// Starts each command as a real child process, in a session of its own without a controlling terminal,
// with its standard output and standard error captured apart.
// Needs no event loop: it blocks the calling thread until the child ends or the time-out passes. Holds no
// state, so one object serves every thread.
class ChildProcessRunner : public CommandRunner
{
public:
    ProcessOutcome run(const ProcessCommand& command, int timeoutMs) override;
};
