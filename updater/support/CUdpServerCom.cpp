/*
 * Carries request frames to the update server and brings replies back, branching on relayMode in
 * nearly every operation. connectToServer picks the branch and sets host and port, which later
 * writes reuse. In datagram mode each operation fetches the socket through ownSocket and asks
 * datagramWaits before reading, so a read does not block for data. In relay mode a write empties
 * the receive buffer and hands the frame to the owner; webServiceDataReceived later fills that
 * buffer from the GUI thread, and the read functions drain it.
 */
#include "updater/support/CUdpServerCom.h"

#include "updater/support/CUpdaterLog.h"
#include "updater/support/UpdaterRelayServices.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>

namespace
{

void serverComLog(const QString& text)
{
    if (CUpdaterLog* log = CUpdaterLog::instance())
        log->log(QStringLiteral("SERVER_COM: ") + text, 0);
}

// Whether a datagram waits; a socket neither bound nor connected has none (and Qt warns when asked).
bool datagramWaits(QUdpSocket* udp)
{
    const QAbstractSocket::SocketState state = udp->state();
    return (state == QAbstractSocket::BoundState || state == QAbstractSocket::ConnectedState) &&
           udp->hasPendingDatagrams();
}

} // namespace

CUdpServerCom::CUdpServerCom(UpdaterRelayServices* owner)
    : socket(new QUdpSocket)
    , owner(owner)
{
    // Let go of the building thread, so that the updater thread can take the socket over.
    socket->moveToThread(nullptr);
    if (owner)
        owner->setUdpServerCom(this);
}

CUdpServerCom::~CUdpServerCom()
{
    disconnectFromServer();
    if (owner)
        owner->setUdpServerCom(nullptr);
}

QUdpSocket* CUdpServerCom::ownSocket()
{
    // Qt lets a thread pull an object to itself only while the object belongs to no thread, which
    // is how the constructor leaves the socket. Once taken, the test fails and the socket stays
    // with its first user.
    if (socket && !socket->thread())
        socket->moveToThread(QThread::currentThread());
    return socket.get();
}

bool CUdpServerCom::connectToServer()
{
    return connectToServer(Config::instance()->getUpdateServer());
}

bool CUdpServerCom::connectToServer(const ServerEndpoint& server)
{
    if (server.webServiceMode) {
        serverComLog(QStringLiteral("Connectando via TCP, mediante webService"));
        host = server.ip;
        port = server.port;
        relayMode = true;
        // A reply left over from an earlier connection must not pass for the answer to the first
        // request on this one.
        takeReceived();
        return true;
    }

    serverComLog(QStringLiteral("Connectando via UDP, directo con Updater"));
    QUdpSocket* udp = ownSocket();
    if (!udp)
        return false;
    const QHostInfo info = QHostInfo::fromName(server.ip);
    // The address is kept as text because writeMessage builds a QHostAddress from host, which
    // parses numeric addresses and looks up no names. When the lookup finds nothing, the name
    // stays as given and the connection attempt goes ahead with it.
    host = info.addresses().isEmpty() ? server.ip : info.addresses().first().toString();
    relayMode = false;
    port = server.port;
    // Datagrams go direct whatever the user's proxy: an HTTP proxy cannot carry them.
    udp->setProxy(QNetworkProxy::NoProxy);
    // A socket still bound to an earlier server (or still looking up a name that did not resolve)
    // would refuse the new connection.
    if (udp->state() != QAbstractSocket::UnconnectedState)
        udp->abort();
    udp->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    serverComLog(QStringLiteral("Conectado a ") + host + QLatin1Char(':') + QString::number(port));
    return true;
}

bool CUdpServerCom::disconnectFromServer()
{
    // relayMode stays set afterwards, so a second disconnect, the destructor's included, asks the
    // owner to abort again.
    if (relayMode) {
        if (owner)
            owner->updaterAbort();
        serverComLog(QStringLiteral("Desconectando via TCP, mediante webService"));
        return true;
    }
    serverComLog(QStringLiteral("Desconectando via UDP, directamente con Updater"));
    QUdpSocket* udp = ownSocket();
    if (!udp)
        return false;
    if (udp->state() != QAbstractSocket::UnconnectedState)
        udp->disconnectFromHost();
    return true;
}

bool CUdpServerCom::write(const QByteArray& data)
{
    if (!relayMode && !socket)
        return false;
    return writeMessage(data);
}

