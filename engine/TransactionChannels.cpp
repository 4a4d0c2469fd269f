// Transaction: the reader's and the back-end's channels, and the internet probe.

#include "engine/Transaction.h"

#include "engine/EngineClock.h"
#include "engine/ProxR0.h"
#include "engine/TransactionInternal.h"
#include "protocol/ProtocoloOrvan.h"

#include <QHostAddress>
#include <QHostInfo>

using namespace TransactionLog;

// Moves protocol packets between the reader port, the back-end socket and buffers owned by the
// caller, and refines the error after a lost connection. The read methods append to the caller's
// buffer and return false until a full packet is in, so a caller can repeat the call with the same
// buffer. Sending to the back-end removes from the request what the socket took, so a repeated
// call goes on from there. False alone may just mean "not yet"; failures that end the exchange
// also set codigoError, which verificarInternet reads afterwards.
void Transaction::logHex(const QByteArray& prefijo, const QByteArray& datos)
{
    QByteArray linea = kTrace + prefijo + " ";
    linea.reserve(linea.size() + datos.size() * 3);
    const QByteArray hex = datos.toHex();
    // Each byte becomes two digits and a space, so the bytes 0A FF are logged as "0a ff ".
    for (int i = 0; i + 1 < hex.size(); i += 2) {
        linea.append(hex.constData() + i, 2);
        linea.append(' ');
    }
    writeLog(linea, 4);
}

bool Transaction::sendTransactionToProx(const QByteArray& trama)
{
    logHex(num(EngineClock::now()) + "ProxR0 Tx: ", trama);
    if (trama.isEmpty()) {
        return true;
    }
    const quint8* bytes = reinterpret_cast<const quint8*>(trama.constData());
    const quint16 total = static_cast<quint16>(trama.size());
    quint16 posicion = 0;
    // The port may take a frame in pieces: for 100 bytes with 60 taken first, the second write
    // starts at offset 60 and offers 40. A write that takes nothing still uses up one of the five
    // tries.
    for (int intento = 0; intento < 5; ++intento) {
        const qint16 escritos = prox->enviar(bytes + posicion, static_cast<quint16>(total - posicion));
        if (escritos < 0) {
            return falla(ERR_ESCRITURA_PROX, " escribiendo en puerto");
        }
        posicion = static_cast<quint16>(posicion + escritos);
        if (posicion >= total) {
            return true;
        }
    }
    codigoError = ERR_ESCRITURA_PROX;
    return false;
}

bool Transaction::leerProx(QByteArray& acumulado, quint16 milisegundos, quint8 comandoEsperado)
{
    trace("Wait for data");
    if (!prox->recibir(milisegundos)) {
        return false;
    }
    QByteArray recibido;
    if (!prox->getRespuesta(recibido)) {
        return falla(ERR_LECTURA_PROX, " De lectura con puerto serie");
    }
    acumulado.append(recibido);
    // Too few bytes to read a packet header from; they stay in the buffer for the next call and no
    // error is set.
    if (acumulado.size() < 3) {
        return false;
    }

    // Goes in as the number of bytes held, capped to fit 16 bits, and comes back as the length the
    // packet declares.
    quint16 longitud = static_cast<quint16>(qMin(acumulado.size(), 0xFFFF));
    quint8 version = 0;
    quint8 comando = 0;
    if (ProtocoloOrvan::getLenPaquete(reinterpret_cast<const quint8*>(acumulado.constData()), longitud, version,
                                      comando, true) != ErrorProtocolo::Ok) {
        codigoError = ERR_LECTURA_PROX;
        error(" De lectura con puerto serie");
        return false;
    }
    if (acumulado.size() < longitud) {
        logHex("RX: ", acumulado);
        return false;
    }
    logHex(num(EngineClock::now()) + " ProxR0 Rx: ", acumulado);
    if (comando == comandoEsperado) {
        return true;
    }
    logHex("RX: ", acumulado);
    error("COMANDO RECIBIDO: " + num(comando) + " , COMANDO ESPERADO: " + num(comandoEsperado) + " . Dropea paquete");
    // Only the unexpected packet is dropped: with 20 bytes held and a length of 12, the last 8
    // stay at the front for the next read.
    acumulado.remove(0, longitud);
    return false;
}

