// The back-end socket: the engine's connect, write and disconnect requests carried out on the GUI thread,
// and what the socket reports back. In web-service mode a connect only records the service's address
// and a write posts the frame (MainMenuChannelWebService.cpp).

#include "app/MainMenuChannel.h"

#include "app/MainMenuChannelLog.h"

using ChannelLog::logLine;

// Drops whatever the previous connect left open, then either marks the channel connected at once
// (web-service mode) or starts a socket connection whose outcome arrives later through the slots
// below.
void MainMenuChannel::slotConnect(QString ip, uint16_t port, bool webServiceMode)
{
    // A proxy failure queues an abort that carries the generation it saw; moving the number on
    // keeps that late abort from killing the new connection.
    ++connectGeneration;
    socket.abort();
    abortReply(pendingReply);

    if (webServiceMode) {
        {
            std::lock_guard<std::mutex> lock(channelMutex);
            socketState = QAbstractSocket::ConnectedState;
        }
        webServiceUrl = ip;
        webServicePort = port;
        socket.abort();
        // The mutex is not recursive and the socket's state slots take it too, so it is released
        // around the socket calls and taken again here.
        std::lock_guard<std::mutex> lock(channelMutex);
        connected = true;
        return;
    }

    {
        std::lock_guard<std::mutex> lock(channelMutex);
        socketState = QAbstractSocket::UnconnectedState;
        connected = false;
    }
    // Port zero is what makes slotWrite use the socket instead of posting the frame.
    webServicePort = 0;
    webServiceUrl.clear();

    bool useProxy = false;
    const QNetworkProxy proxy = userProxy(&useProxy);
    socket.setProxy(proxy);
    if (useProxy) {
        // The budget is decremented before it is tested: 5 answers four challenges (4, 3, 2, 1
        // left) and the fifth, reaching 0, is refused.
        proxyAuthRetries = 5;
    }

    logLine("Conectando a socket diferida. Ip: " + ip.toUtf8() + " ,Puerto: " + QByteArray::number(port), 4);
    socket.connectToHost(ip, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void MainMenuChannel::slotDisconnect()
{
    // Qt sends pending bytes before closing, so `connected` is not cleared here but in
    // slotDisconected.
    socket.disconnectFromHost();
    logLine("Desconexion diferida", 4);
}

void MainMenuChannel::slotConected()
{
    logLine("Socket conexion establecida", 4);
    std::lock_guard<std::mutex> lock(channelMutex);
    connected = true;
}

void MainMenuChannel::slotDisconected()
{
    logLine("Socket Desconectado", 4);
    std::lock_guard<std::mutex> lock(channelMutex);
    connected = false;
}

void MainMenuChannel::slotStateChanged(QAbstractSocket::SocketState state)
{
    std::lock_guard<std::mutex> lock(channelMutex);
    socketState = state;
}

void MainMenuChannel::slotError(QAbstractSocket::SocketError error)
{
    logLine("de socket, qt nro: " + QByteArray::number(static_cast<int>(error)), 0);
}

void MainMenuChannel::slotBytesWritten(qint64 count)
{
    logLine("*********LLEGA BYTES WRITTEN*************", 4);
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        bytesWritten += count;
    }
    logLine("Escribio " + QByteArray::number(count) + " bytes en el socket", 4);
}

void MainMenuChannel::slotReadChannelFinished()
{
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        // Nothing is appended here, so `dataReady` can be true while `rxBuffer` is empty.
        dataReady = true;
    }
    logLine("Completo la lectura del socket", 4);
}

void MainMenuChannel::slotReadyRead()
{
    const QByteArray bytes = socket.readAll();
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        // Stream data may arrive in pieces, so it accumulates; a web-service reply replaces the
        // buffer instead.
        rxBuffer.append(bytes);
        dataReady = true;
    }
    logLine("lee " + QByteArray::number(bytes.size()) + " bytes de socket", 4);
}

void MainMenuChannel::slotAbortConnection()
{
    // Gives up only the web-service post; the socket and the `connected` flag stay as they are.
    abortReply(pendingReply);
}

void MainMenuChannel::slotWrite(QByteArray data, uint32_t idTerminal, bool firstPacket)
{
    if (webServicePort == 0) {
        socket.write(data);
        logLine("Escritura en socket diferida", 4);
        return;
    }

    postWebServiceFrame(data, idTerminal, firstPacket);
}
