#include "updater/support/ChildProcessRunner.h"

#include <QElapsedTimer>
#include <QProcess>

#include <unistd.h>

namespace
{

// How long a child ended at its time-out is waited for; a child that the system cannot end at once
// (one stuck in a device) does not hold the caller beyond it.
constexpr int killWaitMs = 5000;

// A child in a session of its own, with no controlling terminal: a program that asks for a password
// on the terminal when it has one (as older archivers do) reads it from its standard input instead.
class SessionLeaderProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setsid(); }
};

} // namespace

ProcessOutcome ChildProcessRunner::run(const ProcessCommand& command, int timeoutMs)
{
    ProcessOutcome outcome;
    if (command.program.isEmpty())
        return outcome;

    SessionLeaderProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    if (!command.workingFolder.isEmpty())
        process.setWorkingDirectory(command.workingFolder);

    QElapsedTimer clock;
    clock.start();
    process.start(command.program, command.arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(timeoutMs))
        return outcome;
    if (!command.input.isEmpty())
        process.write(command.input);
    // A child that reads its input sees its end instead of waiting for the time-out.
    process.closeWriteChannel();

    const int left = timeoutMs < 0 ? -1 : int(qMax<qint64>(0, timeoutMs - clock.elapsed()));
    if (!process.waitForFinished(left) || process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(killWaitMs);
        return outcome;
    }
    outcome.finished = true;
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = process.readAllStandardError();
    return outcome;
}
