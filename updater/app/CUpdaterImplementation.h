#pragma once

#include "engine/UpdaterThreadServices.h"
#include "updater/app/CUpdaterInterfazImplementation.h"
#include "updater/core/UpdaterCoreConfig.h"
#include "updater/core/UpdaterStatus.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

class CUpdater;
class CUpdaterConfig;
class UpdateApplyServices;
class UpdaterRelayServices;

// The updater thread: drives the update library for the life of the process. The transaction engine
// creates it in its own constructor (not started), hands it the reader's terminal id and firmware
// version after each run, and the first such hand-over starts it; a new terminal id, firmware version or
// hardware generation of the reader makes it rebuild the core. The loop then steps the update core,
// processes its status (state lines, the installer-download flag, fail-over to the next update server,
// removal of the download folder after a finished cycle) and pauses 10 ms; it rebuilds the core at its
// next turn whenever a restart was requested. While the core waits for its next pass and no transfer
// runs, the pause lasts up to a quarter of a second instead, and a hand-over that asks for a rebuild,
// a restart request, a relay reply or a stop ends it at once. It owns the interface object through which every core
// it builds reaches files, marks, transport, clock and log.
//
// Never deleted; the window stops it before it goes, and a stopped object never starts again.
//
// Threads: the engine's worker thread calls startOrReconfigure and requestRestart (the updater thread
// itself calls startOrReconfigure after a firmware flash); the GUI thread asks isAppUpdateDownloading
// and stops it; the loop runs on the thread. The handed-over values, the restart request and the stop
// request are taken under requestMutex, always in one step and never across a call into the core.
class CUpdaterImplementation : QThread, public UpdaterThreadServices
{
    Q_OBJECT

public:
    // The engine flashes firmware and announces installers; the relay carries the update messages
    // when the update server is a web service.
    CUpdaterImplementation(UpdateApplyServices* engine, UpdaterRelayServices* mainMenu);
    ~CUpdaterImplementation() override;

    void startOrReconfigure(quint32 idTerminal, quint32 readerFirmwareVersion, quint8 readerHwMinor,
                            quint8 readerHwMajor) override;
    void requestRestart() override;
    bool isAppUpdateDownloading() override;
    void detachEngine() override;

    // Asks the loop to end at its next turn and waits up to `milliseconds` for
    // the thread (a negative value: until it has ended). A firmware update
    // that waits for the main page gives up at once, and none starts again.
    // From then on no hand-over or restart request starts the thread again.
    // Safe when the thread never started; a second call only waits.
    // True when the thread is not running on return.
    bool stop(int milliseconds);

    qint32 getCounter();
    void incrementCounter();

    // The loop's handling of one status of the core, called after every step.
    void processCoreStatus(UpdaterStatus& status);
    void storeStatus(UpdaterStatus& status);
    void logResultCode(bool report);

    CUpdaterInterfazImplementation& getInterface() { return updaterInterface; }
    bool isStarted() const;
    bool isRestartRequested();
    bool isTransferInProgress() const { return transferInProgress.load(); }
    // Values the update core was built with last, and how many builds ran.
    quint32 getBuiltIdTerminal() const { return builtIdTerminal.load(); }
    quint32 getBuiltFirmwareVersion() const { return builtFirmwareVersion.load(); }
    quint8 getBuiltHwMinor() const { return builtHwMinor.load(); }
    quint8 getBuiltHwMajor() const { return builtHwMajor.load(); }
    quint32 getBuildCount() const { return buildCount.load(); }
    // Steps of the core run so far, and whether the loop is in a pause between passes now.
    quint64 getStepCount() const { return stepCount.load(); }
    bool isPausedBetweenPasses() const { return pausedBetweenPasses.load(); }
    // The longest pause between passes, in milliseconds; for tests, set before the thread starts.
    void setIdlePause(int milliseconds) { idlePauseMs = milliseconds; }

    static constexpr int STEP_PAUSE_MS = 10;
    static constexpr int IDLE_PAUSE_MS = 250;

protected:
    void run() override;
    // The update library's configuration the cores are built with; null when it could not be built.
    // Virtual so that a test can take it away.
    virtual const CUpdaterConfig* updaterConfiguration() const;
    // Stores handed-over values as a running thread takes them, without starting the thread or
    // asking for a rebuild.
    void handOver(quint32 idTerminal, quint32 firmwareVersion, quint8 hwMinor, quint8 hwMajor);

private:
    // Takes the handed-over values and builds a core with them; none without the update library's
    // configuration.
    void buildCore();
    // The pause after a step: STEP_PAUSE_MS during a pass, ended early only by a stop; up to
    // idlePauseMs between passes, ended by any wake-up. Under requestMutex.
    void pauseLocked(QMutexLocker& lock, bool betweenPasses);
    // Ends a pause between passes at once. Under requestMutex.
    void wakeLocked();
    // Under requestMutex.
    void storeRequestLocked(quint32 idTerminal, quint32 firmwareVersion, quint8 hwMinor, quint8 hwMajor);

    UpdaterStatus lastStatus;
    UpdaterCoreConfig coreConfig;
    quint32 requestedIdTerminal = 0;
    quint32 readerFirmwareVersion = 0;
    quint8 readerHwMinor = 0;
    quint8 readerHwMajor = 0;
    bool restartRequested = false;
    bool stopRequested = false;
    bool wakeRequested = false;
    QMutex requestMutex;
    QWaitCondition wakeUp; // with requestMutex
    int idlePauseMs = IDLE_PAUSE_MS;
    qint32 counter = 0;

    // An update cycle has been entered and no other cycle kind seen since.
    std::atomic<bool> transferInProgress{false};
    CUpdaterInterfazImplementation updaterInterface;
    UpdateApplyServices* applier; // under requestMutex
    // The core that runs now; only the updater thread touches it.
    std::unique_ptr<CUpdater> facade;

    std::atomic<quint32> builtIdTerminal{0};
    std::atomic<quint32> builtFirmwareVersion{0};
    std::atomic<quint8> builtHwMinor{0};
    std::atomic<quint8> builtHwMajor{0};
    std::atomic<quint32> buildCount{0};
    std::atomic<quint64> stepCount{0};
    std::atomic<bool> pausedBetweenPasses{false};
};