bool CUdpServerCom::writeMessage(const QByteArray& data)
{
    if (relayMode) {
        serverComLog(QStringLiteral("escribiendo via TCP, mediante webService"));
        // Drops what is left of the previous reply, so that the next bytes read belong to this
        // request. It has to come before updaterWrite: emptied afterwards, the buffer could
        // already hold the new reply.
        takeReceived();
        if (owner)
            owner->updaterWrite(data, host, port);
        return true;
    }

    serverComLog(QStringLiteral("escribiendo via UDP, directo con el updater"));
    QUdpSocket* udp = ownSocket();
    if (!udp)
        return true;
    if (udp->writeDatagram(data, QHostAddress(host), port) <= 0) {
        serverComLog(QStringLiteral("**** Error  [") + QString::number(int(udp->error())) +
                     QStringLiteral("] al enviar ") + host + QStringLiteral(" : ") + QString::number(port) +
                     QStringLiteral(". ") + udp->errorString());
    }
    return true;
}

qint32 CUdpServerCom::read(char* destination, quint32 maximum)
{
    if (!destination)
        return -1;
    if (relayMode) {
        QMutexLocker lock(&bufferLock);
        // A reply may be read in pieces: with 10 bytes buffered and a maximum of 4, successive
        // calls return 4, 4 and 2, and dataReady drops with the last. An empty reply returns 0 and
        // also lowers the flag.
        const int n = int(std::min<quint32>(maximum, quint32(receiveBuffer.size())));
        std::copy_n(receiveBuffer.constData(), n, destination);
        receiveBuffer.remove(0, n);
        dataReady = !receiveBuffer.isEmpty();
        return n;
    }
    QUdpSocket* udp = ownSocket();
    if (!udp)
        return -2;
    if (!datagramWaits(udp))
        return 0;
    // A size of -1 becomes 0, so the length passed on is not negative. With 500 bytes waiting and
    // a maximum of 200, 200 are asked for.
    const qint64 size = std::max<qint64>(udp->pendingDatagramSize(), 0);
    return qint32(udp->readDatagram(destination, std::min<qint64>(maximum, size)));
}

void CUdpServerCom::readAll(QByteArray& out)
{
    if (relayMode) {
        out = takeReceived();
        return;
    }
    out.clear();
    QUdpSocket* udp = ownSocket();
    if (!udp)
        return;
    // Each pass takes one datagram off the queue, which is what ends the loop. The boundaries
    // between datagrams are not kept in out.
    while (datagramWaits(udp))
        out += udp->receiveDatagram().data();
}

bool CUdpServerCom::hasPendingData()
{
    if (relayMode) {
        QMutexLocker lock(&bufferLock);
        // The flag is tested, not the buffer's size, so that an empty reply still counts as having
        // arrived.
        return dataReady;
    }
    QUdpSocket* udp = ownSocket();
    return udp && datagramWaits(udp);
}

qint32 CUdpServerCom::read(QByteArray& data)
{
    if (relayMode) {
        serverComLog(QStringLiteral("read data"));
        data = takeReceived();
        return qint32(data.size());
    }
    QUdpSocket* udp = ownSocket();
    if (!udp)
        return -1;
    if (!datagramWaits(udp))
        return 0;
    data.resize(int(std::max<qint64>(udp->pendingDatagramSize(), 0)));
    const qint64 n = udp->readDatagram(data.data(), data.size());
    // After a failed read n is -1: data is emptied, while the caller still gets the -1.
    data.resize(int(std::max<qint64>(n, 0)));
    return qint32(n);
}

QByteArray CUdpServerCom::takeReceived()
{
    QMutexLocker lock(&bufferLock);
    QByteArray taken;
    // The swap empties the buffer without copying its bytes. Flag and buffer change under one
    // lock, so a reply arriving from the GUI thread cannot fall between the two steps and lose its
    // flag.
    taken.swap(receiveBuffer);
    dataReady = false;
    return taken;
}

void CUdpServerCom::webServiceDataReceived(const QByteArray& data)
{
    serverComLog(QStringLiteral("Data leida de web service"));
    std::function<void()> listener;
    {
        QMutexLocker lock(&bufferLock);
        receiveBuffer = data;
        dataReady = true;
        // Copied under the lock and called after its release: a listener that calls hasPendingData
        // or a read function takes bufferLock again, and this mutex is not recursive, so calling
        // it here would deadlock.
        listener = deliveryListener;
    }
    if (listener) {
        listener();
    }
}

void CUdpServerCom::setDeliveryListener(std::function<void()> listener)
{
    QMutexLocker lock(&bufferLock);
    deliveryListener = std::move(listener);
}

void CUdpServerCom::webServiceFailed()
{
}
