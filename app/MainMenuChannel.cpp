#include "app/MainMenuChannel.h"

#include "engine/Transaction.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "installation_settings.h"
#include "updater/app/CUpdaterImplementation.h"
#include "updater/support/CUpdaterLog.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QHostInfo>
#include <QMetaType>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>

namespace
{
const QByteArray kTag("MainMenu: ");
const QByteArray kHiddenPassword("*********");

void logLine(const QByteArray& text, quint8 level)
{
    if (Log* log = Log::instance()) {
        log->write(kTag + text, level);
    }
}


enum : quint16
{
    kErrDatosProtocolo = 1001,
    kErrSinConexionServer = 1002,
};
} // namespace

MainMenuChannel::MainMenuChannel(QWidget* parent)
    : QWidget(parent)
{
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    socketState = socket.state();
    connectChannelSignals();
    connectRelaySignals();
}

MainMenuChannel::~MainMenuChannel()
{
    // The updater thread calls into the channel: it ends before the members go.
    quiesceUpdater(5000);
}

Transaction* MainMenuChannel::createTransaction()
{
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
    connect(&socket, &QAbstractSocket::errorOccurred, this,
            &MainMenuChannel::slotError);
    connect(&socket, &QTcpSocket::bytesWritten, this, &MainMenuChannel::slotBytesWritten);
    connect(&socket, &QTcpSocket::readChannelFinished, this, &MainMenuChannel::slotReadChannelFinished);
    connect(&socket, &QTcpSocket::readyRead, this, &MainMenuChannel::slotReadyRead);
    connect(&socket, &QTcpSocket::proxyAuthenticationRequired, this,
            &MainMenuChannel::slotSocketProxyAuthenticationRequired);

    connect(&internetSocket, &QTcpSocket::connected, this, &MainMenuChannel::slotInternetConnectionConected);
    connect(&internetSocket, &QTcpSocket::disconnected, this, &MainMenuChannel::slotInternetConnectionDisconected);
    connect(&internetSocket, &QTcpSocket::stateChanged, this,
            &MainMenuChannel::slotInternetConnectionStateChanged);
    connect(&internetSocket, &QAbstractSocket::errorOccurred, this,
            &MainMenuChannel::slotInternetConnectionError);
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

template <typename Ready>
void MainMenuChannel::waitFor(std::unique_lock<std::mutex>& lock, int usec, Ready ready)
{
    if (usec > 0) {
        channelChanged.wait_for(lock, std::chrono::microseconds(usec), ready);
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

qint64 MainMenuChannel::write(const QByteArray& data, quint32 idTerminal, bool firstPacket)
{
    logLine("*********LLEGA WRITE*************", 4);
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        ++exchangeGeneration;
        bytesWritten = 0;
        dataReady = false;
        bytesToWrite = data.size();
        rxBuffer.clear();
    }
    logLine("LLAMA A WRITE con " + QByteArray::number(data.size()) + " BYTES", 4);
    emit signalWrite(data, idTerminal, firstPacket);
    return data.size();
}

bool MainMenuChannel::waitBytesWritten(int usec)
{
    std::unique_lock<std::mutex> lock(channelMutex);
    waitFor(lock, usec, [this] { return bytesWritten == bytesToWrite; });
    return bytesWritten == bytesToWrite;
}

bool MainMenuChannel::waitDataReady(int usec)
{
    std::unique_lock<std::mutex> lock(channelMutex);
    // The flag stays up once bytes have come; with the buffer taken there is
    // nothing new to look at until the next delivery (bytes, the end of the
    // stream or a web-service reply, which may also bring an error code).
    const quint64 seen = dataEvents;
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
        connected = false;
    }
    emit signalConnect(ip, port, webServiceMode);
}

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
    connected = false;
}

void MainMenuChannel::newMessage(const std::string& text)
{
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
    return requireReaderReady ? reader == 0 : reader != 1;
}

void MainMenuChannel::updatingProgress(float porcentaje, bool start, bool end, bool result)
{
    emit signalUpdatingProgress(porcentaje, start, end, result);
}

// ---------------------------------------------------------------------------
// Back-end socket

QNetworkProxy MainMenuChannel::userProxy(bool* useProxyOut)
{
    bool useProxy = false;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
    bool priorizedWs = false;
    Config::instance()->getUserConfiguration(useProxy, host, port, user, password, priorizedWs);
    if (useProxyOut) {
        *useProxyOut = useProxy;
    }
    if (!useProxy) {
        return QNetworkProxy();
    }
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, port, user, password);
}

