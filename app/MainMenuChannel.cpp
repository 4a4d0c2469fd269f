// The channel's construction, the engine's waits and the cross-thread methods the engine and the updater
// thread call. The channel's GUI-thread halves are in files of their own: the back-end socket
// (MainMenuChannelSocket.cpp), the web-service transport (MainMenuChannelWebService.cpp), the update-server
// relay (MainMenuChannelRelay.cpp), the user's proxy and its challenges (MainMenuChannelProxy.cpp) and the
// internet probe (MainMenuChannelInternetProbe.cpp).

#include "app/MainMenuChannel.h"

#include "app/MainMenuChannelLog.h"
#include "engine/Transaction.h"
#include "updater/app/CUpdaterImplementation.h"
#include "updater/support/CUpdaterLog.h"

#include <QAuthenticator>
#include <QMetaType>

#include <chrono>

using ChannelLog::logLine;

// Turns requests made on the engine's worker thread and the updater thread into work on the GUI
// thread, and lets the engine block until that work shows a result. A request that expects an
// answer first resets the flags or counters for it under channelMutex, then emits a signal; the
// GUI-thread slots update the shared state, and a wake-up connected behind them makes sleeping
// waits test their condition again. So the request comes first, the wait after it, and readAll
// once waitDataReady has reported bytes.
MainMenuChannel::MainMenuChannel(QWidget* parent)
    : QWidget(parent)
{
    // A queued signal copies its arguments through Qt's meta-type system. The names are registered
    // in the spelling the signal declarations use, so that a lookup by name finds them.
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    // The engine reads this copy, because a QTcpSocket may be used only on its own thread. No lock
    // is needed yet: no other thread knows the object during construction.
    socketState = socket.state();
    connectChannelSignals();
    connectRelaySignals();
}

// Runs after a derived window's own members have gone, so a derived class whose parts the updater
// thread reaches has to stop that thread earlier. The wait is bounded at 5000 ms.
MainMenuChannel::~MainMenuChannel()
{
    // The updater thread calls into the channel: it ends before the members go.
    quiesceUpdater(5000);
}

Transaction* MainMenuChannel::createTransaction()
{
    // Later calls return the same engine. While the factory runs, `transaction` is still null,
    // which is why the updater gets the factory's `engine` argument instead.
    if (!transaction) {
        // The engine's constructor calls the factory once, on this thread.
        transaction = new Transaction(this, nullptr, [this](Transaction* engine, MainWindowServices*) {
            // The updater flashes and announces through the engine and relays through this window.
            updater = new CUpdaterImplementation(engine, this);
            return static_cast<UpdaterThreadServices*>(updater);
        });
    }
    return transaction;
}

void MainMenuChannel::quiesceUpdater(int milliseconds)
{
    if (updater) {
        updater->stop(milliseconds);
    }
}

