#pragma once

#include <QString>

#include <memory>

class QTcpServer;

namespace KiroTest
{

// Stands for the public web host of the internet probe: listens on a loopback
// address (by default the installation's probe host) on port 80, so that a
// plain TCP connection to it succeeds. The kernel completes the connections,
// so no event loop is needed. Start it inside the test's private network
// namespace (NETNS). Not thread-safe.
class ProbeHost
{
public:
    ProbeHost();
    ~ProbeHost();

    bool start(const QString& address = QString(), quint16 port = 80);
    void stop();
    bool isListening() const;
    QString lastError() const;

private:
    std::unique_ptr<QTcpServer> server_;
    QString error_;
};

} // namespace KiroTest
