/*
 * Prepares folders and arguments for a child process, then steers and questions it over a JSON
 * control channel. When the catalogue is the object's own, start() must come before addUpdate(),
 * as it makes the folder. Updates are put into the catalogue as files, whereas faults, offers and
 * scenarios are posted. Requests, results and uploads are read back through state().
 */
#include "support/SimUpdater.h"

#include "installation_settings.h"
#include "support/FrameCrc.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace KiroTest
{

SimUpdater::Options::Options()
    : udpHost(QString::fromLatin1(InstallationSettings::updateHost1))
{
    // Two equal hosts are listed once, so that --http-host is not repeated for the same address.
    for (const char* host : {InstallationSettings::updateHost1, InstallationSettings::updateHost2}) {
        const QString address = QString::fromLatin1(host);
        if (!httpHosts.contains(address))
            httpHosts.append(address);
    }
}

SimUpdater::SimUpdater()
    : peer_(QStringLiteral("simupdater"))
{
}

SimUpdater::~SimUpdater()
{
    // Ends the process before the members go: ownCatalogue_ is declared after peer_ and so is
    // destroyed first, which would otherwise remove the folder under a running server.
    stop();
}

bool SimUpdater::start(const Options& options, int timeoutMs)
{
    options_ = options;
    error_.clear();
    if (!peer_.prepare() || !peer_.writeJson(QStringLiteral("scenario.json"), options.scenario) ||
        !QDir().mkpath(uploadsDir())) {
        // mkpath() leaves no message in peer_, so a general text stands in when the peer has none.
        error_ =
            peer_.lastError().isEmpty() ? QStringLiteral("cannot prepare the server's folders") : peer_.lastError();
        return false;
    }
    // Made once and kept over restarts, so updates added earlier stay in the folder.
    if (options.catalogueDir.isEmpty() && !ownCatalogue_) {
        ownCatalogue_ = std::make_unique<QTemporaryDir>();
        if (!ownCatalogue_->isValid()) {
            error_ = QStringLiteral("no temporary catalogue folder");
            return false;
        }
    }

    QStringList args{
        QStringLiteral("--settings"),  options.settingsPath.isEmpty() ? settingsEnvPath() : options.settingsPath,
        QStringLiteral("--scenario"),  peer_.filePath(QStringLiteral("scenario.json")),
        QStringLiteral("--catalogue"), catalogueDir(),
        QStringLiteral("--uploads"),   uploadsDir(),
        QStringLiteral("--udp-host"),  options.udpHost,
        QStringLiteral("--udp-port"),  QString::number(options.udpPort),
        QStringLiteral("--http-port"), QString::number(options.httpPort),
        QStringLiteral("--control"),   controlHost() + QLatin1Char(':') + QString::number(options.controlPort)};
    for (const QString& host : options.httpHosts)
        args << QStringLiteral("--http-host") << host;
    if (!options.udp)
        args << QStringLiteral("--no-udp");
    if (!options.http)
        args << QStringLiteral("--no-http");
    if (!peer_.start(args, controlHost(), options.controlPort, timeoutMs)) {
        error_ = peer_.lastError();
        return false;
    }
    return true;
}

void SimUpdater::stop()
{
    peer_.stop();
}

bool SimUpdater::isRunning() const
{
    return peer_.isRunning();
}

qint64 SimUpdater::processId() const
{
    return peer_.processId();
}

QString SimUpdater::catalogueDir() const
{
    if (!options_.catalogueDir.isEmpty())
        return options_.catalogueDir;
    return ownCatalogue_ ? ownCatalogue_->path() : QString();
}

QString SimUpdater::uploadsDir() const
{
    return peer_.filePath(QStringLiteral("uploads"));
}

QString SimUpdater::updateFileName(quint8 device, quint16 type, quint32 version)
{
    // Hex fields of 2, 4 and 8 digits, zero-filled: device 0x0A, type 0x1F and version 0x10203
    // give 0A_001F_00010203. toUpper() is needed because arg() writes hex in lower case.
    return QStringLiteral("%1_%2_%3")
        .arg(device, 2, 16, QLatin1Char('0'))
        .arg(type, 4, 16, QLatin1Char('0'))
        .arg(version, 8, 16, QLatin1Char('0'))
        .toUpper();
}

bool SimUpdater::addUpdate(quint8 device, quint16 type, quint32 version, const QByteArray& content)
{
    const QString path = QDir(catalogueDir()).filePath(updateFileName(device, type, version));
    // With no catalogue folder yet, the path would point into the working directory, so that case
    // is refused before writing.
    if (catalogueDir().isEmpty() || !writeFile(path, content)) {
        error_ = QStringLiteral("cannot write the update ") + path;
        return false;
    }
    return true;
}

bool SimUpdater::removeUpdate(quint8 device, quint16 type, quint32 version)
{
    return QFile::remove(QDir(catalogueDir()).filePath(updateFileName(device, type, version)));
}

// Shifts the CRC out from the low end: 0x12345678 becomes the bytes 78 56 34 12, whatever the byte
// order of the machine.
QByteArray SimUpdater::firma(const QByteArray& content)
{
    const std::uint32_t crc = signatureCrc(content);
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return out;
}

bool SimUpdater::post(const QByteArray& path, const QJsonValue& body)
{
    if (peer_.post(path, body))
        return true;
    error_ = peer_.lastError();
    return false;
}

bool SimUpdater::setFault(const QJsonObject& fault)
{
    return post("/faults", fault);
}

bool SimUpdater::setFault(const QString& kind, const QString& transport, const QJsonObject& parameters)
{
    QJsonObject fault = parameters;
    fault.insert(QStringLiteral("kind"), kind);
    if (!transport.isEmpty())
        fault.insert(QStringLiteral("transport"), transport);
    return setFault(fault);
}

bool SimUpdater::clearFaults()
{
    return post("/faults/clear");
}

bool SimUpdater::setOffers(const QJsonArray& offers)
{
    return post("/offers", offers);
}

bool SimUpdater::clearOffers()
{
    // Uses the path of setOffers() but sends an object with a null list in place of an array,
    // which keeps it distinct from setting an empty list.
    return post("/offers", QJsonObject{{QStringLiteral("offers"), QJsonValue::Null}});
}

bool SimUpdater::loadScenario(const QJsonObject& scenario)
{
    return post("/scenario", scenario);
}

bool SimUpdater::clearRequests()
{
    return post("/requests/clear");
}

QJsonObject SimUpdater::state()
{
    const QJsonObject out = peer_.state();
    // An empty object is taken as a failed request.
    if (out.isEmpty())
        error_ = peer_.lastError();
    return out;
}

QJsonArray SimUpdater::requests()
{
    // Each call fetches the whole state anew, so requests(), results() and uploads() called in
    // turn may show different moments; use one state() to compare them.
    return state().value(QStringLiteral("requests")).toArray();
}

QJsonArray SimUpdater::results()
{
    return state().value(QStringLiteral("results")).toArray();
}

QJsonArray SimUpdater::uploads()
{
    return state().value(QStringLiteral("uploads")).toArray();
}

bool SimUpdater::waitForRequests(int count, int timeoutMs)
{
    if (peer_.waitForRequests(count, timeoutMs))
        return true;
    error_ = QStringLiteral("fewer than %1 requests seen").arg(count);
    return false;
}

QString SimUpdater::controlHost() const
{
    // The control endpoint shares udpHost, so that host matters even when udp is false.
    return options_.udpHost;
}

quint16 SimUpdater::controlPort() const
{
    return options_.controlPort;
}

QString SimUpdater::lastError() const
{
    return error_;
}

QByteArray SimUpdater::log()
{
    return peer_.log();
}

} // namespace KiroTest
