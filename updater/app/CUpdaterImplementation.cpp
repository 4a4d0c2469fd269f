#include "updater/app/CUpdaterImplementation.h"

#include "engine/UpdateApplyServices.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/Version.h"
#include "updater/app/Actualizador.h"
#include "updater/app/UpdateKeys.h"
#include "updater/app/UpdaterAppLog.h"
#include "updater/core/CUpdater.h"
#include "updater/support/CUpdaterConfig.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>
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

void logLine(const QString& text)
{
    writeUpdaterLine(QStringLiteral("UPDATER APP: ") + text);
}

// The configuration record the cores are built from; defaults when the configuration is missing.
UpdaterCoreConfig configuredRecord()
{
    const CUpdaterConfig* config = CUpdaterConfig::instance();
    return config ? config->coreConfig : UpdaterCoreConfig();
}
} // namespace

CUpdaterImplementation::CUpdaterImplementation(UpdateApplyServices* engine, UpdaterRelayServices* mainMenu)
    : QThread(nullptr)
    , coreConfig(configuredRecord())
    , updaterInterface(engine, mainMenu, this)
    , applier(engine)
{
    // A relay reply ends a pause between passes.
    updaterInterface.transport().setDeliveryListener([this] {
        QMutexLocker lock(&requestMutex);
        wakeLocked();
    });
    // The first status is compared with an all-zero record.
    lastStatus.UpdateResult = 0;
    lastStatus.UploadResult = 0;
    QMutexLocker lock(&everyUpdaterMutex);
    everyUpdater().push_back(this);
}

CUpdaterImplementation::~CUpdaterImplementation()
{
    QMutexLocker lock(&everyUpdaterMutex);
    auto& all = everyUpdater();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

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
        coreConfig = configuredRecord();
        storeRequestLocked(idTerminal, firmwareVersion, hwMinor, hwMajor);
        // Started under the mutex, so a stop either sees the thread or keeps
        // it from starting; the loop takes the values once it is let in.
        start(QThread::InheritPriority);
        return;
    }
    // A reader of another hardware generation has other firmware on the server, even under the same
    // terminal id and version; the other hardware byte alone changes nothing.
    if (idTerminal == requestedIdTerminal && firmwareVersion == readerFirmwareVersion &&
        readerDeviceFor(hwMajor) == readerDeviceFor(readerHwMajor)) {
        return;
    }
    counter = 0;
    storeRequestLocked(idTerminal, firmwareVersion, hwMinor, hwMajor);
    restartRequested = true;
    wakeLocked();
}

void CUpdaterImplementation::storeRequestLocked(quint32 idTerminal, quint32 firmwareVersion, quint8 hwMinor,
                                                quint8 hwMajor)
{
    requestedIdTerminal = idTerminal;
    readerFirmwareVersion = firmwareVersion;
    readerHwMinor = hwMinor;
    readerHwMajor = hwMajor;
}

void CUpdaterImplementation::requestRestart()
{
    QMutexLocker lock(&requestMutex);
    restartRequested = true;
    wakeLocked();
}

void CUpdaterImplementation::wakeLocked()
{
    wakeRequested = true;
    wakeUp.wakeAll();
}

void CUpdaterImplementation::pauseLocked(QMutexLocker& lock, bool betweenPasses)
{
    QMutex* mutex = lock.mutex();
    if (!betweenPasses) {
        // The pace of a pass: a full pause even when woken, unless the loop is to end.
        const QDeadlineTimer deadline(STEP_PAUSE_MS, Qt::PreciseTimer);
        while (!stopRequested && wakeUp.wait(mutex, deadline)) {
        }
        wakeRequested = false;
        return;
    }
    const QDeadlineTimer deadline(qMax(0, idlePauseMs));
    pausedBetweenPasses = true;
    while (!stopRequested && !restartRequested && !wakeRequested && wakeUp.wait(mutex, deadline)) {
    }
    pausedBetweenPasses = false;
    wakeRequested = false;
}

bool CUpdaterImplementation::stop(int milliseconds)
{
    UpdateApplyServices* engine;
    {
        QMutexLocker lock(&requestMutex);
        stopRequested = true;
        wakeLocked();
        engine = applier;
    }
    if (engine) {
        engine->detenerActualizaciones();
    }
    if (milliseconds < 0) {
        return wait();
    }
    return wait(QDeadlineTimer(milliseconds));
}

void CUpdaterImplementation::detachEngine()
{
    QMutexLocker lock(&requestMutex);
    applier = nullptr;
}