void MainMenuChannel::prepareWebServicePost(QNetworkAccessManager& via, QNetworkRequest& post, qint16& proxyBudget,
                                            const QString& urlText, quint16 port,
                                            const std::function<void(const QByteArray&)>& log)
{
    bool useProxy = false;
    const QNetworkProxy proxy = userProxy(&useProxy);
    if (useProxy) {
        log("Setea proxy: Usuario: " + proxy.user().toUtf8() + " password: " + kHiddenPassword + " ip: " +
            proxy.hostName().toUtf8() + " puerto: " + QByteArray::number(proxy.port()));
        via.setProxy(proxy);
        proxyBudget = 5;
    } else {
        via.setProxy(QNetworkProxy());
    }

    QUrl url(urlText, QUrl::TolerantMode);
    log("Url: " + urlText.toUtf8());
    log("Puerto: " + QByteArray::number(port));
    url.setPort(port);
    post.setUrl(url);

    const QByteArray credentials =
        (Config::instance()->getWebServiceUser() + ":" + Config::instance()->getWebServicePassword()).toLocal8Bit();
    post.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
}

void MainMenuChannel::slotConnect(QString ip, uint16_t port, bool webServiceMode)
{
    ++connectGeneration;
    socket.abort();
    if (pendingReply) {
        QNetworkReply* reply = pendingReply;
        pendingReply = nullptr;
        reply->abort();
    }

    if (webServiceMode) {
        {
            std::lock_guard<std::mutex> lock(channelMutex);
            socketState = QAbstractSocket::ConnectedState;
        }
        webServiceUrl = ip;
        webServicePort = port;
        socket.abort();
        std::lock_guard<std::mutex> lock(channelMutex);
        connected = true;
        return;
    }

    {
        std::lock_guard<std::mutex> lock(channelMutex);
        socketState = QAbstractSocket::UnconnectedState;
        connected = false;
    }
    webServicePort = 0;
    webServiceUrl.clear();

    bool useProxy = false;
    const QNetworkProxy proxy = userProxy(&useProxy);
    socket.setProxy(proxy);
    if (useProxy) {
        proxyAuthRetries = 5;
    }

    logLine("Conectando a socket diferida. Ip: " + ip.toUtf8() + " ,Puerto: " + QByteArray::number(port), 4);
    socket.connectToHost(ip, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void MainMenuChannel::slotDisconnect()
{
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
        dataReady = true;
    }
    logLine("Completo la lectura del socket", 4);
}

void MainMenuChannel::slotReadyRead()
{
    const QByteArray bytes = socket.readAll();
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        rxBuffer.append(bytes);
        dataReady = true;
    }
    logLine("lee " + QByteArray::number(bytes.size()) + " bytes de socket", 4);
}

void MainMenuChannel::slotAbortConnection()
{
    if (pendingReply) {
        QNetworkReply* reply = pendingReply;
        pendingReply = nullptr;
        reply->abort();
    }
}

void MainMenuChannel::slotWrite(QByteArray data, uint32_t idTerminal, bool firstPacket)
{
    if (webServicePort == 0) {
        socket.write(data);
        logLine("Escritura en socket diferida", 4);
        return;
    }

    const QByteArray route =
        QByteArray(firstPacket ? "1/" : "2/") + QByteArray::number(idTerminal) + "/" + data.toHex();

    prepareWebServicePost(manager, request, proxyAuthRetries, webServiceUrl + QString::fromUtf8(route),
                          webServicePort, [](const QByteArray& line) { logLine(line, 4); });

    // The engine has given up on the reply still in flight (it sends the next
    // frame only then): left running, it would answer this request.
    if (pendingReply) {
        QNetworkReply* stale = pendingReply;
        pendingReply = nullptr;
        stale->abort();
    }
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        pendingReplyGeneration = exchangeGeneration;
    }
    pendingReply = manager.post(request, QByteArray());
    logLine("*********LLEGA SLOTWRIE*************", 4);

    std::lock_guard<std::mutex> lock(channelMutex);
    bytesWritten = bytesToWrite;
}

// ---------------------------------------------------------------------------
// Web-service transport

