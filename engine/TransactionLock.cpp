// Transaction: the lock the updater thread takes between operations.

#include "engine/Transaction.h"

#include "engine/EngineClock.h"
#include "engine/TransactionInternal.h"

using namespace TransactionLog;

bool Transaction::esperarYBloquear(bool paraFirmware)
{
    trace("Esperando completar operaciones");
    wait();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (detenido) {
                return false;
            }
            if (bloqueado) {
                return true;
            }
            const qint32 estado = estadoEjecucion.load();
            if (estado == 0 || estado == 2) {
                bloqueado = true;
                flasheando = paraFirmware;
                return true;
            }
        }
        // An operation was started meanwhile: block until its run ends.
        if (isRunning()) {
            wait();
        } else {
            EngineClock::sleepMs(1);
        }
    }
}

void Transaction::anunciarInstalador(const QString& installerPath)
{
    if (!esperarYBloquear()) {
        return; // the window is going away
    }
    mainMenu->applicationNeedUpdate(installerPath);
    std::unique_lock<std::mutex> lock(mutex);
    bloqueado = false;
}

bool Transaction::isBloqueado()
{
    std::unique_lock<std::mutex> lock(mutex);
    return bloqueado;
}

bool Transaction::isActualizandoFirmware()
{
    std::unique_lock<std::mutex> lock(mutex);
    return flasheando;
}

void Transaction::detenerActualizaciones()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        detenido = true;
    }
    detencion.notify_all();
}
