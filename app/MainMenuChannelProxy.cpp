// The user's proxy and its challenges: the proxy the back-end socket, the web-service transport, the
// update-server relay and the internet probe go through, and the answers to its authentication
// requests, each on its own budget of challenges.

#include "app/MainMenuChannel.h"

#include "app/MainMenuChannelLog.h"
#include "foundation/Config.h"

#include <QAuthenticator>
#include <QTimer>

using ChannelLog::kHiddenPassword;
using ChannelLog::kTag;
using ChannelLog::logLine;

namespace
{
// Answers a challenge with the proxy's own credentials; the user and the hidden password go to `log`
// when there is one.
void answerChallenge(const QNetworkProxy& proxy, QAuthenticator* authenticator,
                     const std::function<void(const QByteArray&)>& log)
{
    authenticator->setPassword(proxy.password());
    authenticator->setUser(proxy.user());
    if (log) {
        log("usuario: " + authenticator->user().toUtf8());
        log("pass: " + kHiddenPassword);
    }
}
} // namespace

MainMenuChannel::UserConfiguration MainMenuChannel::userConfiguration()
{
    UserConfiguration c;
    Config::instance()->getUserConfiguration(c.useProxy, c.host, c.port, c.user, c.password, c.priorizedWs);
    return c;
}

QNetworkProxy MainMenuChannel::userProxy(bool* useProxyOut)
{
    const UserConfiguration c = userConfiguration();
    if (useProxyOut) {
        *useProxyOut = c.useProxy;
    }
    if (!c.useProxy) {
        return QNetworkProxy();
    }
    return QNetworkProxy(QNetworkProxy::HttpProxy, c.host, c.port, c.user, c.password);
}

void MainMenuChannel::answerPostChallenge(qint16& budget, QNetworkReply*& pending, const char* arrival,
                                          const QNetworkProxy& proxy, QAuthenticator* authenticator,
                                          const std::function<void(const QByteArray&)>& log)
{
    --budget;
    if (budget <= 0) {
        abortReply(pending);
        log("Aborta por falla de autenticacion con proxy");
    }
    log(arrival);
    answerChallenge(proxy, authenticator, log);
}

void MainMenuChannel::slotManagerProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    answerPostChallenge(proxyAuthRetries, pendingReply, "LLEGO A slotManagerProxyAuthenticationRequired", proxy,
                        authenticator, [](const QByteArray& line) { logLine(line, 4); });
}

void MainMenuChannel::slotUpdaterManagerProxyAuthenticationRequired(const QNetworkProxy& proxy,
                                                                    QAuthenticator* authenticator)
{
    answerPostChallenge(updaterProxyAuthRetries, pendingUpdaterReply,
                        "LLEGO A slotUpdaterManagerProxyAuthenticationRequired", proxy, authenticator,
                        [this](const QByteArray& line) { writeUpdaterLog(kTag + line); });
    // The budget is the relay's: once it is spent, the earlier request of a
    // resend, through the same proxy, goes with the newer.
    if (!pendingUpdaterReply) {
        abortReply(earlierUpdaterReply);
    }
}

void MainMenuChannel::slotSocketProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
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
    answerChallenge(proxy, authenticator, [](const QByteArray& line) { logLine(line, 4); });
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
    answerChallenge(proxy, authenticator, nullptr);
}