void MainMenuChannel::slotManagerFinished(QNetworkReply* reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    const bool wasPending = reply == pendingReply;
    if (wasPending) {
        pendingReply = nullptr;
    }
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    reply->deleteLater();

    // Only the pending reply of the engine's current exchange is the engine's
    // answer. The engine resets the channel for its next frame or endpoint at
    // once, on its own thread, while the GUI thread may still deliver the old
    // reply before the next request's slot has run: a reply of an earlier
    // exchange, like any other that is not pending, is dropped whole (an
    // aborted one is told apart below). The check is repeated in the hold
    // that applies the reply, so the engine cannot move on in between.
    const quint64 generation = pendingReplyGeneration;
    const auto isCurrent = [&] { return wasPending && generation == exchangeGeneration; };
    const auto dropped = [] { logLine("Descarta respuesta de web service que no es la pendiente", 4); };
    if (error != QNetworkReply::OperationCanceledError) {
        std::unique_lock<std::mutex> lock(channelMutex);
        if (!isCurrent()) {
            lock.unlock();
            dropped();
            return;
        }
    }

    logLine("*********LLEGA FINISHED*************", 4);
    logLine("Codigo de Respuesta de web service: " + QByteArray::number(static_cast<int>(error)), 4);

    if (error == QNetworkReply::OperationCanceledError) {
        logLine("La operacion fue cancela, dropea error", 4);
        return;
    }

    // The engine's error code is set in the same hold as the flags it goes
    // with: a plain atomic store on the engine's side, which takes no lock.
    if (error != QNetworkReply::NoError) {
        std::unique_lock<std::mutex> lock(channelMutex);
        if (!isCurrent()) {
            lock.unlock();
            dropped();
            return;
        }
        if (transaction) {
            transaction->setCodigoError(kErrSinConexionServer);
        }
        connected = false;
        dataReady = true;
        bytesWritten = bytesToWrite;
        return;
    }

    logLine("WEB SERVICE RX: " + body.toHex(), 4);
    logLine("Respuesta de web service: " + body, 4);

    QByteArray copy = body;
    QByteArray decoded;
    const bool parsed = parseWebServiceResponse(copy, decoded);
    if (parsed) {
        logLine("RX parsed: " + decoded.toHex(), 4);
    }
    {
        std::unique_lock<std::mutex> lock(channelMutex);
        if (!isCurrent()) {
            lock.unlock();
            dropped();
            return;
        }
        bytesWritten = bytesToWrite;
        rxBuffer = parsed ? decoded : QByteArray();
        if (!parsed) {
            connected = false;
            if (transaction) {
                transaction->setCodigoError(kErrDatosProtocolo);
            }
        }
        dataReady = true;
    }
    if (!parsed) {
        logLine("Interpretando respuesta de webService", 0);
    }
}

int MainMenuChannel::hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return static_cast<unsigned char>(c);
}

quint8 MainMenuChannel::hexPairValue(char high, char low)
{
    return static_cast<quint8>(((hexDigitValue(high) << 4) | hexDigitValue(low)) & 0xFF);
}

bool MainMenuChannel::parseWebServiceResponse(QByteArray& reply, QByteArray& data)
{
    static const QByteArray dataKey("\"data\": \"");
    static const QByteArray errorKey("\"error\": ");

    const int dataAt = reply.indexOf(dataKey);
    if (dataAt < 0) {
        return false;
    }
    reply = reply.mid(dataAt + dataKey.size());

    const int errorAt = reply.lastIndexOf(errorKey);
    if (errorAt < 0) {
        return false;
    }
    const QByteArray beforeError = reply.left(errorAt);
    const int closeAt = beforeError.lastIndexOf("\",");
    if (closeAt < 0) {
        return false;
    }
    const QByteArray text = beforeError.left(closeAt);
    if (text.size() % 2 != 0) {
        return false;
    }
    for (int i = 0; i + 1 < text.size(); i += 2) {
        data.append(static_cast<char>(hexPairValue(text.at(i), text.at(i + 1))));
    }
    return !data.isEmpty();
}

void MainMenuChannel::slotManagerSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    logLine("LLEGO A slotManagerSslErrorserror: " + QByteArray::number(static_cast<int>(reply->error())) +
                ". cant errors: " + QByteArray::number(errors.size()),
            4);
    std::printf("LLEGO A slotManagerSslErrors\n");
    std::fflush(stdout);
}

