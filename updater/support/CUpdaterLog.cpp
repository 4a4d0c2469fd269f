/*
 * Appends time-stamped lines to a text file and starts a new file when none is open. instance()
 * creates the log and installs the adapter through which another layer's messages reach write().
 * write() holds the mutex while it opens a file if needed, writes and flushes the line, and closes
 * the file once the day has changed. The level is atomic, so isEnabled needs no lock; file and day
 * are changed only under the mutex.
 */
#include "CUpdaterLog.h"

#include "CUpdaterConfig.h"
#include "foundation/LDateTime.h"
#include "foundation/OnceInstance.h"
#include "foundation/UpdaterLogSink.h"

#include <QMutexLocker>

#include <atomic>

namespace
{

std::atomic<CUpdaterLog*> logInstance{nullptr};
QMutex creationMutex;

// Hands the database layer's marks messages to the update library's log.
class SinkAdapter : public UpdaterLogSink
{
public:
    bool isEnabled(quint8 level) const override
    {
        CUpdaterLog* log = CUpdaterLog::instance();
        return log && log->isEnabled(level);
    }
    bool write(const QString& text) override
    {
        CUpdaterLog* log = CUpdaterLog::instance();
        return log && log->write(text);
    }
};

SinkAdapter sinkAdapter;

} // namespace

CUpdaterLog* CUpdaterLog::instance()
{
    return onceInstance(logInstance, creationMutex, []() -> CUpdaterLog* {
        CUpdaterLog* log = nullptr;
        try {
            log = new CUpdaterLog();
        } catch (...) {
            return nullptr;
        }
        logInstance.store(log, std::memory_order_release);
        // Installed after the pointer is stored, so a message coming through the adapter finds
        // this log and does not start another creation.
        UpdaterLogSink::install(&sinkAdapter);
        return log;
    });
}

CUpdaterLog::CUpdaterLog()
    : currentLevel(-1)
{
}

bool CUpdaterLog::isEnabled(quint8 level) const
{
    // Higher numbers are more detailed: a current level of 6 admits 0 to 6.
    return currentLevel.loadAcquire() >= int(level);
}

bool CUpdaterLog::setLevel(qint32 level)
{
    if (level < 0)
        return false;
    currentLevel.storeRelease(level);
    return true;
}

qint32 CUpdaterLog::level() const
{
    return currentLevel.loadAcquire();
}

QString CUpdaterLog::timestamp()
{
    return LDateTime::now().format(QStringLiteral("dd-MM-yy hh:mm:ss"));
}

bool CUpdaterLog::linePrefix(QString& prefix) const
{
    const LDateTime now = LDateTime::now();
    prefix = now.format(QStringLiteral("dd-MM-yy hh:mm:ss "));
    // day is empty until a file has been opened, and a change is reported until then.
    return now.format(QStringLiteral("yyyyMMdd")) != day;
}

bool CUpdaterLog::openNewFile()
{
    QMutexLocker lock(&mutex);
    return openNewFileLocked();
}

// The caller must hold the mutex: write() already does when it comes here, and locking a second
// time would deadlock.
bool CUpdaterLog::openNewFileLocked()
{
    if (file.isOpen())
        file.close();
    // Not built here: building the configuration may write to this log, whose mutex is held.
    CUpdaterConfig* config = CUpdaterConfig::existingInstance();
    if (!config)
        return false;
    // One reading serves both date and time, so the two parts of the file name agree even at
    // midnight.
    const LDateTime now = LDateTime::now();
    day = now.format(QStringLiteral("yyyyMMdd"));
    file.setFileName(config->logFolder + config->logName + day + "_" + now.format(QStringLiteral("hhmmss")) + ".txt");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.write(config->configurationBanner().toUtf8());
    return true;
}

bool CUpdaterLog::write(const QString& text)
{
    QMutexLocker lock(&mutex);
    if (currentLevel.loadAcquire() < 0)
        return false;
    if (!file.isOpen() && !openNewFileLocked())
        return false;
    QString prefix;
    const bool dayChanged = linePrefix(prefix);
    const QByteArray line = (prefix + text + "\n").toUtf8();
    if (file.write(line) > 0)
        file.flush();
    // The first line of a new day still goes to the old file, which is then closed; the next write
    // opens the new day's file.
    if (dayChanged)
        file.close();
    return true;
}

void CUpdaterLog::log(const QString& text, quint8 level)
{
    if (isEnabled(level))
        write(text);
}
