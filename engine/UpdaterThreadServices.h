#pragma once

#include <QtGlobal>

#include <functional>

class MainWindowServices;
class Transaction;

// What the transaction engine needs of the updater thread object. The engine
// creates the object once, through the factory it is given, feeds it the
// reader's identity after each run, and asks whether an application installer
// is downloading. The updater thread object implements it.
class UpdaterThreadServices
{
public:
    virtual ~UpdaterThreadServices() = default;

    // idTerminal 0: no effect. Starts the thread the first time; afterwards a
    // change of terminal, firmware version or the reader's hardware generation
    // makes it rebuild its update core.
    virtual void startOrReconfigure(quint32 idTerminal, quint32 readerFirmwareVersion, quint8 readerHwMinor,
                                    quint8 readerHwMajor) = 0;
    // The running thread rebuilds its update core with the values stored last.
    virtual void requestRestart() = 0;
    virtual bool isAppUpdateDownloading() = 0;
    // The engine goes before the object (only tests free an engine): a later
    // stop no longer tells it.
    virtual void detachEngine() {}
};

// Builds the updater thread object for an engine (not started). Called once,
// by the engine's constructor; the object is never deleted.
using UpdaterThreadFactory = std::function<UpdaterThreadServices*(Transaction* engine, MainWindowServices* mainMenu)>;