void MainMenuChannel::slotManagerPreSharedKeyAuthenticationRequired(QNetworkReply*, QSslPreSharedKeyAuthenticator*)
{
    logLine("LLEGO A slotManagerPreSharedKeyAuthenticationRequired", 4);
}

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void MainMenuChannel::slotManagerNetworkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility)
{
    writeUpdaterLog(kTag + "LLEGO A slotManagerNetworkAccessibleChanged");
}
QT_WARNING_POP

void MainMenuChannel::slotManagerEncrypted(QNetworkReply*)
{
    logLine("LLEGO A slotManagerEncrypted", 4);
}

void MainMenuChannel::slotManagerAuthenticationRequired(QNetworkReply*, QAuthenticator*)
{
    // The credentials already travel in the Authorization header.
    logLine("LLEGO A slotManagerAuthenticationRequired", 4);
}

void MainMenuChannel::slotReadData()
{
    std::printf("LLEGO A slotReadData\n");
    std::fflush(stdout);
}

void MainMenuChannel::slotFinished()
{
    std::printf("LLEGO A slotFinished\n");
    std::fflush(stdout);
}

void MainMenuChannel::writeUpdaterLog(const QByteArray& text)
{
    CUpdaterLog* log = CUpdaterLog::instance();
    if (log && log->isEnabled(0)) {
        log->write(QString::fromUtf8(text));
    }
}

// ---------------------------------------------------------------------------
// Proxy authentication

void MainMenuChannel::slotManagerProxyAuthenticationRequired(const QNetworkProxy& proxy,
                                                             QAuthenticator* authenticator)
{
    --proxyAuthRetries;
    if (proxyAuthRetries <= 0) {
        if (pendingReply) {
            QNetworkReply* reply = pendingReply;
            pendingReply = nullptr;
            reply->abort();
        }
        logLine("Aborta por falla de autenticacion con proxy", 4);
    }
    logLine("LLEGO A slotManagerProxyAuthenticationRequired", 4);
    authenticator->setPassword(proxy.password());
    authenticator->setUser(proxy.user());
    logLine("usuario: " + authenticator->user().toUtf8(), 4);
    logLine("pass: " + kHiddenPassword, 4);
}

void MainMenuChannel::slotUpdaterManagerProxyAuthenticationRequired(const QNetworkProxy& proxy,
                                                                    QAuthenticator* authenticator)
{
    --updaterProxyAuthRetries;
    if (updaterProxyAuthRetries <= 0) {
        if (pendingUpdaterReply) {
            QNetworkReply* reply = pendingUpdaterReply;
            pendingUpdaterReply = nullptr;
            reply->abort();
        }
        writeUpdaterLog(kTag + "Aborta por falla de autenticacion con proxy");
    }
    writeUpdaterLog(kTag + "LLEGO A slotUpdaterManagerProxyAuthenticationRequired");
    authenticator->setPassword(proxy.password());
    authenticator->setUser(proxy.user());
    writeUpdaterLog(kTag + "usuario: " + authenticator->user().toUtf8());
    writeUpdaterLog(kTag + "pass: " + kHiddenPassword);
}

void MainMenuChannel::slotSocketProxyAuthenticationRequired(const QNetworkProxy& proxy,
                                                            QAuthenticator* authenticator)
{
    --proxyAuthRetries;
    if (proxyAuthRetries <= 0) {
        // Left unanswered, the challenge fails the connection attempt; the
        // socket is aborted once its proxy handshake has unwound (aborting it
        // inside its own signal would pull the handshake from under it).
        logLine("Aborta por falla de autenticacion con proxy", 4);
        const quint32 generation = connectGeneration;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == connectGeneration) {
                socket.abort();
            }
        });
        return;
    }
    logLine("LLEGO A slotSocketProxyAuthenticationRequired", 4);
    authenticator->setPassword(proxy.password());
    authenticator->setUser(proxy.user());
    logLine("usuario: " + authenticator->user().toUtf8(), 4);
    logLine("pass: " + kHiddenPassword, 4);
}

void MainMenuChannel::slotInternetVerifyManagerProxyAuthenticationRequired(const QNetworkProxy& proxy,
                                                                           QAuthenticator* authenticator)
{
    --internetProxyAuthRetries;
    if (internetProxyAuthRetries <= 0) {
        internetSocket.close();
        return;
    }
    writeUpdaterLog(kTag + "LLEGO A slotInternetVerifyManagerProxyAuthenticationRequired");
    authenticator->setPassword(proxy.password());
    authenticator->setUser(proxy.user());
}

// ---------------------------------------------------------------------------
// Internet probe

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
