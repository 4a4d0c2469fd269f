#pragma once

#include "engine/MainWindowServices.h"
#include "updater/support/UpdaterRelayServices.h"

#include <QAbstractSocket>
#include <QAtomicInt>
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QString>
#include <QTcpSocket>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class CUdpServerCom;
class CUpdaterImplementation;
class QAuthenticator;
class QSslPreSharedKeyAuthenticator;
class Transaction;

// The main window's back-end channel: everything through which the
// transaction engine, which never touches a socket, reaches the back-end (TCP
// socket or web service, through the user's proxy when one is configured), the
// internet probe and the screen. The window `MainMenu` derives from it and adds
// its form, pages and flows.
//
// Threads: the engine calls the cross-thread methods (MainWindowServices) on
// its worker thread, the firmware update and the installer announcement on the
// updater thread. Each method records what it asked for under `channelMutex`
// and emits one of the window's signals; with the automatic connection the
// signal is queued to the GUI thread, where the slot of the same stem does the
// socket or HTTP work. The mutex is held only while the shared members are read
// or written, never while emitting or calling a socket, a manager or the
// engine. The engine's waits block on `channelChanged`, which is signalled
// after the channel's slots have run, so a wait ends as soon as the slot that
// brings its event has done its work.
//
// Ownership: the sockets and managers are plain members of the window; the
// engine (`transaction`) is created once by `createTransaction` and never freed;
// so is the updater thread object the engine's factory builds (`updater`),
// which the window stops with `quiesceUpdater` before it goes.
//
// The update-server relay (UpdaterRelayServices) follows the same pattern: the
// update transport calls updaterWrite and updaterAbort on the updater thread,
// the slots post and abort on `updaterManager` on the GUI thread, and the
// decoded replies go back to the transport (`udpServerCom`) from there. Each
// transport call bumps `updaterGeneration` under `channelMutex`; a reply is
// handed to the transport only in a hold on the mutex that finds it the
// pending one of the latest call, so the transport cannot move on while it is
// handed over. A resend of the frame still in flight is no new call: it is
// posted beside the request already in flight, whichever answers first is the
// frame's answer and the other is given up; a third send gives up the oldest,
// so that at most two requests of the relay are in flight.
//
// Files: MainMenuChannel.cpp holds the construction, the waits and the
// cross-thread methods; the GUI-thread side of each concern has a file named
// after it: MainMenuChannelSocket.cpp, MainMenuChannelWebService.cpp,
// MainMenuChannelRelay.cpp, MainMenuChannelProxy.cpp and
// MainMenuChannelInternetProbe.cpp.
class MainMenuChannel : public QWidget, public MainWindowServices, public UpdaterRelayServices
{
    Q_OBJECT

public:
    explicit MainMenuChannel(QWidget* parent = nullptr);
    ~MainMenuChannel() override;

    // Creates the window's one engine (with its updater thread object, not
    // started) and keeps it in `transaction`. Called once by the window.
    Transaction* createTransaction();
    Transaction* getTransaction() const { return transaction; }
    // The updater thread object built for the engine, null before createTransaction.
    CUpdaterImplementation* getUpdaterThread() const { return updater; }
    // Ends the updater loop and waits up to `milliseconds` for its thread; it
    // never starts again. Safe before createTransaction and when repeated.
    void quiesceUpdater(int milliseconds);

    // Cross-thread methods (MainWindowServices).
    bool isConnected() override;
    bool waitConnected(int usec) override;
    int getSocketState() override;
    qint64 write(const QByteArray& data, quint32 idTerminal, bool firstPacket) override;
    bool waitBytesWritten(int usec) override;
    bool waitDataReady(int usec) override;
    qint64 bytesAvailable() override;
    QByteArray readAll() override;
    void connectToHost(const QString& ip, quint16 port, bool webServiceMode) override;
    void disconnectFromHost() override;
    void abortConnection() override;
    void newMessage(const std::string& text) override;
    void verifyInternetConnection() override;
    bool isInternetReachable() override;
    bool waitInternetReachable(int usec) override;
    void closeInternetVerification() override;
    void applicationNeedUpdate(const QString& installerPath) override;
    bool isIdleOnMainScreen(bool requireReaderReady) override;
    void updatingProgress(float porcentaje, bool start, bool end, bool result) override;

    // Page on screen and reader-poll state. Only the GUI thread writes them
    // (the window's navigation and reader poll); the updater thread reads them.
    int getScreen() const { return screen.loadAcquire(); }
    void setScreen(int value) { screen.storeRelease(value); }
    int getProxState() const { return proxState.loadAcquire(); }
    void setProxState(int value) { proxState.storeRelease(value); }

    // Update-server relay (UpdaterRelayServices).
    void setUdpServerCom(CUdpServerCom* com) override;
    void updaterWrite(const QByteArray& data, const QString& dnsPath, quint16 port) override;
    void updaterAbort() override;

