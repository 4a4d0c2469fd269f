#include "Log.h"

#include "Config.h"
#include "LDateTime.h"
#include "OnceInstance.h"

#include <QFile>
#include <QMutexLocker>

#include <atomic>
#include <new>

namespace {

std::atomic<Log *> logInstance{nullptr};
QMutex creationMutex;

// Lines held back while the log is being built; more than this is dropped.
constexpr int maxHeldBack = 1000;

} // namespace

Log *Log::instance()
{
    return onceInstance(logInstance, creationMutex, []() -> Log * {
        try {
            Log *log = new Log();
            // Registered before init(): the configuration built by init() logs, and must find this object.
            logInstance.store(log, std::memory_order_release);
            log->init();
            return log;
        } catch (...) {
            Log *failed = logInstance.exchange(nullptr);
            delete failed;
            return nullptr;
        }
    });
}

Log::Log() = default;

Log::~Log()
{
    if (file.is_open())
        file.close();
}

void Log::init()
{
    const QString folder = Config::instance()->getLogsPath();
    QMutexLocker lock(&mutex);
    logsFolder = folder;
    ready = true;
    flushHeldBack();
}

void Log::flushHeldBack()
{
    if (heldBack.isEmpty())
        return;
    if (ensureOpen()) {
        for (const QByteArray &line : qAsConst(heldBack))
            writeLine(line);
    }
    heldBack.clear();
    heldBack.squeeze();
}

bool Log::openFile()
{
    if (file.is_open())
        file.close();
    const QString name = logsFolder + "Tandelo_" + LDateTime::now().format("yyyyMMdd") + ".txt";
    file.open(QFile::encodeName(name).toStdString(), std::ios::out | std::ios::trunc);
    file.clear();
    file.seekp(0);
    return file.is_open() && file.good();
}

bool Log::ensureOpen()
{
    if (file.is_open())
        return true;
    return openFile();
}

void Log::writeLine(const QByteArray &line)
{
    file.write(line.constData(), line.size());
    file.flush();
}

bool Log::write(const QByteArray &text, quint8 level)
{
    QMutexLocker lock(&mutex);
    const qint16 configured = Config::instance()->getLogLevel();
    if (configured < 0 || int(level) > int(configured))
        return false;

    QByteArray line = LDateTime::now().format("dd-MM-yy hh:mm:ss ").toUtf8();
    line += text;
    line += '\n';

    if (!ready) {
        if (heldBack.size() < maxHeldBack)
            heldBack.append(line);
        return false;
    }
    if (!ensureOpen())
        return false;
    writeLine(line);
    return true;
}

void Log::rotateIfLarge()
{
    QMutexLocker lock(&mutex);
    if (!ready || !file.is_open())
        return;
    if (file.tellp() > std::streampos(2097152))
        openFile();
}
