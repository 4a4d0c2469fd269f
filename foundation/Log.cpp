/*
 * Writes stamped lines to a text file named after the day, opening it when the first accepted line
 * arrives. instance() obtains the configuration and then builds the object under creationMutex;
 * write() filters by level, opens the file if needed and writes under the object's own mutex.
 * openFile() and ensureOpen() take no lock and rely on their caller holding that mutex.
 */
#include "Log.h"

#include "Config.h"
#include "LDateTime.h"
#include "OnceInstance.h"

#include <QFile>
#include <QMutexLocker>

#include <atomic>
#include <new>

namespace
{

std::atomic<Log*> logInstance{nullptr};
QMutex creationMutex;

} // namespace

Log* Log::instance()
{
    Log* log = logInstance.load(std::memory_order_acquire);
    if (log)
        return log;
    // Outside the log's own creation lock: a thread that waits here for another thread's configuration
    // holds nothing that thread needs.
    const Config* config = nullptr;
    try {
        config = Config::instance();
    } catch (...) {
        return nullptr;
    }
    return onceInstance(logInstance, creationMutex, [config]() -> Log* {
        try {
            Log* made = new Log(config);
            // Stored only after the constructor has finished; the release pairs with the acquire
            // load in instance(), so another thread sees a complete object.
            logInstance.store(made, std::memory_order_release);
            return made;
        } catch (...) {
            return nullptr;
        }
    });
}

Log::Log(const Config* configuration)
    : logsFolder(configuration->getLogsPath())
    , config(configuration)
{
}

Log::~Log()
{
    if (file.is_open())
        file.close();
}

bool Log::openFile()
{
    if (file.is_open())
        file.close();
    const QString name = logsFolder + "Tandelo_" + LDateTime::now().format("yyyyMMdd") + ".txt";
    // Truncation empties a file of the same name, so reopening on the same day starts it afresh.
    file.open(QFile::encodeName(name).toStdString(), std::ios::out | std::ios::trunc);
    file.clear();
    file.seekp(0);
    openName = file.is_open() ? name : QString();
    return file.is_open() && file.good();
}

bool Log::ensureOpen()
{
    if (file.is_open())
        return true;
    return openFile();
}

bool Log::write(const QByteArray& text, quint8 level)
{
    QMutexLocker lock(&mutex);
    const qint16 configured = config->getLogLevel();
    // With 2 configured, levels 0 to 2 pass and 3 is dropped; a negative setting drops everything.
    if (configured < 0 || int(level) > int(configured))
        return false;
    if (!ensureOpen())
        return false;

    QByteArray line = stamp();
    line += text;
    line += '\n';
    file.write(line.constData(), line.size());
    // Flushed per line, so a later crash of the process does not lose it.
    file.flush();
    return true;
}

QByteArray Log::stamp()
{
    return LDateTime::now().format(QStringLiteral("dd-MM-yy hh:mm:ss ")).toUtf8();
}

QString Log::fileName()
{
    QMutexLocker lock(&mutex);
    return openName;
}

void Log::rotateIfLarge()
{
    QMutexLocker lock(&mutex);
    if (!file.is_open())
        return;
    if (file.tellp() > std::streampos(2097152))
        openFile();
}