    // Extracts the answer frame from a web-service reply body: the reply is cut
    // down in place and the decoded bytes are appended to `data`.
    static bool parseWebServiceResponse(QByteArray& reply, QByteArray& data);
    static int hexDigitValue(char c);
    static quint8 hexPairValue(char high, char low);

signals:
    // Fired by disconnectFromHost (engine thread).
    void signalDisconnect();
    // Fired by connectToHost (engine thread).
    void signalConnect(QString ip, uint16_t port, bool webServiceMode);
    // Fired by write (engine thread): one frame for the back-end.
    void signalWrite(QByteArray data, uint32_t idTerminal, bool firstPacket);
    // Fired by updatingProgress (updater thread) during a reader firmware update.
    void signalUpdatingProgress(float porcentaje, bool start, bool end, bool result);
    // Fired by applicationNeedUpdate (updater thread) when an installer waits at the path.
    void signalApplicationNeedUpdate(QString path);
    // Fired by abortConnection (engine thread).
    void signalAbortConnection();
    // Fired by newMessage (engine thread): a back-end message for the holder.
    void signalNewMessage(QString msg);
    // Fired by verifyInternetConnection (engine thread).
    void signalVerifyInternetConnection();
    // Fired by closeInternetVerification (engine thread).
    void signalCloseInternetVerification();
    // Fired by updaterWrite (updater thread): one message for the update web service.
    void signalUpdaterWrite(QByteArray data, QString dnsPath, uint16_t port);
    // Fired by updaterAbort (updater thread).
    void signalUpdaterAbort();

public slots:
    void slotConnect(QString ip, uint16_t port, bool webServiceMode);
    void slotDisconnect();
    void slotConected();
    void slotDisconected();
    void slotWrite(QByteArray data, uint32_t idTerminal, bool firstPacket);
    void slotStateChanged(QAbstractSocket::SocketState state);
    void slotError(QAbstractSocket::SocketError error);
    void slotBytesWritten(qint64 count);
    void slotReadChannelFinished();
    void slotReadyRead();
    void slotAbortConnection();

    void slotManagerFinished(QNetworkReply* reply);
    void slotManagerSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void slotManagerProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void slotManagerPreSharedKeyAuthenticationRequired(QNetworkReply* reply,
                                                       QSslPreSharedKeyAuthenticator* authenticator);
#ifndef Q_MOC_RUN
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
#endif
    void slotManagerNetworkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility accessible);
#ifndef Q_MOC_RUN
    QT_WARNING_POP
#endif
    void slotManagerEncrypted(QNetworkReply* reply);
    void slotManagerAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void slotUpdaterManagerProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void slotUpdaterWrite(QByteArray data, QString dnsPath, uint16_t port);
    void slotUpdaterAbort();
    void slotUpdaterManagerFinished(QNetworkReply* reply);
    void slotUpdaterManagerSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void slotUpdaterManagerEncrypted(QNetworkReply* reply);
    void slotUpdaterManagerAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void slotUpdaterManagerPreSharedKeyAuthenticationRequired(QNetworkReply* reply,
                                                              QSslPreSharedKeyAuthenticator* authenticator);
#ifndef Q_MOC_RUN
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
#endif
    void slotUpdaterManagerNetworkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility accessible);
#ifndef Q_MOC_RUN
    QT_WARNING_POP
#endif
    void slotReadData();
    void slotFinished();

    void slotVerifyInternetConnection();
    void slotCloseInternetVerification();
    void slotInternetConnectionConected();
    void slotInternetConnectionDisconected();
    void slotInternetConnectionStateChanged(QAbstractSocket::SocketState state);
    void slotInternetConnectionError(QAbstractSocket::SocketError error);
    void slotInternetVerifyManagerProxyAuthenticationRequired(const QNetworkProxy& proxy,
                                                              QAuthenticator* authenticator);
    // The back-end socket's own proxy challenges, on the back-end's budget.
    void slotSocketProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

