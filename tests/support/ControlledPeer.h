#pragma once

#include "support/PeerProcess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace KiroTest
{

// One simulated peer of tools/<name>/<name>.py run as a child process of the
// test: a temporary folder of its own for the files it is started with and
// for its log (its standard error, one line per request), the ready line
// "<name>: ready" on its standard output, and a JSON control endpoint over
// HTTP. The fixtures of the individual peers own one each. Not thread-safe:
// use it from the test's own thread.
class ControlledPeer
{
public:
    explicit ControlledPeer(const QString& name);
    ~ControlledPeer();
    ControlledPeer(const ControlledPeer&) = delete;
    ControlledPeer& operator=(const ControlledPeer&) = delete;

    // Ends a running peer and makes a fresh temporary folder for the next
    // start. False (with lastError()) when no folder can be made.
    bool prepare();
    // A path inside the folder of prepare().
    QString filePath(const QString& name) const;
    // Writes a JSON object to filePath(name); false (with lastError()) on failure.
    bool writeJson(const QString& name, const QJsonObject& object);

    // Starts the script with the arguments and waits for its ready line. The
    // control endpoint is host:port. False (with lastError()) when it does not
    // come up within timeoutMs.
    bool start(const QStringList& arguments, const QString& controlHost, quint16 controlPort, int timeoutMs);
    // Ends the peer (SIGTERM, then SIGKILL when it lingers). Safe to call twice.
    void stop();
    bool isRunning() const;
    // The running peer's process id, 0 when none runs.
    qint64 processId() const;

    // One control request; false (with lastError()) unless the peer answers 200.
    bool control(const QByteArray& method, const QByteArray& path, const QJsonDocument& body, QJsonDocument* out);
    bool post(const QByteArray& path, const QJsonValue& body = QJsonObject());
    // GET /state, or an empty object on failure.
    QJsonObject state();
    // Waits (running the event loop) until the peer's state lists at least
    // count requests; false when it has not within timeoutMs.
    bool waitForRequests(int count, int timeoutMs);

    QString lastError() const;
    // What the peer wrote to its standard error so far (kept after stop()).
    QByteArray log();

private:
    QString logPath() const;

    QString name_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString controlHost_;
    quint16 controlPort_ = 0;
    QString error_;
    QByteArray log_;
};

} // namespace KiroTest
