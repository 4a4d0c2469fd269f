/*
 * Builds the single settings object from the application's folders and fixed values, and keeps an
 * uptime clock that tests can speed up or move ahead. instance() builds the object and publishes
 * it through configInstance, while existingInstance only looks, for callers that must not start a
 * build. The constructor also sets the log's level, which is what lets that log write. The clock's
 * scale and anchors belong to the file, not the object, so they can be set before it exists;
 * scaleMutex guards them.
 */
#include "CUpdaterConfig.h"

#include "CUpdaterLog.h"
#include "foundation/Config.h"
#include "foundation/OnceInstance.h"
#include "foundation/Version.h"
#include "updater/core/LibVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace
{
std::atomic<CUpdaterConfig*> configInstance{nullptr};
QMutex creationMutex;

// The uptime clock's scale for tests: from the real uptime anchorRealMs on, the clock reads
// anchorScaledMs plus the real time since then times the scale. The start values give the real clock.
QMutex scaleMutex;
unsigned clockScale = 1;
qint64 anchorRealMs = 0;
qint64 anchorScaledMs = 0;

qint64 realUptimeMs(const QElapsedTimer& uptime)
{
    // elapsed() is undefined on a timer that was never started, so such a timer counts as 0.
    return uptime.isValid() ? uptime.elapsed() : 0;
}

// Under scaleMutex.
qint64 scaledUptimeMs(qint64 realMs)
{
    // With both anchors at 2000 and a scale of 10, a real uptime of 2500 reads 2000 + 500 * 10 =
    // 7000.
    return anchorScaledMs + (realMs - anchorRealMs) * qint64(clockScale);
}
} // namespace

CUpdaterConfig* CUpdaterConfig::existingInstance()
{
    // Pairs with the release store in instance(): a thread that sees the pointer also sees the
    // fields the constructor filled in.
    return configInstance.load(std::memory_order_acquire);
}

CUpdaterConfig* CUpdaterConfig::instance()
{
    return onceInstance(configInstance, creationMutex, []() -> CUpdaterConfig* {
        CUpdaterConfig* config = nullptr;
        try {
            config = new CUpdaterConfig();
        } catch (...) {
            CUpdaterLog* log = CUpdaterLog::instance();
            if (log && log->isEnabled(0))
                log->write(QStringLiteral("CONFIG: **** Error not enough memory"));
            return nullptr;
        }
        // Registered only once completely built.
        configInstance.store(config, std::memory_order_release);
        return config;
    });
}

CUpdaterConfig::CUpdaterConfig()
{
    Config* app = Config::instance();
    logFolder = app->getUpdaterLogsPath();
    logName = QStringLiteral("LogUpdater");
    uptime.start();
    logLevel = 6;
    // Starts from the core's own defaults; only the three folders are replaced below, and the
    // time-outs, retries and ids keep their default values.
    coreConfig = UpdaterCoreConfig();
    // The core takes its paths as UTF-8 std::string, which configurationBanner turns back into
    // QString with fromUtf8.
    coreConfig.DirDownload = app->getTempPath().toUtf8().toStdString();
    coreConfig.DirUpdates = app->getDownloadedPath().toUtf8().toStdString();
    coreConfig.DirResults = app->getUpdateInstallerPath().toUtf8().toStdString();
    // Even with the level raised, no log file can be opened until instance() has stored the
    // pointer, because openNewFileLocked finds the folder and name through existingInstance.
    CUpdaterLog* log = CUpdaterLog::instance();
    if (log)
        log->setLevel(logLevel);
}