protected:
    // One line for the update library's log, when that log admits level 0.
    virtual void writeUpdaterLog(const QByteArray& text);

    // The user's proxy settings and web-service preference, as the configuration holds them.
    struct UserConfiguration
    {
        bool useProxy = false;
        QString host;
        quint16 port = 0;
        QString user;
        QString password;
        bool priorizedWs = false;
    };
    static UserConfiguration userConfiguration();

    // The user's proxy as a QNetworkProxy (HttpProxy with host, port, user and
    // password), or a default-constructed one when none is configured.
    static QNetworkProxy userProxy(bool* useProxy = nullptr);

    // Readies one web-service post: the user's proxy (with a fresh budget of
    // five challenges) or a direct connection on `via`, and the URL with its
    // port, the Basic authorization and the form content type on `post`. The
    // lines go to `log`, the proxy password hidden.
    static void prepareWebServicePost(QNetworkAccessManager& via, QNetworkRequest& post, qint16& proxyBudget,
                                      const QString& urlText, quint16 port,
                                      const std::function<void(const QByteArray&)>& log);

    Transaction* transaction = nullptr;
    CUpdaterImplementation* updater = nullptr;

    // Page id (0 main page ... 12) and reader-poll state (0 ready, 1 no reader, ...).
    QAtomicInt screen{0};
    QAtomicInt proxState{1};

    QTcpSocket socket;
    QNetworkRequest request;
    QNetworkAccessManager manager;
    QTcpSocket internetSocket;
    QString webServiceUrl;
    quint16 webServicePort = 0;

    // Shared with the worker threads, under channelMutex.
    std::mutex channelMutex;
    bool connected = false;
    qint64 bytesWritten = 0;
    qint64 bytesToWrite = 0;
    bool dataReady = false;
    QByteArray rxBuffer;
    int socketState = QAbstractSocket::UnconnectedState;
    bool internetReachable = false;
    // Signalled after the channel's slots have run; the waits sleep on it
    // until what they wait for holds. Counts the deliveries of received data.
    std::condition_variable channelChanged;
    quint64 dataEvents = 0;
    // One per exchange of the engine: bumped by `write` and `connectToHost`.
    // A web-service reply belongs to the exchange it was posted in; once the
    // engine has moved on, its end changes nothing.
    quint64 exchangeGeneration = 0;
    // One per frame of the update transport: bumped by `updaterWrite` of a
    // new frame and by `updaterAbort`, not by a resend. An update reply
    // belongs to the frame it was posted for; once the transport has moved
    // on, its end changes nothing.
    quint64 updaterGeneration = 0;
    // The frame of the latest call, from that call until the next frame or
    // an abort: a write of the same frame to the same place meanwhile is a
    // resend, whose answer is as good as that of any earlier post of it.
    bool updaterFrameOpen = false;
    QByteArray updaterOpenFrame;
    QString updaterOpenPath;
    quint16 updaterOpenPort = 0;
    // The calls whose slotUpdaterWrite has still to post, oldest first (a
    // resend's call is the frame's).
    std::deque<quint64> queuedUpdaterWrites;

    // GUI thread only.
    qint16 proxyAuthRetries = 0;
    QNetworkReply* pendingReply = nullptr;
    quint64 pendingReplyGeneration = 0; // the exchange `pendingReply` was posted in
    quint32 connectGeneration = 0;      // one per connect request of the back-end socket
    QNetworkAccessManager updaterManager;
    qint16 updaterProxyAuthRetries = 0;
    qint16 internetProxyAuthRetries = 0;
    // The newest request of the relay in flight, and the one before it when a
    // resend of the same frame was posted while that one was still in flight.
    QNetworkReply* pendingUpdaterReply = nullptr;
    QNetworkReply* earlierUpdaterReply = nullptr;
    QNetworkRequest updaterRequest;
    // Set from the transport's constructor before the updater thread starts; read on the GUI thread
    // and by `updaterWrite`, under `channelMutex`.
    CUdpServerCom* udpServerCom = nullptr;

private:
    void connectChannelSignals();
    void connectRelaySignals();

    // Forgets the reply in `pending` and aborts it, when there is one. It is
    // forgotten first: the abort may report the reply finished at once.
    static void abortReply(QNetworkReply*& pending);
    // One proxy challenge to a manager's post, on `budget`: once the budget is
    // spent, the post in flight (`pending`) is given up. The challenge is
    // answered all the same; `arrival` and the other lines go to `log`.
    static void answerPostChallenge(qint16& budget, QNetworkReply*& pending, const char* arrival,
                                    const QNetworkProxy& proxy, QAuthenticator* authenticator,
                                    const std::function<void(const QByteArray&)>& log);
    // Posts one frame of the engine to the web service (slotWrite's other half).
    void postWebServiceFrame(const QByteArray& data, uint32_t idTerminal, bool firstPacket);
    // A hold on `channelMutex` when a reply that has ended is the engine's
    // answer (it was the pending one and was posted in the exchange still
    // running); otherwise logs that it is dropped and holds nothing.
    std::unique_lock<std::mutex> holdCurrentReply(bool wasPending, quint64 generation);
    // A hold on `channelMutex` when an update reply that has ended is the
    // transport's answer (it was in flight and no transport call of another
    // frame came after its own); otherwise logs that it is dropped and holds
    // nothing.
    std::unique_lock<std::mutex> holdCurrentUpdaterReply(bool wasPending, quint64 generation);
    // Gives up the relay's requests in flight, the earlier first.
    void abortUpdaterReplies();
    // Decodes a web-service reply that came without error and hands it to the
    // engine, or fails the exchange when it cannot be read.
    void deliverWebServiceReply(const QByteArray& body, bool wasPending, quint64 generation);

    // Wakes the engine's waits after one of the channel's slots has run;
    // `dataEvent` when that slot delivered received data.
    void wakeWaits(bool dataEvent);
    // Under `lock` (held on `channelMutex`): returns at once when `ready`
    // holds, else sleeps until it holds, for at most `usec` microseconds.
    template <typename Ready>
    void waitFor(std::unique_lock<std::mutex>& lock, int usec, Ready ready);
};