// Must run once per window: a second call would double each connection and run the slots twice per
// signal. Qt calls slots in the order they were connected, and the wake-ups at the end depend on
// that.
void MainMenuChannel::connectChannelSignals()
{
    connect(this, &MainMenuChannel::signalConnect, this, &MainMenuChannel::slotConnect);
    connect(this, &MainMenuChannel::signalDisconnect, this, &MainMenuChannel::slotDisconnect);
    connect(this, &MainMenuChannel::signalWrite, this, &MainMenuChannel::slotWrite);
    connect(this, &MainMenuChannel::signalAbortConnection, this, &MainMenuChannel::slotAbortConnection);
    connect(this, &MainMenuChannel::signalVerifyInternetConnection, this,
            &MainMenuChannel::slotVerifyInternetConnection);
    connect(this, &MainMenuChannel::signalCloseInternetVerification, this,
            &MainMenuChannel::slotCloseInternetVerification);

    connect(&socket, &QTcpSocket::connected, this, &MainMenuChannel::slotConected);
    connect(&socket, &QTcpSocket::disconnected, this, &MainMenuChannel::slotDisconected);
    connect(&socket, &QTcpSocket::stateChanged, this, &MainMenuChannel::slotStateChanged);
    connect(&socket, &QAbstractSocket::errorOccurred, this, &MainMenuChannel::slotError);
    connect(&socket, &QTcpSocket::bytesWritten, this, &MainMenuChannel::slotBytesWritten);
    connect(&socket, &QTcpSocket::readChannelFinished, this, &MainMenuChannel::slotReadChannelFinished);
    connect(&socket, &QTcpSocket::readyRead, this, &MainMenuChannel::slotReadyRead);
    // The authenticator is filled in while the signal is being emitted, so this slot has to run
    // directly. It does, since the socket and the window live on the same thread.
    connect(&socket, &QTcpSocket::proxyAuthenticationRequired, this,
            &MainMenuChannel::slotSocketProxyAuthenticationRequired);

    connect(&internetSocket, &QTcpSocket::connected, this, &MainMenuChannel::slotInternetConnectionConected);
    connect(&internetSocket, &QTcpSocket::disconnected, this, &MainMenuChannel::slotInternetConnectionDisconected);
    connect(&internetSocket, &QTcpSocket::stateChanged, this, &MainMenuChannel::slotInternetConnectionStateChanged);
    connect(&internetSocket, &QAbstractSocket::errorOccurred, this, &MainMenuChannel::slotInternetConnectionError);
    connect(&internetSocket, &QTcpSocket::proxyAuthenticationRequired, this,
            &MainMenuChannel::slotInternetVerifyManagerProxyAuthenticationRequired);

    connect(&manager, &QNetworkAccessManager::finished, this, &MainMenuChannel::slotManagerFinished);
    connect(&manager, &QNetworkAccessManager::sslErrors, this, &MainMenuChannel::slotManagerSslErrors);
    connect(&manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &MainMenuChannel::slotManagerProxyAuthenticationRequired);
    connect(&manager, &QNetworkAccessManager::preSharedKeyAuthenticationRequired, this,
            &MainMenuChannel::slotManagerPreSharedKeyAuthenticationRequired);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    connect(&manager, &QNetworkAccessManager::networkAccessibleChanged, this,
            &MainMenuChannel::slotManagerNetworkAccessibleChanged);
    QT_WARNING_POP
    connect(&manager, &QNetworkAccessManager::encrypted, this, &MainMenuChannel::slotManagerEncrypted);
    connect(&manager, &QNetworkAccessManager::authenticationRequired, this,
            &MainMenuChannel::slotManagerAuthenticationRequired);
    connect(&updaterManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &MainMenuChannel::slotUpdaterManagerProxyAuthenticationRequired);

    // The engine's waits look again once a slot that changes what they wait
    // for has run: connected last, these run after the slots above.
    const auto wake = [this] { wakeWaits(false); };
    // Also advances dataEvents, which ends waitDataReady even when no bytes were added, as at the
    // end of the stream.
    const auto wakeOnData = [this] { wakeWaits(true); };
    connect(this, &MainMenuChannel::signalConnect, this, wake);
    connect(this, &MainMenuChannel::signalWrite, this, wake);
    for (QTcpSocket* s : {&socket, &internetSocket}) {
        connect(s, &QTcpSocket::connected, this, wake);
        connect(s, &QTcpSocket::disconnected, this, wake);
        connect(s, &QTcpSocket::stateChanged, this, wake);
    }
    connect(&socket, &QTcpSocket::bytesWritten, this, wake);
    connect(&socket, &QTcpSocket::readChannelFinished, this, wakeOnData);
    connect(&socket, &QTcpSocket::readyRead, this, wakeOnData);
    connect(&manager, &QNetworkAccessManager::finished, this, wakeOnData);
}

// Waits with different conditions sleep on the one condition variable, so all are woken and each
// tests its own. The mutex is released first, so that a woken thread does not block on it straight
// away.
void MainMenuChannel::wakeWaits(bool dataEvent)
{
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        if (dataEvent) {
            ++dataEvents;
        }
    }
    channelChanged.notify_all();
}

// Sleeping releases `lock` and returning holds it again, so the caller can read the result in the
// same hold. A zero or negative `usec` skips the wait and makes the caller a plain poll:
// waitConnected(0) just returns the current flag. The callers read the state again themselves, as
// a timeout is not reported here.
template <typename Ready>
void MainMenuChannel::waitFor(std::unique_lock<std::mutex>& lock, int usec, Ready ready)
{
    if (usec > 0) {
        channelChanged.wait_for(lock, std::chrono::microseconds(usec), ready);
    }
}

void MainMenuChannel::writeUpdaterLog(const QByteArray& text)
{
    CUpdaterLog* log = CUpdaterLog::instance();
    if (log && log->isEnabled(0)) {
        log->write(QString::fromUtf8(text));
    }
}

// ---------------------------------------------------------------------------
// Cross-thread methods

bool MainMenuChannel::isConnected()
{
    std::lock_guard<std::mutex> lock(channelMutex);
    return connected;
}

bool MainMenuChannel::waitConnected(int usec)
{
    std::unique_lock<std::mutex> lock(channelMutex);
    waitFor(lock, usec, [this] { return connected; });
    return connected;
}

int MainMenuChannel::getSocketState()
{
    std::lock_guard<std::mutex> lock(channelMutex);
    return socketState;
}

// The return value is the size of the frame accepted for sending, not a count of bytes sent;
// waitBytesWritten tells when those are out. Unread bytes of the previous exchange are discarded.
qint64 MainMenuChannel::write(const QByteArray& data, quint32 idTerminal, bool firstPacket)
{
    logLine("*********LLEGA WRITE*************", 4);
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        // Marks replies posted for the earlier exchange as stale, so a late one cannot be taken as
        // the answer to this frame.
        ++exchangeGeneration;
        bytesWritten = 0;
        dataReady = false;
        bytesToWrite = data.size();
        rxBuffer.clear();
    }
    logLine("LLAMA A WRITE con " + QByteArray::number(data.size()) + " BYTES", 4);
    // The counters are set before this, or the reset could wipe out progress already made on the
    // GUI thread. The lock is released too: on the GUI thread the slots would run inside the emit,
    // and wakeWaits would deadlock on the non-recursive mutex.
    emit signalWrite(data, idTerminal, firstPacket);
    return data.size();
}

