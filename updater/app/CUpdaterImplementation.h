#pragma once

#include "engine/UpdaterThreadServices.h"

#include <QMutex>
#include <QThread>

#include <atomic>

class MainWindowServices;
class Transaction;

// The updater thread: drives the update library for the life of the process.
// The transaction engine creates it in its own constructor (not started),
// hands it the reader's terminal id and firmware version after each run, and
// the first such hand-over starts it. The loop rebuilds its update core at its
// next turn whenever a restart was requested. Never deleted; the window stops
// it before it goes, and a stopped object never starts again.
//
// Threads: the engine's worker thread calls startOrReconfigure and
// requestRestart (the updater thread itself calls startOrReconfigure after a
// firmware flash); the GUI thread asks isAppUpdateDownloading and stops it;
// the loop runs on the thread. The handed-over values, the restart request and
// the stop request are taken under requestMutex, always in one step.
class CUpdaterImplementation : QThread, public UpdaterThreadServices
{
    Q_OBJECT

public:
    CUpdaterImplementation(Transaction* engine, MainWindowServices* mainMenu);
    ~CUpdaterImplementation() override;

    void startOrReconfigure(quint32 idTerminal, quint32 readerFirmwareVersion, quint8 readerHwMinor,
                            quint8 readerHwMajor) override;
    void requestRestart() override;
    bool isAppUpdateDownloading() override;

    // Asks the loop to end at its next turn and waits up to `milliseconds` for
    // the thread. From then on no hand-over or restart request starts it
    // again. Safe when the thread never started; a second call only waits.
    // True when the thread is not running on return.
    bool stop(int milliseconds);

    qint32 getCounter();
    void incrementCounter();

    bool isStarted() const;
    // Values the update core was built with last, and how many builds ran.
    quint32 getBuiltIdTerminal() const { return builtIdTerminal.load(); }
    quint32 getBuiltFirmwareVersion() const { return builtFirmwareVersion.load(); }
    quint8 getBuiltHwMinor() const { return builtHwMinor.load(); }
    quint8 getBuiltHwMajor() const { return builtHwMajor.load(); }
    quint32 getBuildCount() const { return buildCount.load(); }

protected:
    void run() override;

private:
    void buildCore();

    Transaction* engine;
    MainWindowServices* mainMenu;

    quint32 requestedIdTerminal = 0;
    quint32 readerFirmwareVersion = 0;
    quint8 readerHwMinor = 0;
    quint8 readerHwMajor = 0;
    bool restartRequested = false;
    bool stopRequested = false;
    QMutex requestMutex;
    qint32 counter = 0;

    // An update cycle has been entered and no other cycle kind seen since.
    std::atomic<bool> transferInProgress{false};
    // The update server's last list offered the application installer.
    std::atomic<bool> appUpdatePending{false};

    std::atomic<quint32> builtIdTerminal{0};
    std::atomic<quint32> builtFirmwareVersion{0};
    std::atomic<quint8> builtHwMinor{0};
    std::atomic<quint8> builtHwMajor{0};
    std::atomic<quint32> buildCount{0};
};
