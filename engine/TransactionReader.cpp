// Transaction: the reader's status, its reset, its two preparations (into its application for a card
// operation, into its boot loader for a firmware update) and the reader operations.

#include "engine/Transaction.h"

#include "engine/ProxR0.h"
#include "engine/TransactionInternal.h"
#include "protocol/ProtocoloLumetra.h"

#include <functional>

using namespace TransactionLog;

bool Transaction::consultarEstadoProx()
{
    ProtocoloLumetra peticion(ProtocoloOrvan::ModoRequerimiento);
    peticion.setHeader(idSistemaAprendido, 5, tipoTerminalAprendido, idTerminal());
    QByteArray trama;
    if (!peticion.getBuffer(trama)) {
        return false;
    }
    if (!sendTransactionToProx(trama)) {
        return false;
    }
    QByteArray recibido;
    if (!leerProx(recibido, kRespuestaEstadoMs, 5)) {
        return false;
    }
    ProtocoloLumetra respuesta(ProtocoloOrvan::ModoRespuesta);
    if (!respuesta.setBuffer(recibido)) {
        return false;
    }
    FirmwareInfo info;
    if (!respuesta.getFirmwareProx(info)) {
        return false;
    }
    std::unique_lock<std::mutex> datos(datosMutex);
    firmwareInfo = info;
    return true;
}

void Transaction::enviarResetProx(quint8 bootLoader)
{
    ProtocoloLumetra peticion(ProtocoloOrvan::ModoRequerimiento);
    peticion.setHeader(1, 6, 1, idTerminal());
    peticion.setResetProx(bootLoader);
    QByteArray trama;
    peticion.getBuffer(trama);
    if (!sendTransactionToProx(trama)) {
        error("Enviando reset a prox");
    }
    // The reader needs this long to come back; its own time, not the engine's.
    QThread::msleep(kEsperaReinicioMs);
}

// The reader opened and its status read; closed again when either fails.
bool Transaction::abrirYConsultarProx()
{
    if (!prox->abrir()) {
        codigoError = ERR_PROX_NO_ABIERTO;
        prox->cerrar();
        return false;
    }
    if (!consultarEstadoProx()) {
        codigoError = ERR_LECTURA_PROX;
        prox->cerrar();
        return false;
    }
    return true;
}

// Both preparations: open the reader, read its status and judge it; a reader in the other mode is
// restarted into the wanted one and closed, and with a retry the preparation runs once more.
bool Transaction::prepararEnModo(bool reintentar, quint8 bootLoader, const std::function<Preparacion()>& juzgar)
{
    for (;;) {
        if (!abrirYConsultarProx()) {
            return false;
        }
        switch (juzgar()) {
        case Preparacion::Lista:
            return true;
        case Preparacion::Falla:
            prox->cerrar();
            return false;
        case Preparacion::OtroModo:
            break;
        }
        enviarResetProx(bootLoader);
        prox->cerrar();
        if (!reintentar) {
            codigoError = ERR_LECTURA_PROX;
            return false;
        }
        reintentar = false;
    }
}

bool Transaction::prepararProx(bool reintentar)
{
    return prepararEnModo(reintentar, 0, [this] {
        switch (estadoFirmware()) {
        case 0:
            return Preparacion::Lista;
        case 1:
            return Preparacion::OtroModo;
        case 3:
            codigoError = ERR_FIRMWARE_REQUERIDO;
            return Preparacion::Falla;
        default:
            // A state the reader should never report: no usable reader.
            codigoError = ERR_LECTURA_PROX;
            return Preparacion::Falla;
        }
    });
}

bool Transaction::prepararProxFirmware(bool reintentar, const FirmwareTarget* destino, bool* otroLector)
{
    return prepararEnModo(reintentar, 1, [&] {
        // Compared before anything is sent to the reader, also after the
        // restart into the boot loader (another reader may have been plugged).
        if (destino && esOtroLector(*destino)) {
            if (otroLector) {
                *otroLector = true;
            }
            return Preparacion::Falla;
        }
        switch (estadoFirmware()) {
        case 1:
        case 3:
            return Preparacion::Lista;
        case 0:
            return Preparacion::OtroModo;
        default:
            codigoError = ERR_LECTURA_PROX;
            return Preparacion::Falla;
        }
    });
}

bool Transaction::lectorConectado(FirmwareTarget& lector)
{
    const FirmwareInfo info = getFirmwareInfo();
    // A record that no status answer has filled yet is all zeros.
    const bool respondio = info.idTerminal != 0 || info.versionHardware[0] != 0 || info.versionHardware[1] != 0 ||
                           info.proxFirmwareVersion[0] != 0 || info.proxFirmwareVersion[1] != 0 ||
                           info.proxFirmwareVersion[2] != 0;
    if (!respondio) {
        return false;
    }
    lector.hardwareMajor = info.versionHardware[0];
    lector.idTerminal = info.idTerminal != 0 ? info.idTerminal : 1;
    return true;
}

bool Transaction::lectorSinAplicacion()
{
    quint8 enBootLoader = 0;
    quint8 aplicacionValida = 1;
    ProtocoloLumetra::decodeEstado(getFirmwareInfo().estado, enBootLoader, aplicacionValida);
    return enBootLoader != 0 && aplicacionValida == 0;
}

bool Transaction::esOtroLector(const FirmwareTarget& destino)
{
    const FirmwareInfo info = getFirmwareInfo();
    const quint32 terminal = info.idTerminal != 0 ? info.idTerminal : 1;
    const bool otro = (destino.hardwareMajor != 0 && info.versionHardware[0] != destino.hardwareMajor) ||
                      (destino.idTerminal != 0 && terminal != destino.idTerminal);
    if (otro) {
        error(
            "El lector conectado no es el de la actualizacion de firmware. Hardware: " + num(info.versionHardware[0]) +
            "." + num(info.versionHardware[1]) + " Terminal: " + num(info.idTerminal) + " (esperado hardware " +
            num(destino.hardwareMajor) + " terminal " + num(destino.idTerminal) + "); no se escribe");
    }
    return otro;
}

void Transaction::operacionVerificarProx()
{
    estadoProxLeido = false;
    if (prox->abrir()) {
        estadoProxLeido = consultarEstadoProx();
    }
    prox->cerrar();
}

void Transaction::operacionResetProx()
{
    if (prox->abrir()) {
        enviarResetProx(0);
    }
    prox->cerrar();
}
