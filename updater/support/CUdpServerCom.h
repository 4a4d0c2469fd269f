#pragma once

#include "foundation/Config.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class QUdpSocket;
class UpdaterRelayServices;

// The update library's way to its update server, in one of two modes chosen at each connection from the
// server it connects to:
// - datagram mode: each request frame is one UDP datagram sent straight to the server (never through a
//   proxy, which cannot carry datagrams), each response one datagram read from the socket;
// - relay mode: the server is a web service; each request frame goes to the main window (owner), which
//   posts it on the GUI thread and later hands the decoded reply to webServiceDataReceived.
// Nothing here waits or retries: the command exchange polls and keeps the time-outs.
//
// Threads: built on the GUI thread before the updater thread starts. The updater thread calls every
// operation but the two web-service hooks, which the GUI thread calls from the window's reply slot; the
// receive buffer and its data-ready flag are shared between the two under bufferLock. The datagram
// socket is made with the object but belongs to no thread until the first thread that uses it takes
// it (the updater thread); it is then only polled, never driven by an event loop. Destroy the object on
// the GUI thread once the updater thread no longer runs.
class CUdpServerCom
{
public:
    // Registers itself with the owner (setUdpServerCom). The owner may be null: relay mode then sends
    // nothing.
    explicit CUdpServerCom(UpdaterRelayServices* owner);
    CUdpServerCom(const CUdpServerCom&) = delete;
    CUdpServerCom& operator=(const CUdpServerCom&) = delete;
    virtual ~CUdpServerCom();

    // Connects to the application's current update server (Config::getUpdateServer).
    bool connectToServer();
    // Connects to the given server: its mode, then, in datagram mode, a blocking lookup of its name.
    bool connectToServer(const ServerEndpoint& server);
    bool disconnectFromServer();

    // false in datagram mode without a socket, else writeMessage.
    bool write(const QByteArray& data);
    // Sends one frame; true even when the datagram could not be sent (that is logged, and the command
    // exchange's time-out notices the lost frame).
    bool writeMessage(const QByteArray& data);
    // Up to maximum received bytes into destination: the count, 0 when nothing waits, -1 for a null
    // destination or a failed read, -2 in datagram mode without a socket. In datagram mode the bytes of
    // a datagram longer than maximum are lost.
    qint32 read(char* destination, quint32 maximum);
    // Relay mode: the rest of the reply; datagram mode: every datagram waiting, one after the other.
    void readAll(QByteArray& out);
    // Relay mode: a reply not yet read whole; datagram mode: a datagram waits.
    bool hasPendingData();
    // Relay mode: the whole reply, answering its size; datagram mode: the next datagram whole (-1
    // without a socket, 0 when none waits). No flow calls it.
    qint32 read(QByteArray& data);

    // GUI thread: a decoded web-service reply. Replaces the receive buffer and raises the data-ready
    // flag in one step, even for an empty reply. Virtual so that a test can count the calls.
    virtual void webServiceDataReceived(const QByteArray& data);
    // Called on the GUI thread after each reply put into the receive buffer, outside the buffer's
    // lock: the updater thread's loop uses it to wake at once. Set it before the relay is in use.
    void setDeliveryListener(std::function<void()> listener);

    // GUI thread: the request ended with a network error other than its own cancellation. Changes
    // nothing: the command exchange's time-out handles the missing reply.
    virtual void webServiceFailed();

private:
    // The socket, taken over by the calling thread at its first use.
    QUdpSocket* ownSocket();
    // Relay mode: the whole receive buffer, leaving it empty and the data-ready flag down.
    QByteArray takeReceived();

    std::unique_ptr<QUdpSocket> socket;
    QString host;
    quint16 port = 0;
    bool relayMode = false;
    QByteArray receiveBuffer;
    bool dataReady = false;
    UpdaterRelayServices* owner;
    std::function<void()> deliveryListener;
    QMutex bufferLock;
};
