/*
 * Runs one Python peer script as a child process and talks to it over HTTP. prepare() makes the
 * folder, writeJson() fills it, and start() launches the script with its standard error sent to a
 * log file there, then reads standard output until the ready line appears. From then on post(),
 * state() and waitForRequests() all go through control(). Failures leave their reason in error_,
 * which a later success does not clear; only prepare() does.
 */
#include "support/ControlledPeer.h"

#include "support/PeerProcess.h"
#include "support/RawHttp.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QTest>

namespace KiroTest
{

ControlledPeer::ControlledPeer(const QString& name)
    : name_(name)
{
}

ControlledPeer::~ControlledPeer()
{
    // Members are destroyed in reverse order, so dir_ would go before process_; stopping here ends
    // the peer while its folder still exists.
    stop();
}

bool ControlledPeer::prepare()
{
    // Must come first: stop() reads the log from the old folder, which is deleted when dir_ is
    // replaced below.
    stop();
    error_.clear();
    log_.clear();
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    return true;
}

QString ControlledPeer::filePath(const QString& name) const
{
    return dir_ ? dir_->filePath(name) : QString();
}

bool ControlledPeer::writeJson(const QString& name, const QJsonObject& object)
{
    if (!dir_ || !writeFile(filePath(name), QJsonDocument(object).toJson())) {
        error_ = QStringLiteral("cannot write ") + name;
        return false;
    }
    return true;
}

QString ControlledPeer::logPath() const
{
    return filePath(name_ + QStringLiteral(".log"));
}

bool ControlledPeer::start(const QStringList& arguments, const QString& controlHost, quint16 controlPort, int timeoutMs)
{
    // An existing folder is kept, so files written by writeJson() before start() are still there
    // for the script.
    if (!dir_ && !prepare())
        return false;
    controlHost_ = controlHost;
    controlPort_ = controlPort;
    const QStringList args = QStringList{sourceDir() + QStringLiteral("/tools/%1/%1.py").arg(name_)} + arguments;
    process_ = std::make_unique<ChildProcess>();
    // The peer writes one line per request; a file never fills up as a pipe would.
    process_->setStandardErrorFile(logPath());
    if (!startPeer(*process_, QStringLiteral("python3"), args, timeoutMs, error_)) {
        process_.reset();
        return false;
    }
    const QByteArray ready = name_.toLatin1() + ": ready";
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    // Output is gathered in out because the ready line may arrive in pieces; the short waits let
    // an early exit or the deadline be noticed.
    while (!out.contains(ready)) {
        if (process_->state() == QProcess::NotRunning || deadline.hasExpired()) {
            error_ = name_ + QStringLiteral(" did not come up: ") + QString::fromUtf8(log());
            stop();
            return false;
        }
        process_->waitForReadyRead(50);
        out += process_->readAllStandardOutput();
    }
    return true;
}

void ControlledPeer::stop()
{
    if (!process_)
        return;
    endPeer(*process_);
    // Copy the log after the peer has ended, so its last lines are included, and before the reset,
    // after which log() returns only this copy.
    log_ = log();
    process_.reset();
}

bool ControlledPeer::isRunning() const
{
    return process_ && process_->state() == QProcess::Running;
}

qint64 ControlledPeer::processId() const
{
    return process_ ? process_->processId() : 0;
}

QString ControlledPeer::lastError() const
{
    return error_;
}

QByteArray ControlledPeer::log()
{
    if (!process_ || !dir_)
        return log_;
    return readFile(logPath());
}

bool ControlledPeer::control(const QByteArray& method, const QByteArray& path, const QJsonDocument& body,
                             QJsonDocument* out)
{
    if (!isRunning()) {
        error_ = name_ + QStringLiteral(" is not running");
        return false;
    }
    // A null document sends no body at all, as state() does, whereas an empty object is sent as
    // "{}".
    const QByteArray payload = body.isNull() ? QByteArray() : body.toJson(QJsonDocument::Compact);
    const QByteArray request =
        buildHttpRequest(method, path, controlHost_.toLatin1(), {{"Content-Type", "application/json"}}, payload);
    const HttpReply reply = rawHttp(controlHost_, controlPort_, request, 5000);
    if (!reply.ok || reply.status != 200) {
        error_ = QStringLiteral("control %1 %2: %3 %4")
                     .arg(QString::fromLatin1(method), QString::fromLatin1(path))
                     .arg(reply.status)
                     .arg(reply.ok ? QString::fromUtf8(reply.body) : reply.error);
        return false;
    }
    // A reply that is not valid JSON still counts as success and leaves *out null.
    if (out)
        *out = QJsonDocument::fromJson(reply.body);
    return true;
}

bool ControlledPeer::post(const QByteArray& path, const QJsonValue& body)
{
    // Anything that is neither array nor object, such as a number, is sent as "{}".
    const QJsonDocument doc = body.isArray() ? QJsonDocument(body.toArray()) : QJsonDocument(body.toObject());
    return control("POST", path, doc, nullptr);
}

QJsonObject ControlledPeer::state()
{
    QJsonDocument doc;
    if (!control("GET", "/state", QJsonDocument(), &doc))
        return QJsonObject();
    return doc.object();
}

bool ControlledPeer::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Checked before the deadline, so even a zero timeout gets one look. A failed state()
        // counts as 0 requests and is retried while the peer runs.
        if (state().value(QStringLiteral("requests")).toArray().size() >= count)
            return true;
        if (deadline.hasExpired() || !isRunning())
            return false;
        QTest::qWait(20);
    }
}

} // namespace KiroTest
