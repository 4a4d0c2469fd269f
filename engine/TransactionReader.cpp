// Transaction: the reader's preparation, its status, its reset and the reader operations.

#include "engine/Transaction.h"

#include "engine/ProxR0.h"
#include "engine/TransactionInternal.h"
#include "protocol/ProtocoloLumetra.h"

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
    if (!leerProx(recibido, 200, 5)) {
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

bool Transaction::prepararProx(bool reintentar)
{
    if (!abrirYConsultarProx()) {
        return false;
    }
    switch (estadoFirmware()) {
    case 0:
        return true;
    case 3:
        codigoError = ERR_FIRMWARE_REQUERIDO;
        prox->cerrar();
        return false;
    case 1:
        enviarResetProx(0);
        prox->cerrar();
        if (reintentar) {
            return prepararProx(false);
        }
        codigoError = ERR_LECTURA_PROX;
        return false;
    default:
        // A state the reader should never report: no usable reader.
        codigoError = ERR_LECTURA_PROX;
        prox->cerrar();
        return false;
    }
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
