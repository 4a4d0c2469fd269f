#pragma once

#include "support/ControlledPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KiroTest
{

// Runs the simulated fare back-end (tools/simbackend) as a child process of
// the test: TCP frames on tcpPort and the web service on httpPort of each
// address, sharing one card account, with a control endpoint on the first
// address. Start it inside the test's private network namespace (NETNS).
// Not thread-safe: use it from the test's own thread.
class SimBackend
{
public:
    struct Options
    {
        QStringList addresses{QStringLiteral("127.0.0.1")};
        quint16 tcpPort = 19000;
        quint16 httpPort = 80;
        quint16 controlPort = 19900;
        QJsonObject scenario; // cards, exchanges, codes, messages, faults (tools/simbackend/README.md)
        QString settingsPath; // installation_settings.env; empty for the build's own

        // The back-end hosts of the installation (both servers, socket and web
        // service), each serving both transports, with the given scenario.
        static Options forInstallation(const QJsonObject& scenario = QJsonObject());
    };

    SimBackend();
    ~SimBackend();
    SimBackend(const SimBackend&) = delete;
    SimBackend& operator=(const SimBackend&) = delete;

    // Starts the peer and waits until every listener is up. False (with
    // lastError()) when it does not come up within timeoutMs.
    bool start(const Options& options, int timeoutMs = 10000);
    bool start(const QJsonObject& scenario, const QStringList& addresses = {QStringLiteral("127.0.0.1")});
    // Ends the peer (SIGTERM, then SIGKILL when it lingers). Safe to call twice.
    void stop();
    bool isRunning() const;
    // The running peer's process id, 0 when none runs.
    qint64 processId() const;

    // Control channel. Each call is one request; false (with lastError()) on failure.
    // A fault: {"kind": ..., "server": "127.0.0.1", "transport": "tcp"|"http",
    //           "command": n, "times": n, ...parameters}; kind "none" clears.
    bool setFault(const QJsonObject& fault);
    bool setFault(const QString& kind, const QString& transport = QString(), const QString& server = QString(),
                  const QJsonObject& parameters = QJsonObject());
    bool clearFaults();
    // Replaces the named cards (uid hex -> card object; null removes one).
    bool setCards(const QJsonObject& cards);
    // Replaces the whole scenario (cards, settings and faults; sessions dropped).
    bool loadScenario(const QJsonObject& scenario);
    bool clearRequests();

    // The whole state: {"servers", "cards", "requests", "faults", "sessions"}.
    QJsonObject state();
    // Every request seen so far, oldest first.
    QJsonArray requests();
    // Waits (running the event loop) until the peer has seen at least count
    // requests in all; false when it has not within timeoutMs.
    bool waitForRequests(int count, int timeoutMs = 10000);
    // One card's account: {"balance", "number", "pending": [{"amount", "ticket"}]}.
    QJsonObject card(const QString& uidHex);

    QString controlHost() const;
    quint16 controlPort() const;
    QString lastError() const;
    // What the peer wrote to its standard error (one line per request).
    QByteArray log();

private:
    bool post(const QByteArray& path, const QJsonValue& body);

    ControlledPeer peer_;
    Options options_;
    QString error_;
};

} // namespace KiroTest
