#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

namespace KiroTest
{

// A child process of a test or a benchmark that does not outlive it: the system sends it SIGTERM
// as soon as the thread that started it ends, however that comes about (a return, a failed check, a
// crash, SIGINT or SIGTERM, std::_Exit), and a child whose starter is gone before it could ask for
// that ends at once. Start it from a thread that lives as long as the child is wanted: the test's or
// the benchmark's own.
class ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;

private:
    const pid_t starter = ::getpid();
};

// Starts program as a peer of the test, in the test's environment less
// LD_PRELOAD: a test under the umockdev preload must not hand the emulated USB
// bus to its peers. Set the output channels on process before. False, with
// error "<program's file name> did not start: <reason>", when it does not
// start within timeoutMs.
bool startPeer(ChildProcess& process, const QString& program, const QStringList& arguments, int timeoutMs,
               QString& error);

// Ends a running peer: SIGTERM, then SIGKILL when it lingers past 3 s.
void endPeer(QProcess& process);

} // namespace KiroTest
