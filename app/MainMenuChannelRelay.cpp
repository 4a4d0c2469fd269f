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

// The property that carries, on each update reply, the transport call it was
// posted for.
const char* const kUpdaterCall = "updaterCall";

// How long an update request may go without a byte moving before the toolkit
// gives it up: as long as the command exchange waits for an answer to any of
// its sends, which a resend keeps in this one request.
int updaterTransferTimeout()
{
    const CUpdaterConfig* config = CUpdaterConfig::existingInstance();
    const UpdaterCoreConfig defaults;
    std::uint64_t milliseconds = config ? config->coreConfig.Cmd_Tout : 0;
    if (milliseconds == 0) {
        milliseconds = defaults.Cmd_Tout;
    }
    const std::uint64_t sends = 1 + std::uint64_t(config ? config->coreConfig.Cmd_Reint : defaults.Cmd_Reint);
    return int(qMin<std::uint64_t>(milliseconds * sends, INT_MAX));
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
    bool resend = false;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        // The command exchange sends a frame again, unchanged, when its answer
        // is late. The request in flight carries that frame already and its
        // answer is as good as the resend's: posting again would give it up,
        // and a service slower than one wait would never be heard.
        resend =
            updaterRequestOpen && data == updaterOpenFrame && dnsPath == updaterOpenPath && port == updaterOpenPort;
    }
    if (resend) {
        writeUpdaterLog(kTag + "Reenvio de la peticion pendiente, se espera su respuesta");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        ++updaterGeneration;
        updaterRequestOpen = true;
        updaterOpenFrame = data;
        updaterOpenPath = dnsPath;
        updaterOpenPort = port;
        queuedUpdaterWrites.push_back(updaterGeneration);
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
        updaterRequestOpen = false;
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

    // A service that holds requests open keeps this one's connection no longer
    // than the exchange waits for it.
    updaterRequest.setTransferTimeout(updaterTransferTimeout());

    // The transport has moved past the request still in flight (it sends a
    // new frame only then): left running, it would keep its connection and
    // its answer would reach the transport during the new exchange.
    abortReply(pendingUpdaterReply);
    // The signals come in the order of the calls: this slot's call is the
    // oldest whose post is still to come. A call made since then was queued
    // ahead of the new reply's own events: its slot runs first and gives the
    // reply up.
    quint64 call = 0;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        if (!queuedUpdaterWrites.empty()) {
            call = queuedUpdaterWrites.front();
            queuedUpdaterWrites.pop_front();
        }
    }
    pendingUpdaterReply = updaterManager.post(updaterRequest, QByteArray());
    pendingUpdaterReply->setProperty(kUpdaterCall, call);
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
    const quint64 generation = reply->property(kUpdaterCall).toULongLong();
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
            // Given up by its time-out or the proxy budget: the exchange's
            // next resend posts the frame anew.
            endUpdaterRequest(generation);
            return;
        }
        const std::unique_lock<std::mutex> lock = holdCurrentUpdaterReply(wasPending, generation);
        if (lock.owns_lock()) {
            updaterRequestOpen = false;
            if (udpServerCom) {
                udpServerCom->webServiceFailed();
            }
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
        endUpdaterRequest(generation);
        return;
    }
    const std::unique_lock<std::mutex> lock = holdCurrentUpdaterReply(wasPending, generation);
    if (lock.owns_lock()) {
        // Ended in the same hold as it is handed over: a resend that comes
        // after it posts anew, one that came before waits for this answer.
        updaterRequestOpen = false;
        if (udpServerCom) {
            udpServerCom->webServiceDataReceived(decoded);
        }
    }
}

void MainMenuChannel::endUpdaterRequest(quint64 generation)
{
    std::lock_guard<std::mutex> lock(channelMutex);
    if (generation == updaterGeneration) {
        updaterRequestOpen = false;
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