bool Transaction::enviarServer(QByteArray& peticion, bool primerPaquete)
{
    if (mainMenu->getSocketState() != 3) {
        return falla(ERR_CONEXION_CORTADA, "Se corto la conexion con el servidor");
    }
    // The flag is cleared after one pass, so repeated calls for the same request do not dump it
    // again.
    if (logEnvioPendiente) {
        logHex("Server Tx: ", peticion);
    }
    logEnvioPendiente = false;

    // An earlier call already handed over the whole request; only the wait for it to be written
    // remains.
    if (peticion.isEmpty()) {
        return mainMenu->waitBytesWritten(esperaCanal());
    }
    const qint64 tomados = mainMenu->write(peticion, idTerminal(), primerPaquete);
    const bool escrito = mainMenu->waitBytesWritten(esperaCanal());
    // The request is emptied even when the wait ran out, so the next call waits again instead of
    // sending it twice.
    if (tomados == peticion.size()) {
        peticion.clear();
        return escrito;
    }
    // With 600 of 1000 bytes taken, the remaining 400 are kept for the next call; when none were
    // taken the request stays whole.
    if (tomados > 0) {
        peticion.remove(0, static_cast<int>(tomados));
    }
    return false;
}

bool Transaction::leerServer(QByteArray& acumulado)
{
    if (!mainMenu->waitDataReady(esperaCanal())) {
        return false;
    }
    if (mainMenu->bytesAvailable() <= 0) {
        return false;
    }
    acumulado.append(mainMenu->readAll());

    quint16 longitud = static_cast<quint16>(qMin(acumulado.size(), 0xFFFF));
    quint8 version = 0;
    quint8 comando = 0;
    if (ProtocoloOrvan::getLenPaquete(reinterpret_cast<const quint8*>(acumulado.constData()), longitud, version,
                                      comando, true) != ErrorProtocolo::Ok) {
        codigoError = ERR_RESPUESTA_SERVER;
        error("Intepretando datos de paquete. Total bytes leidos:" + num(acumulado.size()));
        return false;
    }
    if (acumulado.size() < longitud) {
        warning("Los datos leidos, no estan completos. Total esperado: " + num(longitud) +
                " Total leido: " + num(acumulado.size()));
        return false;
    }
    logHex("Server Rx: ", acumulado);
    return true;
}

bool Transaction::enviarYLeerServer(QByteArray& peticion, QByteArray& acumulado, bool primerPaquete)
{
    bool resultado = enviarServer(peticion, primerPaquete);
    // The answer is not looked for until the request has been fully written.
    if (resultado) {
        resultado = leerServer(acumulado);
    }
    return resultado;
}

void Transaction::conectarServer(const QString& host, quint16 puerto, bool webService)
{
    // The web service gets the host name as given, without the lookup done below.
    if (webService) {
        trace("Se debe conectar a webService");
        mainMenu->connectToHost(host, puerto, true);
        return;
    }
    QString direccion = host;
    const QHostInfo info = QHostInfo::fromName(host);
    // A failed lookup leaves the host name in place, and the connection is tried with that.
    if (!info.addresses().isEmpty()) {
        direccion = info.addresses().first().toString();
    }
    trace("Envia a conectar dns: " + host.toUtf8() + ", ip: " + direccion.toUtf8() + " : " + num(puerto));
    mainMenu->connectToHost(direccion, puerto, false);
}

void Transaction::verificarInternet()
{
    // Other errors keep their code and cost no probe.
    if (!esErrorDeConexion(codigoError)) {
        return;
    }
    trace("Verificando conexion con internet");
    mainMenu->verifyInternetConnection();
    const quint32 inicio = EngineClock::now();
    while (!cancelada) {
        if (mainMenu->waitInternetReachable(esperaCanal())) {
            mainMenu->closeInternetVerification();
            trace("HAY CONEXION CON INTERNET PERO NO CON LOS SERVICIOS");
            codigoError = ERR_SIN_SERVICIOS;
            return;
        }
        // With a start of 100 the probe gives up when the clock reads 103, not 102. The original
        // connection error is then kept.
        if (EngineClock::now() > inicio + 2) {
            mainMenu->closeInternetVerification();
            trace("Timeout verificando conexion con internet");
            return;
        }
    }
    // Cancelled: the probe is closed all the same.
    mainMenu->closeInternetVerification();
}
