// The web-service transport: each frame of the engine posted as one request on `manager`, the reply
// of the engine's current exchange decoded into the receive buffer, the others dropped; the request
// set-up and the reply decoding the update-server relay shares; the manager's other reports, logged.

#include "app/MainMenuChannel.h"

#include "app/MainMenuChannelLog.h"
#include "engine/Transaction.h"
#include "foundation/Config.h"

#include <QAuthenticator>
#include <QUrl>

#include <cstdio>

using ChannelLog::kHiddenPassword;
using ChannelLog::kTag;
using ChannelLog::logLine;

namespace
{
enum : quint16
{
    kErrDatosProtocolo = 1001,
    kErrSinConexionServer = 1002,
};
} // namespace

void MainMenuChannel::abortReply(QNetworkReply*& pending)
{
    if (pending) {
        QNetworkReply* reply = pending;
        pending = nullptr;
        reply->abort();
    }
}

void MainMenuChannel::prepareWebServicePost(QNetworkAccessManager& via, QNetworkRequest& post, qint16& proxyBudget,
                                            const QString& urlText, quint16 port,
                                            const std::function<void(const QByteArray&)>& log)
{
    bool useProxy = false;
    const QNetworkProxy proxy = userProxy(&useProxy);
    if (useProxy) {
        log("Setea proxy: Usuario: " + proxy.user().toUtf8() + " password: " + kHiddenPassword +
            " ip: " + proxy.hostName().toUtf8() + " puerto: " + QByteArray::number(proxy.port()));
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

void MainMenuChannel::postWebServiceFrame(const QByteArray& data, uint32_t idTerminal, bool firstPacket)
{
    const QByteArray route =
        QByteArray(firstPacket ? "1/" : "2/") + QByteArray::number(idTerminal) + "/" + data.toHex();

    prepareWebServicePost(manager, request, proxyAuthRetries, webServiceUrl + QString::fromUtf8(route), webServicePort,
                          [](const QByteArray& line) { logLine(line, 4); });

    // The engine has given up on the reply still in flight (it sends the next
    // frame only then): left running, it would answer this request.
    abortReply(pendingReply);
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        pendingReplyGeneration = exchangeGeneration;
    }
    pendingReply = manager.post(request, QByteArray());
    logLine("*********LLEGA SLOTWRIE*************", 4);

    std::lock_guard<std::mutex> lock(channelMutex);
    bytesWritten = bytesToWrite;
}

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
    if (error != QNetworkReply::OperationCanceledError && !holdCurrentReply(wasPending, generation).owns_lock()) {
        return;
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
        const std::unique_lock<std::mutex> lock = holdCurrentReply(wasPending, generation);
        if (!lock.owns_lock()) {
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

    deliverWebServiceReply(body, wasPending, generation);
}

std::unique_lock<std::mutex> MainMenuChannel::holdCurrentReply(bool wasPending, quint64 generation)
{
    std::unique_lock<std::mutex> lock(channelMutex);
    if (wasPending && generation == exchangeGeneration) {
        return lock;
    }
    lock.unlock();
    logLine("Descarta respuesta de web service que no es la pendiente", 4);
    return std::unique_lock<std::mutex>();
}

void MainMenuChannel::deliverWebServiceReply(const QByteArray& body, bool wasPending, quint64 generation)
{
    logLine("WEB SERVICE RX: " + body.toHex(), 4);
    logLine("Respuesta de web service: " + body, 4);

    QByteArray copy = body;
    QByteArray decoded;
    const bool parsed = parseWebServiceResponse(copy, decoded);
    if (parsed) {
        logLine("RX parsed: " + decoded.toHex(), 4);
    }
    {
        const std::unique_lock<std::mutex> lock = holdCurrentReply(wasPending, generation);
        if (!lock.owns_lock()) {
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