// For a 300-byte frame, write sets the counters to 0 and 300, and the wait ends when bytesWritten
// reaches 300. After connectToHost both are 0, so it returns true at once.
bool MainMenuChannel::waitBytesWritten(int usec)
{
    std::unique_lock<std::mutex> lock(channelMutex);
    waitFor(lock, usec, [this] { return bytesWritten == bytesToWrite; });
    return bytesWritten == bytesToWrite;
}

// True does not promise unread bytes: readAll empties the buffer but leaves dataReady up, so
// callers must accept an empty read.
bool MainMenuChannel::waitDataReady(int usec)
{
    std::unique_lock<std::mutex> lock(channelMutex);
    // The flag stays up once bytes have come; with the buffer taken there is
    // nothing new to look at until the next delivery (bytes, the end of the
    // stream or a web-service reply, which may also bring an error code).
    const quint64 seen = dataEvents;
    // If readAll has emptied the buffer and dataEvents is 7, the first half fails and the thread
    // sleeps until a delivery makes it 8. Bytes already buffered end the wait at once.
    waitFor(lock, usec, [&] { return (dataReady && !rxBuffer.isEmpty()) || dataEvents != seen; });
    return dataReady;
}

qint64 MainMenuChannel::bytesAvailable()
{
    std::lock_guard<std::mutex> lock(channelMutex);
    return rxBuffer.size();
}

QByteArray MainMenuChannel::readAll()
{
    logLine("************READALL**************", 4);
    std::lock_guard<std::mutex> lock(channelMutex);
    // The copy shares the data, so clearing the member afterwards only drops its reference and
    // costs no second buffer.
    QByteArray out = rxBuffer;
    rxBuffer.clear();
    return out;
}

void MainMenuChannel::connectToHost(const QString& ip, quint16 port, bool webServiceMode)
{
    logLine("*********LLEGA CONNECT TO HOST*************", 4);
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        ++exchangeGeneration;
        bytesWritten = 0;
        bytesToWrite = 0;
        dataReady = false;
        // Cleared before the request goes out, so that waitConnected cannot return true on the
        // strength of the previous connection.
        connected = false;
    }
    emit signalConnect(ip, port, webServiceMode);
}

// Leaves `connected` and the exchange generation as they are, unlike connectToHost.
void MainMenuChannel::disconnectFromHost()
{
    logLine("*********LLEGA DISCONNECT*************", 4);
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        bytesWritten = 0;
        bytesToWrite = 0;
        dataReady = false;
    }
    emit signalDisconnect();
}

void MainMenuChannel::abortConnection()
{
    emit signalAbortConnection();
    std::lock_guard<std::mutex> lock(channelMutex);
    // Cleared here so that the engine need not wait for the GUI thread to handle the queued abort.
    connected = false;
}

void MainMenuChannel::newMessage(const std::string& text)
{
    // Passing the size keeps text after an embedded null character. The QString is a copy, so
    // `text` need not outlive the call.
    emit signalNewMessage(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

void MainMenuChannel::verifyInternetConnection()
{
    // A success of an earlier probe must not be read as the answer to this one.
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        internetReachable = false;
    }
    emit signalVerifyInternetConnection();
}

bool MainMenuChannel::isInternetReachable()
{
    std::lock_guard<std::mutex> lock(channelMutex);
    return internetReachable;
}

// False covers both a failed probe and one that has not answered within `usec`.
bool MainMenuChannel::waitInternetReachable(int usec)
{
    std::unique_lock<std::mutex> lock(channelMutex);
    waitFor(lock, usec, [this] { return internetReachable; });
    return internetReachable;
}

void MainMenuChannel::closeInternetVerification()
{
    emit signalCloseInternetVerification();
}

void MainMenuChannel::applicationNeedUpdate(const QString& installerPath)
{
    emit signalApplicationNeedUpdate(installerPath);
}

bool MainMenuChannel::isIdleOnMainScreen(bool requireReaderReady)
{
    if (screen.loadAcquire() != 0) {
        return false;
    }
    const int reader = proxState.loadAcquire();
    // With reader state 2 the result is false when readiness is required and true when it is not;
    // state 1 gives false either way, state 0 true. The screen and reader are read separately, so
    // the answer is not one joint snapshot.
    return requireReaderReady ? reader == 0 : reader != 1;
}

void MainMenuChannel::updatingProgress(float porcentaje, bool start, bool end, bool result)
{
    emit signalUpdatingProgress(porcentaje, start, end, result);
}
