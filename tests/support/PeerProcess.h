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
// that ends at once. So it starts only from the process's main thread (the test's or the benchmark's
// own), which lasts as long as the process. Started from any other thread, which may end while the
// child is still wanted (the child would die then, and this object would go on saying it runs), it
// refuses: nothing starts, waitForStarted() is false and errorString() says why.
class ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;

    // QProcess's, refused off the main thread.
    void start(const QString& program, const QStringList& arguments, OpenMode mode = ReadWrite);
    void start(OpenMode mode = ReadWrite);
    bool open(OpenMode mode = ReadWrite) override;

protected:
    void setupChildProcess() override;

private:
    // False, with the reason in errorString() and in a warning, unless this is the main thread.
    bool mayStartHere();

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
