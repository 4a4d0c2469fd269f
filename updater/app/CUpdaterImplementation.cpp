#include "updater/app/CUpdaterImplementation.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <vector>

namespace
{
// Updater thread objects live until the process ends; they stay listed here.
std::vector<CUpdaterImplementation*>& everyUpdater()
{
    static auto* all = new std::vector<CUpdaterImplementation*>();
    return *all;
}
QMutex everyUpdaterMutex;
} // namespace

CUpdaterImplementation::CUpdaterImplementation(Transaction* engine, MainWindowServices* mainMenu)
    : QThread(nullptr)
    , engine(engine)
    , mainMenu(mainMenu)
{
    QMutexLocker lock(&everyUpdaterMutex);
    everyUpdater().push_back(this);
}

CUpdaterImplementation::~CUpdaterImplementation() = default;

void CUpdaterImplementation::startOrReconfigure(quint32 idTerminal, quint32 firmwareVersion, quint8 hwMinor,
                                                quint8 hwMajor)
{
    if (idTerminal == 0) {
        return;
    }
    QMutexLocker lock(&requestMutex);
    if (stopRequested) {
        return; // the window is going away
    }
    if (!isRunning()) {
        requestedIdTerminal = idTerminal;
        readerFirmwareVersion = firmwareVersion;
        readerHwMinor = hwMinor;
        readerHwMajor = hwMajor;
        // Started under the mutex, so a stop either sees the thread or keeps
        // it from starting; the loop takes the values once it is let in.
        start(QThread::InheritPriority);
        return;
    }
    if (idTerminal == requestedIdTerminal && firmwareVersion == readerFirmwareVersion) {
        return; // a change of the hardware bytes alone is ignored
    }
    counter = 0;
    requestedIdTerminal = idTerminal;
    readerFirmwareVersion = firmwareVersion;
    readerHwMinor = hwMinor;
    readerHwMajor = hwMajor;
    restartRequested = true;
}

void CUpdaterImplementation::requestRestart()
{
    QMutexLocker lock(&requestMutex);
    restartRequested = true;
}

bool CUpdaterImplementation::stop(int milliseconds)
{
    {
        QMutexLocker lock(&requestMutex);
        stopRequested = true;
    }
    return wait(QDeadlineTimer(qMax(0, milliseconds)));
}

bool CUpdaterImplementation::isAppUpdateDownloading()
{
    return transferInProgress.load() && appUpdatePending.load();
}

qint32 CUpdaterImplementation::getCounter()
{
    QMutexLocker lock(&requestMutex);
    return counter;
}

void CUpdaterImplementation::incrementCounter()
{
    QMutexLocker lock(&requestMutex);
    ++counter;
}

bool CUpdaterImplementation::isStarted() const
{
    return isRunning();
}

void CUpdaterImplementation::buildCore()
{
    quint32 id;
    quint32 version;
    quint8 minor;
    quint8 major;
    {
        QMutexLocker lock(&requestMutex);
        id = requestedIdTerminal;
        version = readerFirmwareVersion;
        minor = readerHwMinor;
        major = readerHwMajor;
        restartRequested = false;
    }
    builtIdTerminal.store(id);
    builtFirmwareVersion.store(version);
    builtHwMinor.store(minor);
    builtHwMajor.store(major);
    buildCount.fetch_add(1);
}

void CUpdaterImplementation::run()
{
    // The update core's steps join this loop with the update library; until
    // then the thread keeps the handed-over values and idles.
    buildCore();
    for (;;) {
        QThread::msleep(10);
        bool restart;
        {
            QMutexLocker lock(&requestMutex);
            if (stopRequested) {
                return;
            }
            restart = restartRequested;
        }
        if (restart) {
            buildCore();
        }
    }
}
