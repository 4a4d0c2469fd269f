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
// gives it up. The command exchange decides when a command has failed: a new
// frame, an abort or a disconnect gives its requests up, and so does a third
// send of the same frame for the oldest of them. This is only a backstop for a
// request nothing moves past, one wait beyond the command's whole budget of
// (1 + Cmd_Reint) x Cmd_Tout, so that it never cuts an answer the exchange
// still waits for.
int updaterTransferTimeout()
{
    const CUpdaterConfig* config = CUpdaterConfig::existingInstance();
    const UpdaterCoreConfig defaults;
    std::uint64_t milliseconds = config ? config->coreConfig.Cmd_Tout : 0;
    if (milliseconds == 0) {
        milliseconds = defaults.Cmd_Tout;
    }
    const std::uint64_t waits = 2 + std::uint64_t(config ? config->coreConfig.Cmd_Reint : defaults.Cmd_Reint);
    return int(qMin<std::uint64_t>(milliseconds * waits, INT_MAX));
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
        // is late. That is no new call: an answer to any post of the frame is
        // the answer the exchange waits for, as over datagrams.
        resend = updaterFrameOpen && data == updaterOpenFrame && dnsPath == updaterOpenPath && port == updaterOpenPort;
        if (!resend) {
            ++updaterGeneration;
            updaterFrameOpen = true;
            updaterOpenFrame = data;
            updaterOpenPath = dnsPath;
            updaterOpenPort = port;
            // The transport emptied its buffer for this request just before it
            // called here: an answer of the frame before that was handed over
            // in between is emptied too. No later one is handed over.
            if (udpServerCom) {
                QByteArray earlier;
                udpServerCom->readAll(earlier);
            }
        }
        queuedUpdaterWrites.push_back(updaterGeneration);
    }
    if (resend) {
        writeUpdaterLog(kTag + "Reenvio de la peticion pendiente, se envia de nuevo sin abandonar la anterior");
    }
    emit signalUpdaterWrite(data, dnsPath, port);
}

void MainMenuChannel::updaterAbort()
{
    writeUpdaterLog(kTag + "LLEGA UPDATER ABORT");
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        ++updaterGeneration;
        updaterFrameOpen = false;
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

    // A service that holds requests open keeps one's connection no longer
    // than the exchange could still wait for it.
    updaterRequest.setTransferTimeout(updaterTransferTimeout());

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
    // A resend of the frame in flight: the request already posted may still
    // bring the answer (a slow service) or may have lost it on a connection
    // that stays open; the new one is posted beside it and whichever answers
    // first is taken. A third send gives up the oldest, so that a service
    // that holds every request costs two connections at most. Otherwise the
    // transport has moved past the frame in flight (it sends a new frame only
    // then): left running, its requests would keep their connections and an
    // answer would reach the transport during the new exchange.
    abortReply(earlierUpdaterReply);
    if (pendingUpdaterReply && pendingUpdaterReply->property(kUpdaterCall).toULongLong() == call) {
        earlierUpdaterReply = pendingUpdaterReply;
        pendingUpdaterReply = nullptr;
    } else {
        abortReply(pendingUpdaterReply);
    }
    pendingUpdaterReply = updaterManager.post(updaterRequest, QByteArray());
    pendingUpdaterReply->setProperty(kUpdaterCall, call);
}

void MainMenuChannel::slotUpdaterAbort()
{
    // Each request of an earlier frame was given up when the next frame was
    // posted: these are the only ones in flight.
    abortUpdaterReplies();
}

void MainMenuChannel::abortUpdaterReplies()
{
    abortReply(earlierUpdaterReply);
    abortReply(pendingUpdaterReply);
}

void MainMenuChannel::slotUpdaterManagerFinished(QNetworkReply* reply)
{
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    // A reply given up earlier finishing after a newer post must not make the
    // relay forget the ones in flight, which could then no longer be aborted.
    // When the newer of two ends, the earlier is the one in flight.
    bool wasPending = false;
    if (reply == pendingUpdaterReply) {
        pendingUpdaterReply = earlierUpdaterReply;
        earlierUpdaterReply = nullptr;
        wasPending = true;
    } else if (reply == earlierUpdaterReply) {
        earlierUpdaterReply = nullptr;
        wasPending = true;
    }
    reply->deleteLater();

    // Only a reply in flight of the transport's latest call is its answer. The
    // transport moves on (next frame, disconnect) on the updater thread at
    // once, while the GUI thread may still deliver the old reply before the
    // queued slot that would give it up has run: such a reply, like any other
    // that is not in flight, is dropped whole (an aborted one is told apart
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
            return;
        }
        // Ended without an answer: a request of the frame still in flight
        // stays, and the exchange's next resend posts at once.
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
    {
        const std::unique_lock<std::mutex> lock = holdCurrentUpdaterReply(wasPending, generation);
        if (!lock.owns_lock()) {
            return;
        }
        if (udpServerCom) {
            udpServerCom->webServiceDataReceived(decoded);
        }
    }
    // The first answer is the frame's: the other request of the frame, if
    // one is still in flight, is given up at once. Outside the hold, since
    // an abort may report the reply finished at once.
    abortUpdaterReplies();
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
