/*
 * Opens a loopback-only TCP listener and keeps it until stop() or destruction; this code never
 * accepts a connection, so clients just wait in the server's queue.
 */
#include "support/ProbeHost.h"

#include "installation_settings.h"

#include <QHostAddress>
#include <QTcpServer>

namespace KiroTest
{

ProbeHost::ProbeHost() = default;

ProbeHost::~ProbeHost()
{
    stop();
}

bool ProbeHost::start(const QString& address, quint16 port)
{
    stop();
    const QString host = address.isEmpty() ? QString::fromLatin1(InstallationSettings::probeHost) : address;
    const QHostAddress bind(host);
    // Text that is not an IP address, such as a host name, is refused here too: it parses to a
    // null address, which is not loopback.
    if (!bind.isLoopback()) {
        error_ = QStringLiteral("the probe host must be a loopback address: ") + host;
        return false;
    }
    server_ = std::make_unique<QTcpServer>();
    server_->setMaxPendingConnections(64);
    if (!server_->listen(bind, port)) {
        error_ = server_->errorString();
        server_.reset();
        return false;
    }
    return true;
}

void ProbeHost::stop()
{
    if (server_)
        server_->close();
    server_.reset();
}

bool ProbeHost::isListening() const
{
    return server_ && server_->isListening();
}

QString ProbeHost::lastError() const
{
    return error_;
}

} // namespace KiroTest
