// Transaction: the lock the updater thread takes between operations, and the hold of the engine
// from the acceptance of a new installer to the exit that starts it.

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
            // The program is about to end with a new installer started: the
            // reader is not taken now, since the exit would cut whatever began
            // on it. The wait ends with the program, or when the installer
            // could not be started and the engine is given back.
            if (reservado) {
                detencion.wait(lock, [this] { return detenido || !reservado; });
            }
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

void Transaction::reservarParaInstalador()
{
    std::unique_lock<std::mutex> lock(mutex);
    reservado = true;
    operacionEnCola = 0;
}

Transaction::Ocupacion Transaction::bloquearParaInstalador()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (bloqueado) {
        return flasheando ? Ocupacion::Firmware : Ocupacion::Operacion;
    }
    if (estadoEjecucion.load() == 1) {
        return Ocupacion::Operacion;
    }
    bloqueado = true;
    return Ocupacion::Libre;
}

void Transaction::liberarParaInstalador()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (reservado) {
            reservado = false;
            bloqueado = false;
        }
    }
    detencion.notify_all();
}
