#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace KiroTest {

// Starts program as a peer of the test, in the test's environment less
// LD_PRELOAD: a test under the umockdev preload must not hand the emulated USB
// bus to its peers. Set the output channels on process before. False, with
// error "<program's file name> did not start: <reason>", when it does not
// start within timeoutMs.
bool startPeer(QProcess &process, const QString &program, const QStringList &arguments, int timeoutMs,
               QString &error);

// Ends a running peer: SIGTERM, then SIGKILL when it lingers past 3 s.
void endPeer(QProcess &process);

} // namespace KiroTest
