// The internet probe: a connection to the probe host on port 80, through the user's proxy when one is
// configured, whose connecting or ending tells the engine the internet can be reached.

#include "app/MainMenuChannel.h"

#include "app/MainMenuChannelLog.h"
#include "installation_settings.h"

#include <QHostAddress>
#include <QHostInfo>

using ChannelLog::logLine;

void MainMenuChannel::slotVerifyInternetConnection()
{
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        internetReachable = false;
    }
    bool useProxy = false;
    internetSocket.setProxy(userProxy(&useProxy));
    if (useProxy) {
        internetProxyAuthRetries = 5;
    }
    logLine(QByteArray("Verificando internet contra ") + InstallationSettings::probeHostLabel, 4);

    const QString host = QString::fromUtf8(InstallationSettings::probeHost);
    QString target = host;
    const QHostInfo info = QHostInfo::fromName(host);
    if (!info.addresses().isEmpty()) {
        target = info.addresses().first().toString();
    }
    logLine("verificando internet en : " + target.toUtf8() + ": " + QByteArray::number(80), 4);
    // A probe left open by a cancelled check would refuse the new connection.
    if (internetSocket.state() != QAbstractSocket::UnconnectedState) {
        internetSocket.abort();
    }
    internetSocket.connectToHost(target, 80, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void MainMenuChannel::slotCloseInternetVerification()
{
    internetSocket.close();
}

void MainMenuChannel::slotInternetConnectionConected()
{
    std::lock_guard<std::mutex> lock(channelMutex);
    internetReachable = true;
}

void MainMenuChannel::slotInternetConnectionDisconected()
{
    std::lock_guard<std::mutex> lock(channelMutex);
    internetReachable = true;
}

void MainMenuChannel::slotInternetConnectionStateChanged(QAbstractSocket::SocketState state)
{
    logLine("Internet connection state: " + QByteArray::number(static_cast<int>(state)), 4);
    std::lock_guard<std::mutex> lock(channelMutex);
    internetReachable = false;
}

void MainMenuChannel::slotInternetConnectionError(QAbstractSocket::SocketError error)
{
    logLine("Internet connection error: " + QByteArray::number(static_cast<int>(error)), 0);
    internetProxyAuthRetries = 0;
}
