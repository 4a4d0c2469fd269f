#pragma once

#include "support/ControlledPeer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace KiroTest
{

// Runs the simulated update server (tools/simupdater) as a child process of
// the test: update datagrams on udpHost:udpPort, the update web service on
// httpPort of each of httpHosts, updates offered from a catalogue folder, and
// a control endpoint on udpHost. Start it inside the test's private network
// namespace (NETNS). Not thread-safe: use it from the test's own thread.
class SimUpdater
{
public:
    struct Options
    {
        Options();

        QString udpHost; // the first update host
        quint16 udpPort = 19000;
        QStringList httpHosts; // both update hosts
        quint16 httpPort = 80;
        quint16 controlPort = 19901;
        bool udp = true;
        bool http = true;
        QString catalogueDir; // empty: a folder of the fixture's own (catalogueDir())
        QJsonObject scenario; // faults, offers, codes, time stamp ... (tools/simupdater/README.md)
        QString settingsPath; // installation_settings.env; empty for the build's own
    };

    SimUpdater();
    ~SimUpdater();
    SimUpdater(const SimUpdater&) = delete;
    SimUpdater& operator=(const SimUpdater&) = delete;

    // Starts the server and waits until every listener is up. False (with
    // lastError()) when it does not come up within timeoutMs.
    bool start(const Options& options = Options(), int timeoutMs = 10000);
    // Ends the server (SIGTERM, then SIGKILL when it lingers). Safe to call twice.
    void stop();
    bool isRunning() const;
    // The running server's process id, 0 when none runs.
    qint64 processId() const;

    // The catalogue: a folder of update files named "%02X_%04X_%08X" by device,
    // update type and version. Files may be added or removed while it runs.
    QString catalogueDir() const;
    // Where accepted uploads are written ("<descriptor>_<name>").
    QString uploadsDir() const;
    static QString updateFileName(quint8 device, quint16 type, quint32 version);
    // Writes one update into the catalogue; false (with lastError()) on failure.
    bool addUpdate(quint8 device, quint16 type, quint32 version, const QByteArray& content);
    bool removeUpdate(quint8 device, quint16 type, quint32 version);
    // The Firma of some content as it travels: its signature CRC, least significant byte first.
    static QByteArray firma(const QByteArray& content);

    // Control channel. Each call is one request; false (with lastError()) on failure.
    // A fault: {"kind": ..., "transport": "udp"|"http", "server": address,
    //           "command": number or name, "times": n, "skip": n, ...parameters};
    // kind "none" clears the faults of its scope.
    bool setFault(const QJsonObject& fault);
    bool setFault(const QString& kind, const QString& transport = QString(), const QJsonObject& parameters = {});
    bool clearFaults();
    // A fixed list of update entries offered to every CHECKUPDATE in place of
    // the catalogue's ({"IdDisp", "IdTipoUpd", "Version", optional "Formato",
    // "LenFile", "Firma" as 8 hex digits}); clearOffers() goes back to the catalogue.
    bool setOffers(const QJsonArray& offers);
    bool clearOffers();
    // Replaces the whole scenario; list sessions, results and uploads are dropped.
    bool loadScenario(const QJsonObject& scenario);
    bool clearRequests();

    // The whole state: {"servers", "catalogue", "offers", "faults", "requests",
    // "results", "uploads", "sessions"}.
    QJsonObject state();
    // Every request seen so far, oldest first, each with its decoded "request".
    QJsonArray requests();
    // The UPDATERESULT reports taken, oldest first.
    QJsonArray results();
    // The uploads granted, by descriptor, with their "data" (hex) and "verdict".
    QJsonArray uploads();
    // Waits (running the event loop) until the server has seen at least count
    // requests in all; false when it has not within timeoutMs.
    bool waitForRequests(int count, int timeoutMs = 10000);

    QString controlHost() const;
    quint16 controlPort() const;
    QString lastError() const;
    // What the server wrote to its standard error (one line per request).
    QByteArray log();

private:
    bool post(const QByteArray& path, const QJsonValue& body = QJsonObject());

    ControlledPeer peer_;
    std::unique_ptr<QTemporaryDir> ownCatalogue_;
    Options options_;
    QString error_;
};

} // namespace KiroTest