QString CUpdaterConfig::configurationBanner() const
{
    // The log calls this function with its mutex held, so nothing here may write to the log, or
    // the thread would deadlock; timestamp() is static and takes no lock. The stamp ends without a
    // blank, which is why each line below begins with one.
    const QString stamp = CUpdaterLog::timestamp();
    const LibVersion lib = GetLibVersion();
    const QString stars = QStringLiteral(" CONFIG: ****************************************************************");
    auto fromUtf8 = [](const std::string& s) { return QString::fromUtf8(s.data(), int(s.size())); };
    const QString lines[] = {
        stars,
        QStringLiteral(" CONFIG: ******************CONFIGURATION*********************************"),
        stars,
        " CONFIG: Application Version " + getAppVersionString(),
        " CONFIG: Updater Library Version " + QString::number(lib.Major) + "." + QString::number(lib.Minor) + "." +
            QString::number(lib.Patch),
        QStringLiteral(" CONFIG: ************** DATOS DE LOG **************"),
        " CONFIG: Log Folder = " + logFolder,
        " CONFIG: Log Name   = " + logName,
        " CONFIG: Log Level  = " + QString::number(logLevel),
        QStringLiteral(" CONFIG: ************** DATOS DE CONEXION **************"),
        QStringLiteral(" CONFIG: ************** DATOS  GENERALES **************"),
        " CONFIG: Ciclo Update TimeOut = " + QString::number(coreConfig.CicloUpdate_Tout),
        " CONFIG: Ciclo Upload TimeOut = " + QString::number(coreConfig.CicloUpload_Tout),
        " CONFIG: Reintento de comando = " + QString::number(coreConfig.Cmd_Reint),
        " CONFIG: Timeout de comando   = " + QString::number(coreConfig.Cmd_Tout),
        " CONFIG: size de datagrama    = " + QString::number(coreConfig.FragMaxSize),
        QStringLiteral(" CONFIG: ************** DATOS DE BAJADA **************"),
        " CONFIG: Id Sistema    = " + QString::number(coreConfig.IdSistema),
        " CONFIG: Tipo Terminal = " + QString::number(coreConfig.TipoTerminal),
        " CONFIG: Id Terminal   = " + QString::number(coreConfig.IdTerminal),
        " CONFIG: Id Empresa    = " + QString::number(coreConfig.IdEmpresa),
        " CONFIG: Directorio de bajada = " + fromUtf8(coreConfig.DirDownload),
        " CONFIG: path bajada completa = " + fromUtf8(coreConfig.DirUpdates),
    };
    QString banner;
    for (const QString& line : lines)
        banner += stamp + line + "\n";
    return banner;
}

QString CUpdaterConfig::getEventosDbPath() const
{
    const QString sep = QDir::separator();
    return QCoreApplication::applicationDirPath() + sep + "dbs" + sep + "eventos.db";
}

QString CUpdaterConfig::getNewReleasePath() const
{
    // Ends in a separator, as getAppPath does, so a file name can be appended directly; the two
    // database paths name a file instead.
    const QString sep = QDir::separator();
    return QCoreApplication::applicationDirPath() + sep + "newRelease" + sep;
}

QString CUpdaterConfig::getAppPath() const
{
    return QCoreApplication::applicationDirPath() + QDir::separator();
}

QString CUpdaterConfig::getParametrosDbPath() const
{
    const QString sep = QDir::separator();
    return QCoreApplication::applicationDirPath() + sep + "dbs" + sep + "parametros.db";
}

qint64 CUpdaterConfig::uptimeMs() const
{
    const qint64 real = realUptimeMs(uptime);
    QMutexLocker lock(&scaleMutex);
    return scaledUptimeMs(real);
}

void CUpdaterConfig::setUptimeScale(unsigned scale)
{
    // A scale of 0 would stop the clock, so it is raised to 1.
    if (scale < 1)
        scale = 1;
    // Before the object exists its clock has not started: it will start from 0.
    const CUpdaterConfig* config = existingInstance();
    const qint64 real = config ? realUptimeMs(config->uptime) : 0;
    QMutexLocker lock(&scaleMutex);
    // The reading under the old scale becomes the new anchor, so this must precede the two
    // assignments below. Going from scale 10 with anchors at 2000 back to 1 at real 2500 anchors
    // the clock at 7000, and real 2600 then reads 7100. With clockScale changed first, the anchor
    // would be 2500 and the clock would jump back.
    anchorScaledMs = scaledUptimeMs(real);
    anchorRealMs = real;
    clockScale = scale;
}

void CUpdaterConfig::advanceUptime(qint64 milliseconds)
{
    const CUpdaterConfig* config = existingInstance();
    const qint64 real = config ? realUptimeMs(config->uptime) : 0;
    QMutexLocker lock(&scaleMutex);
    // The jump is added after scaling, so it is not multiplied: at a reading of 7000, advancing by
    // 86400000 gives 86407000 whatever the scale. A negative amount counts as 0, which keeps the
    // clock from going back.
    anchorScaledMs = scaledUptimeMs(real) + qMax<qint64>(0, milliseconds);
    anchorRealMs = real;
}
