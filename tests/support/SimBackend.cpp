#include "support/SimBackend.h"

#include "support/PeerProcess.h"
#include "support/RawHttp.h"
#include "support/TestEnvironment.h"

#include "installation_settings.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QThread>

namespace KiroTest {

SimBackend::Options SimBackend::Options::forInstallation(const QJsonObject &scenario)
{
    Options options;
    options.addresses.clear();
    for (const char *host : {InstallationSettings::backend1SocketHost, InstallationSettings::backend1WebServiceHost,
                             InstallationSettings::backend2SocketHost, InstallationSettings::backend2WebServiceHost}) {
        const QString address = QString::fromLatin1(host);
        if (!options.addresses.contains(address))
            options.addresses.append(address);
    }
    options.scenario = scenario;
    return options;
}

SimBackend::SimBackend() = default;

SimBackend::~SimBackend()
{
    stop();
}

bool SimBackend::start(const QJsonObject &scenario, const QStringList &addresses)
{
    Options options;
    options.scenario = scenario;
    options.addresses = addresses;
    return start(options);
}

bool SimBackend::start(const Options &options, int timeoutMs)
{
    stop();
    options_ = options;
    error_.clear();
    log_.clear();
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QString scenarioPath = dir_->filePath(QStringLiteral("scenario.json"));
    QFile file(scenarioPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(options.scenario).toJson()) < 0) {
        error_ = QStringLiteral("cannot write the scenario");
        return false;
    }
    file.close();

    QStringList args{sourceDir() + QStringLiteral("/tools/simbackend/simbackend.py"),
                     QStringLiteral("--settings"),
                     options.settingsPath.isEmpty() ? settingsEnvPath() : options.settingsPath,
                     QStringLiteral("--scenario"),
                     scenarioPath,
                     QStringLiteral("--tcp-port"),
                     QString::number(options.tcpPort),
                     QStringLiteral("--http-port"),
                     QString::number(options.httpPort),
                     QStringLiteral("--control"),
                     controlHost() + QLatin1Char(':') + QString::number(options.controlPort)};
    for (const QString &address : options.addresses)
        args << QStringLiteral("--listen") << address;

    process_ = std::make_unique<QProcess>();
    // The peer writes one line per request; a file never fills up as a pipe would.
    process_->setStandardErrorFile(dir_->filePath(QStringLiteral("simbackend.log")));
    if (!startPeer(*process_, QStringLiteral("python3"), args, timeoutMs, error_)) {
        process_.reset();
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    while (!out.contains("simbackend: ready")) {
        if (process_->state() == QProcess::NotRunning || deadline.hasExpired()) {
            error_ = QStringLiteral("the simulated back-end did not come up: ") + QString::fromUtf8(log());
            stop();
            return false;
        }
        process_->waitForReadyRead(50);
        out += process_->readAllStandardOutput();
    }
    return true;
}

void SimBackend::stop()
{
    if (!process_)
        return;
    endPeer(*process_);
    log_ = log();
    process_.reset();
}

bool SimBackend::isRunning() const
{
    return process_ && process_->state() == QProcess::Running;
}

QString SimBackend::controlHost() const
{
    return options_.addresses.isEmpty() ? QStringLiteral("127.0.0.1") : options_.addresses.first();
}

quint16 SimBackend::controlPort() const
{
    return options_.controlPort;
}

QString SimBackend::lastError() const
{
    return error_;
}

QByteArray SimBackend::log()
{
    if (!process_ || !dir_)
        return log_;
    QFile file(dir_->filePath(QStringLiteral("simbackend.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool SimBackend::control(const QByteArray &method, const QByteArray &path, const QJsonDocument &body, QJsonDocument *out)
{
    if (!isRunning()) {
        error_ = QStringLiteral("the simulated back-end is not running");
        return false;
    }
    const QByteArray payload = body.isNull() ? QByteArray() : body.toJson(QJsonDocument::Compact);
    const QByteArray request = buildHttpRequest(method, path, controlHost().toLatin1(),
                                                {{"Content-Type", "application/json"}}, payload);
    const HttpReply reply = rawHttp(controlHost(), options_.controlPort, request, 5000);
    if (!reply.ok || reply.status != 200) {
        error_ = QStringLiteral("control %1 %2: %3 %4")
                     .arg(QString::fromLatin1(method), QString::fromLatin1(path))
                     .arg(reply.status)
                     .arg(reply.ok ? QString::fromUtf8(reply.body) : reply.error);
        return false;
    }
    if (out)
        *out = QJsonDocument::fromJson(reply.body);
    return true;
}

bool SimBackend::setFault(const QJsonObject &fault)
{
    return control("POST", "/faults", QJsonDocument(fault), nullptr);
}

bool SimBackend::setFault(const QString &kind, const QString &transport, const QString &server, const QJsonObject &parameters)
{
    QJsonObject fault = parameters;
    fault.insert(QStringLiteral("kind"), kind);
    if (!transport.isEmpty())
        fault.insert(QStringLiteral("transport"), transport);
    if (!server.isEmpty())
        fault.insert(QStringLiteral("server"), server);
    return setFault(fault);
}

bool SimBackend::clearFaults()
{
    return control("POST", "/faults/clear", QJsonDocument(QJsonObject()), nullptr);
}

bool SimBackend::setCards(const QJsonObject &cards)
{
    return control("POST", "/cards", QJsonDocument(cards), nullptr);
}

bool SimBackend::loadScenario(const QJsonObject &scenario)
{
    return control("POST", "/scenario", QJsonDocument(scenario), nullptr);
}

bool SimBackend::clearRequests()
{
    return control("POST", "/requests/clear", QJsonDocument(QJsonObject()), nullptr);
}

QJsonObject SimBackend::state()
{
    QJsonDocument doc;
    if (!control("GET", "/state", QJsonDocument(), &doc))
        return QJsonObject();
    return doc.object();
}

QJsonArray SimBackend::requests()
{
    return state().value(QStringLiteral("requests")).toArray();
}

bool SimBackend::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (requests().size() >= count)
            return true;
        if (deadline.hasExpired() || !isRunning())
            return false;
        QTest::qWait(50);
    }
}

QJsonObject SimBackend::card(const QString &uidHex)
{
    return state().value(QStringLiteral("cards")).toObject().value(uidHex.toLower()).toObject();
}

} // namespace KiroTest
