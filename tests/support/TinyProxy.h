#pragma once

#include "support/PeerProcess.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace KiroTest
{

// A real HTTP proxy with Basic proxy authentication for the tests: Debian's
// tinyproxy, run in the foreground as a child process with a generated
// configuration. It listens on a loopback address only, lets through plain
// HTTP requests and allows CONNECT to ports 19000 and 80. Start it inside the
// test's private network namespace (NETNS). Not thread-safe.
class TinyProxy
{
public:
    TinyProxy();
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // Starts the proxy and waits until it accepts connections. An empty user
    // runs it without authentication. False (with lastError()) on failure.
    bool start(const QString& user, const QString& password, const QString& address = QStringLiteral("127.0.0.1"),
               quint16 port = 18888, int timeoutMs = 10000);
    void stop();
    bool isRunning() const;
    // The running proxy's process id, 0 when none runs.
    qint64 processId() const;

    QString address() const;
    quint16 port() const;
    QString lastError() const;
    // The proxy's own log (one entry per connection and request).
    QByteArray log() const;

private:
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString address_;
    quint16 port_ = 0;
    QString error_;
    QByteArray log_;
};

} // namespace KiroTest