bool CUpdaterImplementation::isAppUpdateDownloading()
{
    return transferInProgress.load() && updaterInterface.isAppUpdatePending();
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

void CUpdaterImplementation::handOver(quint32 idTerminal, quint32 firmwareVersion, quint8 hwMinor, quint8 hwMajor)
{
    QMutexLocker lock(&requestMutex);
    storeRequestLocked(idTerminal, firmwareVersion, hwMinor, hwMajor);
}

bool CUpdaterImplementation::isRestartRequested()
{
    QMutexLocker lock(&requestMutex);
    return restartRequested;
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
    updaterInterface.setReader(version, minor, major);
    builtIdTerminal.store(id);
    builtFirmwareVersion.store(version);
    builtHwMinor.store(minor);
    builtHwMajor.store(major);
    buildCount.fetch_add(1);

    if (!updaterConfiguration()) {
        // Without its configuration the update library has no folders and no clock to run on. Its log
        // takes its file's folder and name from that configuration too, so the line also goes to the
        // application log, the one place it can be read then.
        const QString text =
            QStringLiteral("UPDATER APP: **** Error sin configuracion del updater, no se crea el nucleo");
        writeUpdaterLine(text);
        if (Log* log = Log::instance()) {
            log->write(text.toUtf8(), 0);
        }
        return;
    }
    coreConfig.IdTerminal = id;
    facade = std::make_unique<CUpdater>(coreConfig, &updaterInterface);
    updaterInterface.setUpdater(facade.get());

    // The installer named after the running version proves that it was installed.
    if (id != 0 && Actualizador::instance()->releaseInstallerExists()) {
        facade->ApplyResult(DISP_APPLICATION, UPD_INSTALLER, getAppVersion(), 0);
        Actualizador::instance()->deleteReleaseInstaller();
    }
}

const CUpdaterConfig* CUpdaterImplementation::updaterConfiguration() const
{
    return CUpdaterConfig::instance();
}

void CUpdaterImplementation::run()
{
    buildCore();
    // Steps in a row after which the core still waited for its next pass. A new core reports that
    // state before its first pass starts, so only a second such step in a row begins a long pause.
    int idleSteps = 0;
    for (;;) {
        // Without a core nothing is due until a request comes.
        bool betweenPasses = true;
        if (facade) {
            updaterInterface.beginStep();
            facade->Task();
            UpdaterStatus status;
            facade->GetStatus(status);
            updaterInterface.endStep();
            stepCount.fetch_add(1);
            processCoreStatus(status);
            const bool idle = status.TipoCiclo == STATUS_IDLE && !transferInProgress.load();
            idleSteps = idle ? idleSteps + 1 : 0;
            betweenPasses = idleSteps >= 2;
        }
        bool restart;
        {
            QMutexLocker lock(&requestMutex);
            pauseLocked(lock, betweenPasses);
            if (stopRequested) {
                break;
            }
            restart = restartRequested;
        }
        if (restart) {
            updaterInterface.setUpdater(nullptr);
            facade.reset();
            buildCore();
            idleSteps = 0;
        }
    }
    updaterInterface.setUpdater(nullptr);
    facade.reset();
}

void CUpdaterImplementation::processCoreStatus(UpdaterStatus& status)
{
    if (status.TipoCiclo != lastStatus.TipoCiclo) {
        switch (status.TipoCiclo) {
        case STATUS_IDLE:
            logLine(QStringLiteral("Pasa a estado: STATUS_IDLE"));
            transferInProgress = false;
            break;
        case STATUS_UPDATING:
            logLine(QStringLiteral("Pasa a estado:  STATUS_UPDATING"));
            transferInProgress = true;
            break;
        case STATUS_UPLOADING:
        case STATUS_SENDRESULTSAPPLIED:
        case STATUS_SENDRESULTSPENDING:
            logLine(QStringLiteral("Pasa a estado:  STATUS_UPLOADING"));
            transferInProgress = false;
            break;
        case STATUS_STARTING:
            logLine(QStringLiteral("Pasa a estado:  STATUS_STARTING"));
            transferInProgress = false;
            break;
        default:
            break;
        }
        storeStatus(status);
    }
    if (status.NroItem != lastStatus.NroItem) {
        lastStatus.NroItem = status.NroItem;
    }
    if (status.CantItems != lastStatus.CantItems) {
        lastStatus.CantItems = status.CantItems;
        logLine(QStringLiteral("Archivos totalses: ") + QString::number(status.CantItems));
    }
    if (status.OffsetItem != lastStatus.OffsetItem) {
        lastStatus.IdDisp = status.IdDisp;
        lastStatus.IdTipoUpd = status.IdTipoUpd;
        lastStatus.IdTipoFile = status.IdTipoFile;
        lastStatus.Version = status.Version;
        lastStatus.FileName = status.FileName;
        lastStatus.OffsetItem = status.OffsetItem;
        lastStatus.LenItem = status.LenItem;
        lastStatus.ResultItem = status.ResultItem;
        lastStatus.UpdateResult = status.UpdateResult;
        lastStatus.UploadResult = status.UploadResult;
        logResultCode(false);
    }
    bool failOverHandled = false;
    const auto failOver = [this]() {
        bool wrapped = false;
        Config::instance()->nextUpdateServer(wrapped);
        if (!wrapped) {
            QMutexLocker lock(&requestMutex);
            restartRequested = true;
        }
    };
    if (status.UpdateResult != lastStatus.UpdateResult) {
        lastStatus.UpdateResult = status.UpdateResult;
        if (status.UpdateResult == CYCLE_NO_CONNECTION) {
            failOver();
            failOverHandled = true;
        } else if (status.UpdateResult == CYCLE_DONE) {
            quint32 id;
            {
                QMutexLocker lock(&requestMutex);
                id = requestedIdTerminal;
            }
            if (!updaterInterface.isAppUpdatePending() && id != 0) {
                logLine(QStringLiteral("Debe borrar temporal"));
                Actualizador::instance()->removeTempFolder();
            }
        }
        logResultCode(true);
    }
    if (status.UploadResult != lastStatus.UploadResult) {
        lastStatus.UploadResult = status.UploadResult;
        if (!failOverHandled && status.UpdateResult == CYCLE_NO_CONNECTION) {
            failOver();
        }
        logResultCode(true);
    }
}

void CUpdaterImplementation::storeStatus(UpdaterStatus& status)
{
    lastStatus = status;
}

void CUpdaterImplementation::logResultCode(bool report)
{
    if (!report) {
        return;
    }
    if (lastStatus.TipoCiclo == STATUS_UPDATING) {
        logLine(QStringLiteral("Update Result Codigo: ") + QString::number(lastStatus.UpdateResult));
    } else if (lastStatus.TipoCiclo == STATUS_UPLOADING) {
        logLine(QStringLiteral("Upload Result Codigo: ") + QString::number(lastStatus.UploadResult));
    }
}
