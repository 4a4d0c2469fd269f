#include "support/PeerProcess.h"

#include <QFileInfo>
#include <QProcessEnvironment>

namespace KiroTest {

bool startPeer(QProcess &process, const QString &program, const QStringList &arguments, int timeoutMs,
               QString &error)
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

void endPeer(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace KiroTest
