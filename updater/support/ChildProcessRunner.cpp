#include "updater/support/ChildProcessRunner.h"

#include <QElapsedTimer>
#include <QProcess>

ProcessOutcome ChildProcessRunner::run(const ProcessCommand &command, int timeoutMs)
{
    ProcessOutcome outcome;
    if (command.program.isEmpty())
        return outcome;

    QProcess process;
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
        process.waitForFinished(-1);
        return outcome;
    }
    outcome.finished = true;
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = process.readAllStandardError();
    return outcome;
}
