// Transaction: the starters, the cancellation and the presence test (GUI thread).

#include "engine/Transaction.h"

#include "engine/EngineClock.h"
#include "engine/ProxR0.h"
#include "engine/TransactionInternal.h"

using namespace TransactionLog;

// True means accepted, not finished: an idle engine starts its thread, a busy one only notes the
// operation for run() to take next. The mutex stays held through the wait() below, so nothing the
// worker runs after storing state 2 may take it, or both threads would block forever.
bool Transaction::iniciarOperacion(TipoOperacion tipo)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (bloqueado || reservado) {
        return false;
    }
    const qint32 estado = estadoEjecucion.load();
    if (estado == 0 || estado == 2) {
        codigoError = 0;
        codigoErrorExpandido = 0;
        codigoErrorServidor = 0;
        codigoErrorExpandidoServidor = 0;
        {
            std::unique_lock<std::mutex> datos(datosMutex);
            mensajeErrorServidor.clear();
        }
        operacion = tipo;
        estadoEjecucion = 1;
        salir = false;
        resetResultados();
        // A worker that has set "finished" may still be leaving run(); a start
        // request on a running thread would be ignored.
        wait();
        start(QThread::InheritPriority);
        return true;
    }
    // There is one slot, not a list: with a balance query running, a reader check followed by a
    // reader reset leaves only the reset to run.
    operacionEnCola = tipo;
    return true;
}

bool Transaction::consultarSaldo(quint8 segundos)
{
    segundosEsperaTarjeta = segundos;
    // Read later by repetirOperacion() to choose the operation and by cancelar() to choose its
    // limit.
    ultimaFueConsulta = true;
    sinTarjetaNueva = false;
    deteccionFinalizada = false;
    {
        std::unique_lock<std::mutex> datos(datosMutex);
        ultimoUid = Uid();
    }
    return iniciarOperacion(OperacionConsultaSaldo);
}

bool Transaction::aplicarCarga(quint8 segundos)
{
    segundosEsperaTarjeta = segundos;
    ultimaFueConsulta = false;
    sinTarjetaNueva = false;
    deteccionFinalizada = false;
    {
        std::unique_lock<std::mutex> datos(datosMutex);
        ultimoUid = Uid();
    }
    return iniciarOperacion(OperacionAplicarCarga);
}

bool Transaction::verificarProx()
{
    {
        std::unique_lock<std::mutex> datos(datosMutex);
        ultimoUid = Uid();
    }
    return iniciarOperacion(OperacionVerificarProx);
}

bool Transaction::resetearProx()
{
    return iniciarOperacion(OperacionResetProx);
}

// Unlike a fresh start, this keeps ultimoUid and sinTarjetaNueva from the previous attempt.
bool Transaction::repetirOperacion(quint8 segundos)
{
    segundosEsperaTarjeta = segundos;
    deteccionFinalizada = false;
    return iniciarOperacion(ultimaFueConsulta ? OperacionConsultaSaldo : OperacionAplicarCarga);
}

bool Transaction::iniciar()
{
    return iniciarOperacion(operacion.load());
}

bool Transaction::abortar()
{
    // The operation waiting behind the running one goes with it: taken under
    // the hold in which the worker takes the queue, it cannot start afterwards
    // with the flags cleared.
    std::unique_lock<std::mutex> lock(mutex);
    operacionEnCola = 0;
    cancelada = true;
    // False tells the caller that a run is still going and has yet to notice salir; true means
    // nothing was running.
    const bool corriendo = estadoEjecucion.load() == 1;
    if (corriendo) {
        salir = true;
    }
    return !corriendo;
}

bool Transaction::cancelar()
{
    // Counted from the start of the fail-over run: for a query begun at clock 100, a cancel is
    // refused up to 105 and taken from 106; for a load, from 111.
    const quint32 limite = ultimaFueConsulta ? 5 : 10;
    if (EngineClock::now() <= inicioOperacion.load() + limite) {
        return false;
    }
    trace("****TRANSACCION CANCELADA POR USUARIO*****");
    std::unique_lock<std::mutex> lock(mutex);
    operacionEnCola = 0;
    cancelada = true;
    if (estadoEjecucion.load() == 1) {
        salir = true;
    }
    return true;
}

bool Transaction::isProxPresente()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (bloqueado) {
            return true;
        }
    }
    if (ProxR0::hayDispositivo()) {
        retiroContado = false;
        return true;
    }
    proxRetirado = true;
    {
        // Not while a flash or a run may have restarted the reader: its own restart is no departure.
        std::unique_lock<std::mutex> lock(mutex);
        if (!retiroContado && !bloqueado && estadoEjecucion.load() != 1) {
            retiroContado = true;
            ++retirosProx;
        }
    }
    return false;
}

quint32 Transaction::retirosLector()
{
    return retirosProx.load();
}

bool Transaction::probarProx(bool& ocupado)
{
    // Held until the reader is closed again, so no operation can start on it during the test. When
    // busy, the true result says nothing about the reader; look at ocupado first.
    std::unique_lock<std::mutex> lock(mutex);
    if (estadoEjecucion.load() == 1 || bloqueado || reservado) {
        ocupado = true;
        return true;
    }
    const bool abierto = prox->abrir();
    prox->cerrar();
    ocupado = false;
    return abierto;
}
