#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One outside program to start: the program and its arguments go to the system as they stand, with no
// command shell between, so no blank, wildcard, quote or ";" in them is interpreted.
struct ProcessCommand
{
    QString program;
    QStringList arguments;
    QString workingFolder; // empty: the caller's current folder
    QByteArray input;      // written to the child's standard input, which is then closed
};

// What a started program left behind.
struct ProcessOutcome
{
    bool finished = false; // started and ended within the time-out
    QByteArray standardOutput;
    QByteArray standardError;
};

// The one way the command operations of CExec start a program. The process-wide runner starts real child
// processes; a test installs its own to record the fixed operations' commands instead of running them.
// run() may be called from any thread; an installed runner must outlive its use.
class CommandRunner
{
public:
    virtual ~CommandRunner();

    // Runs the command and waits at most timeoutMs for it to end; a child still running then is ended.
    virtual ProcessOutcome run(const ProcessCommand& command, int timeoutMs) = 0;

    // The runner in use: the installed one, else the one that starts child processes.
    static CommandRunner* current();
    // Installs runner (null restores the child-process runner); returns the one it replaces (null for the
    // child-process runner).
    static CommandRunner* install(CommandRunner* runner);
};
