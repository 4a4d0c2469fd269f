#include "support/PeerProcess.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace KiroTest
{

bool ChildProcess::mayStartHere()
{
    if (::gettid() == ::getpid())
        return true;
    setErrorString(QStringLiteral("started from a thread other than the main thread: the child would end as soon as "
                                  "that thread does; start it from the test's or the benchmark's own thread"));
    qWarning("%s: %s", qPrintable(QFileInfo(program()).fileName()), qPrintable(errorString()));
    return false;
}

void ChildProcess::start(const QString& program, const QStringList& arguments, OpenMode mode)
{
    setProgram(program);
    setArguments(arguments);
    start(mode);
}

void ChildProcess::start(OpenMode mode)
{
    if (mayStartHere())
        QProcess::start(mode);
}

bool ChildProcess::open(OpenMode mode)
{
    return mayStartHere() && QProcess::open(mode);
}

void ChildProcess::setupChildProcess()
{
    // Between fork and exec: only calls that are safe there.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the starter died before prctl() took effect, no signal would ever come; a changed parent
    // id reveals that, and the child exits without running the program.
    if (::getppid() != starter)
        ::_exit(127);
}

bool startPeer(ChildProcess& process, const QString& program, const QStringList& arguments, int timeoutMs,
               QString& error)
{
    process.setProgram(program);
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    process.setProcessEnvironment(environment);
    process.start();
    if (process.waitForStarted(timeoutMs))
        return true;
    error = QFileInfo(program).fileName() + QStringLiteral(" did not start: ") + process.errorString();
    return false;
}

void endPeer(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // The second wait is bounded too, so this returns after about 6 s at most.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace KiroTest
