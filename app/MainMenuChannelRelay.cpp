// The window's half of the update-server relay: the update transport's
// messages posted on `updaterManager`, their decoded replies handed back to the
// transport. Every line goes to the update library's log.

#include "app/MainMenuChannel.h"

#include "app/MainMenuChannelLog.h"
#include "updater/support/CUdpServerCom.h"
#include "updater/support/CUpdaterConfig.h"

#include <QAuthenticator>
#include <QUrl>

#include <climits>
#include <cstdint>

using ChannelLog::kTag;

namespace
{
const QByteArray kErrorTag("***ERROR MainMenu: ");

// How long an update request may go without a byte moving before the toolkit
// gives it up: as long as the command exchange waits for an answer.
int updaterTransferTimeout()
{
    const CUpdaterConfig* config = CUpdaterConfig::existingInstance();
    std::uint32_t milliseconds = config ? config->coreConfig.Cmd_Tout : 0;
    if (milliseconds == 0) {
        milliseconds = UpdaterCoreConfig().Cmd_Tout;
    }
    return int(qMin<std::uint32_t>(milliseconds, INT_MAX));
}
} // namespace

void MainMenuChannel::connectRelaySignals()
{
    connect(this, &MainMenuChannel::signalUpdaterWrite, this, &MainMenuChannel::slotUpdaterWrite);
    connect(this, &MainMenuChannel::signalUpdaterAbort, this, &MainMenuChannel::slotUpdaterAbort);
    connect(&updaterManager, &QNetworkAccessManager::finished, this, &MainMenuChannel::slotUpdaterManagerFinished);
    connect(&updaterManager, &QNetworkAccessManager::sslErrors, this, &MainMenuChannel::slotUpdaterManagerSslErrors);
    connect(&updaterManager, &QNetworkAccessManager::encrypted, this, &MainMenuChannel::slotUpdaterManagerEncrypted);
    connect(&updaterManager, &QNetworkAccessManager::authenticationRequired, this,
            &MainMenuChannel::slotUpdaterManagerAuthenticationRequired);
    connect(&updaterManager, &QNetworkAccessManager::preSharedKeyAuthenticationRequired, this,
            &MainMenuChannel::slotUpdaterManagerPreSharedKeyAuthenticationRequired);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    connect(&updaterManager, &QNetworkAccessManager::networkAccessibleChanged, this,
            &MainMenuChannel::slotUpdaterManagerNetworkAccessibleChanged);
    QT_WARNING_POP
}

void MainMenuChannel::setUdpServerCom(CUdpServerCom* com)
{
    std::lock_guard<std::mutex> lock(channelMutex);
    udpServerCom = com;
}

void MainMenuChannel::updaterWrite(const QByteArray& data, const QString& dnsPath, quint16 port)
{
    writeUpdaterLog(kTag + "LLEGA UPDATER WRITE");
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        ++updaterGeneration;
        // The transport emptied its buffer for this request just before it
        // called here: an answer of the request before that was handed over
        // in between is emptied too. No later one is handed over.
        if (udpServerCom) {
            QByteArray earlier;
            udpServerCom->readAll(earlier);
        }
    }
    emit signalUpdaterWrite(data, dnsPath, port);
}

void MainMenuChannel::updaterAbort()
{
    writeUpdaterLog(kTag + "LLEGA UPDATER ABORT");
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        ++updaterGeneration;
    }
    emit signalUpdaterAbort();
}

void MainMenuChannel::slotUpdaterWrite(QByteArray data, QString dnsPath, uint16_t port)
{
    writeUpdaterLog(kTag + "*********LLEGA SLOTWRIE UPDATER*************");

    // No route and no terminal id: the update service takes the frame text alone.
    prepareWebServicePost(updaterManager, updaterRequest, updaterProxyAuthRetries,
                          dnsPath + QString::fromLatin1(data.toHex()), port,
                          [this](const QByteArray& line) { writeUpdaterLog(kTag + line); });

    // A service that holds requests open would otherwise keep a connection for
    // each of them, and the toolkit opens only a few to one host.
    updaterRequest.setTransferTimeout(updaterTransferTimeout());

    // The transport has moved past the request still in flight (it sends the
    // next one only then): left running, it would keep its connection and its
    // answer would reach the transport during the new exchange.
    abortReply(pendingUpdaterReply);
    // A transport call made since this one was queued ahead of the new
    // reply's own events: its slot runs first and gives the reply up.
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        pendingUpdaterReplyGeneration = updaterGeneration;
    }
    pendingUpdaterReply = updaterManager.post(updaterRequest, QByteArray());
}

