// Transaction: the thread body, one run of queued operations and the fail-over over the endpoints.

#include "engine/Transaction.h"

#include "engine/EngineClock.h"
#include "engine/TransactionInternal.h"
#include "foundation/Config.h"
#include "protocol/ProtocoloLumetra.h"

using namespace TransactionLog;

void Transaction::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (operacionEnCola != 0) {
            operacion = operacionEnCola;
        }
        resetResultados();
        lock.unlock();
        codigoErrorServidor = 0;
        codigoErrorExpandidoServidor = 0;
        {
            std::unique_lock<std::mutex> datos(datosMutex);
            mensajeErrorServidor.clear();
        }

        if (!ejecutarOperacion()) {
            // Nothing was run: the run ends here, whatever was queued meanwhile.
            codigoError = ERR_OPERACION_NO_SOPORTADA;
            lock.lock();
            estadoEjecucion = 2;
            lock.unlock();
            finDeEjecucion();
            return;
        }

        // The queue and the end of the run under one hold, and a queued
        // operation is taken in that same hold: a starter either queues before
        // this point (and its operation runs next) or finds the engine
        // finished and starts it anew; an abort either drops the queued
        // operation or reaches it running.
        lock.lock();
        if (operacionEnCola != 0) {
            continue;
        }
        estadoEjecucion = 2;
        break;
    }
    lock.unlock();
    finDeEjecucion();
}

bool Transaction::ejecutarOperacion()
{
    switch (operacion.load()) {
    case OperacionConsultaSaldo:
    case OperacionAplicarCarga:
        operacionConFailOver();
        return true;
    case OperacionVerificarProx:
        operacionVerificarProx();
        if (resetEfectuado) {
            --presupuestoFirmware;
        }
        resetEfectuado = false;
        return true;
    case OperacionResetProx:
        operacionResetProx();
        resetEfectuado = true;
        return true;
    default:
        return false;
    }
}

void Transaction::finDeEjecucion()
{
    if (!estadoProxLeido) {
        return;
    }
    const FirmwareInfo info = getFirmwareInfo();
    // A state byte outside 0, 1 and 3 says nothing about the reader's
    // firmware; the updater is then left as it is.
    if (info.estado != 0 && info.estado != 1 && info.estado != 3) {
        return;
    }
    quint8 enBootLoader = 0;
    quint8 aplicacionValida = 0;
    ProtocoloLumetra::decodeEstado(info.estado, enBootLoader, aplicacionValida);
    const quint32 terminal = info.idTerminal != 0 ? info.idTerminal : 1;

    if (enBootLoader == 0) {
        presupuestoFirmware = 5;
        const quint32 version = (quint32(info.proxFirmwareVersion[0]) << 16) |
                                (quint32(info.proxFirmwareVersion[1]) << 8) | info.proxFirmwareVersion[2];
        if (updater) {
            updater->startOrReconfigure(terminal, version, info.versionHardware[1], info.versionHardware[0]);
        }
        actualizacionFirmware = false;
        return;
    }
    if (aplicacionValida != 0 && presupuestoFirmware.load() >= 0) {
        return;
    }
    if (updater) {
        updater->startOrReconfigure(terminal, 1, info.versionHardware[1], info.versionHardware[0]);
        if (actualizacionFirmware) {
            updater->requestRestart();
        }
    }
    actualizacionFirmware = false;
}

void Transaction::operacionConFailOver()
{
    inicioOperacion = EngineClock::now();
    const QVector<ServerEndpoint> endpoints = Config::instance()->getTransactionServers();

    quint16 primerCodigo = 0;
    quint32 primerExpandido = 0;
    for (int i = 0; i < endpoints.size(); ++i) {
        ejecutarTransaccion(endpoints.at(i));

        if (i == 0) {
            primerCodigo = codigoError;
            primerExpandido = codigoErrorExpandido;
        } else if (esErrorDeConexion(codigoError) && !esErrorDeConexion(primerCodigo)) {
            codigoError = primerCodigo;
            codigoErrorExpandido = primerExpandido;
        }
        const quint16 codigo = codigoError;
        trace("Codigo de error: " + num(codigo) + " : " + num(codigoErrorExpandido.load()));

        if (esCodigoDeCorte(codigo)) {
            if (codigo == ERR_SIN_TARJETA_NUEVA) {
                tarjetaValida = false;
            }
            break;
        }
        if (i == endpoints.size() - 1) {
            trace("No hay mas servers para operar");
            verificarInternet();
            break;
        }
        trace("Reintentando con proximo server");
        {
            std::unique_lock<std::mutex> lock(mutex);
            resetResultados();
        }
        std::unique_lock<std::mutex> datos(datosMutex);
        ultimoUid = Uid();
    }
    resetEfectuado = false;
}