void MainMenuChannel::slotUpdaterAbort()
{
    // Each earlier request was given up when the next one was posted: the
    // pending one is the only one in flight.
    abortReply(pendingUpdaterReply);
}

void MainMenuChannel::slotUpdaterManagerFinished(QNetworkReply* reply)
{
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    // An older reply (given up when the newer one was posted) finishing after
    // a newer post must not make the relay forget the newer one, which could
    // then no longer be aborted.
    const bool wasPending = reply == pendingUpdaterReply;
    if (wasPending) {
        pendingUpdaterReply = nullptr;
    }
    reply->deleteLater();

    // Only the pending reply of the transport's latest call is its answer. The
    // transport moves on (next request, disconnect) on the updater thread at
    // once, while the GUI thread may still deliver the old reply before the
    // queued slot that would give it up has run: such a reply, like any other
    // that is not pending, is dropped whole (an aborted one is told apart
    // below). The check is repeated in the hold that hands the reply over, so
    // the transport cannot move on in between.
    const quint64 generation = pendingUpdaterReplyGeneration;
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::OperationCanceledError &&
        !holdCurrentUpdaterReply(wasPending, generation).owns_lock()) {
        return;
    }

    writeUpdaterLog(kTag + "*********LLEGA FINISHED UPDATER*************");
    if (error != QNetworkReply::NoError) {
        writeUpdaterLog(kErrorTag + "Codigo de Respuesta de web service: " + QByteArray::number(int(error)));
        if (error == QNetworkReply::OperationCanceledError) {
            writeUpdaterLog(kTag + "La operacion fue cancela, dropea error");
            return;
        }
        const std::unique_lock<std::mutex> lock = holdCurrentUpdaterReply(wasPending, generation);
        if (lock.owns_lock() && udpServerCom) {
            udpServerCom->webServiceFailed();
        }
        return;
    }

    writeUpdaterLog(kTag + "Codigo de Respuesta de web service: " + QByteArray::number(0));
    writeUpdaterLog(kTag + "WEB SERVICE RX: " + body.toHex());
    writeUpdaterLog(kTag + "Respuesta de web service: " + body);

    QByteArray copy = body;
    QByteArray decoded;
    if (!parseWebServiceResponse(copy, decoded)) {
        writeUpdaterLog(kErrorTag + "Interpretando respuesta de webService");
        return;
    }
    const std::unique_lock<std::mutex> lock = holdCurrentUpdaterReply(wasPending, generation);
    if (lock.owns_lock() && udpServerCom) {
        udpServerCom->webServiceDataReceived(decoded);
    }
}

std::unique_lock<std::mutex> MainMenuChannel::holdCurrentUpdaterReply(bool wasPending, quint64 generation)
{
    std::unique_lock<std::mutex> lock(channelMutex);
    if (wasPending && generation == updaterGeneration) {
        return lock;
    }
    lock.unlock();
    writeUpdaterLog(kTag + "Descarta respuesta de web service que no es la pendiente");
    return std::unique_lock<std::mutex>();
}

void MainMenuChannel::slotUpdaterManagerSslErrors(QNetworkReply* reply, const QList<QSslError>&)
{
    writeUpdaterLog(kTag + "LLEGO A slotUpdaterManagerSslErrorserror: " + QByteArray::number(int(reply->error())));
}

void MainMenuChannel::slotUpdaterManagerEncrypted(QNetworkReply*)
{
    writeUpdaterLog(kTag + "LLEGO A slotUpdaterManagerEncrypted");
}

void MainMenuChannel::slotUpdaterManagerAuthenticationRequired(QNetworkReply*, QAuthenticator*)
{
    // The credentials already travel in the Authorization header.
    writeUpdaterLog(kTag + "LLEGO A slotUpdaterManagerAuthenticationRequired");
}

void MainMenuChannel::slotUpdaterManagerPreSharedKeyAuthenticationRequired(QNetworkReply*,
                                                                           QSslPreSharedKeyAuthenticator*)
{
    writeUpdaterLog(kTag + "LLEGO A slotUpdaterManagerPreSharedKeyAuthenticationRequired");
}

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void MainMenuChannel::slotUpdaterManagerNetworkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility)
{
    writeUpdaterLog(kTag + "LLEGO A slotUpdaterManagerNetworkAccessibleChanged");
}
QT_WARNING_POP
