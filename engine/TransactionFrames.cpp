// Transaction: the frames to and from the reader and the back-end.

#include "engine/Transaction.h"

#include "engine/TransactionInternal.h"
#include "foundation/Sqlite.h"
#include "protocol/ProtocoloLumetra.h"
#include "protocol/ProtocoloVeltor.h"

using namespace TransactionLog;

namespace
{
// While either value is the stored expanded code, tomarErrorDelServer lets no later refusal
// replace it.
constexpr quint32 kSaldoNoVerificado1 = 0x9320;
constexpr quint32 kSaldoNoVerificado2 = 0x9021;
} // namespace

// Builds the frame that opens an exchange; it does not send it. The result is false, with
// codigoError set, if the frame cannot be made.
bool Transaction::detectarTarjeta(QByteArray& trama)
{
    ProtocoloLumetra peticion(ProtocoloOrvan::ModoRequerimiento);
    // The arguments follow the order cabeceraDe reads: system, command, terminal type, terminal.
    // Command 4 is what Intercambio expects in the first answer.
    peticion.setHeader(1, 4, 1, idTerminal());
    if (!peticion.setDeteccionTimeout(segundosEsperaTarjeta)) {
        codigoError = ERR_DATOS_PROTOCOLO;
        return false;
    }
    if (!peticion.getBuffer(trama)) {
        return falla(ERR_DATOS_PROTOCOLO, "Error creando datos de protocolo");
    }
    trace("Detectar Tarjeta: " + dump(peticion));
    return true;
}

// Builds the query that reintentarLecturaServer sends when the back-end is silent. An answer with
// command 7 means "still in progress"; one with 2 or 3 carries the exchange on as usual.
bool Transaction::consultarEstadoTransaccion(QByteArray& trama)
{
    ProtocoloVeltor peticion(ProtocoloOrvan::ModoRequerimiento);
    peticion.setHeader(1, 7, 1, idTerminal());
    if (!peticion.setConsultaEstado()) {
        codigoError = ERR_DATOS_PROTOCOLO;
        return false;
    }
    if (!peticion.getBuffer(trama)) {
        return falla(ERR_DATOS_PROTOCOLO, "Error creando datos de protocolo");
    }
    trace("Consultar estado ultimo transaccion: " + dump(peticion));
    return true;
}

bool Transaction::crearPaqueteFin(QByteArray& trama)
{
    ProtocoloVeltor peticion(ProtocoloOrvan::ModoRequerimiento);
    // Command 3 with no further data; enviarFinAlProx waits for an answer with the same command.
    peticion.setHeader(1, 3, 1, idTerminal());
    const bool ok = peticion.getBuffer(trama);
    if (!ok) {
        error("BUg no pudo crear paquete");
    }
    return ok;
}

Transaction::Cabecera Transaction::cabeceraDe(const ProtocoloOrvan& trama)
{
    Cabecera cabecera;
    trama.getHeader(cabecera.idSistema, cabecera.comando, cabecera.tipoTerminal, cabecera.terminal);
    return cabecera;
}

// Turns an answer of the reader into the next request for the back-end. Detection (4) becomes a
// start request (1), and a command answer (2) stays 2. codigoError is rewritten on the way, so
// callers read the cause of a false from it.
bool Transaction::invertHeaderFromProx(const QByteArray& tramaProx, QByteArray& tramaServer, bool comprobarMismaTarjeta)
{
    ProtocoloLumetra respuesta(ProtocoloOrvan::ModoRespuesta);
    if (!respuesta.setBuffer(tramaProx)) {
        quint16 leido = 0;
        respuesta.getCodigoRespuesta(leido);
        // A code that can still be read from a bad frame says more than the general read error, so
        // it takes precedence.
        codigoError = leido != 0 ? leido : quint16(ERR_LECTURA_PROX);
        error("No se pudo interpretar paquete de prox");
        logHex("RX Error, Paquete de lecto: ", tramaProx);
        return false;
    }
    trace("Paquete recivido de prox: " + dump(respuesta));

    quint16 codigo = 0;
    respuesta.getCodigoRespuesta(codigo);
    // A good answer sets this to 0 and so wipes out an earlier code; estadoEnviarServer relies on
    // 0 to mean "no failure yet".
    codigoError = codigo;
    const Cabecera cabecera = cabeceraDe(respuesta);

    if (codigo != 0) {
        trace("la respuesta del prox tiene codigo de error: " + num(codigo) + " . Aborta");
        // Makes cerrarIntercambio leave out the end frame.
        errorInformadoPorProx = true;
        codigoErrorExpandido = respuesta.getCodigoErrorExpandido();
        idSistemaAprendido = cabecera.idSistema;
        tipoTerminalAprendido = cabecera.tipoTerminal;
        // An error in answer to the detection command means that no new card was obtained.
        if (cabecera.comando == 4) {
            sinTarjetaNueva = true;
        }
        return false;
    }

    ProtocoloVeltor peticion(ProtocoloOrvan::ModoRequerimiento);
    switch (cabecera.comando) {
    case 3:
        trace("El comando de fin no lo interpreto");
        codigoError = ERR_OPERACION_NO_SOPORTADA;
        return false;

    case 4:
        if (!armarInicioParaServer(respuesta, cabecera, comprobarMismaTarjeta, peticion)) {
            return false;
        }
        break;

    case 2:
        if (!armarComandosParaServer(respuesta, cabecera, peticion)) {
            return false;
        }
        break;

    default:
        trace("la respuesta del prox tiene un comando no esperado. Aborta");
        codigoError = ERR_OPERACION_NO_SOPORTADA;
        return false;
    }

    if (!peticion.getBuffer(tramaServer)) {
        trace("Generando datos a enviar al servidor");
        codigoError = ERR_OPERACION_NO_SOPORTADA;
        return false;
    }
    trace("Datos a enviar a server:" + dump(peticion));
    return true;
}

// The reader detected a card: unless it is the card of the last operation,
// the back-end is asked to start the operation on it.
bool Transaction::armarInicioParaServer(const ProtocoloLumetra& respuesta, const Cabecera& cabecera,
                                        bool comprobarMismaTarjeta, ProtocoloVeltor& peticion)
{
    Uid uid;
    if (!respuesta.getUidDetectado(uid)) {
        return falla(ERR_OPERACION_NO_SOPORTADA, "Obteniendo datos de tarjeta del prox");
    }
    QByteArray encriptados;
    if (!respuesta.getEncriptedData(encriptados)) {
        return falla(ERR_OPERACION_NO_SOPORTADA, "Obteniendo datos encriptados del prox");
    }
    {
        // Comparison and replacement share one lock, so no other holder of datosMutex can change
        // ultimoUid between them.
        std::unique_lock<std::mutex> datos(datosMutex);
        if (comprobarMismaTarjeta && uid == ultimoUid) {
            // Released early because the rest touches nothing that datosMutex guards here, and the
            // log is written without holding it.
            datos.unlock();
            sinTarjetaNueva = true;
            deteccionFinalizada = true;
            codigoError = ERR_SIN_TARJETA_NUEVA;
            error("Ultimo uid igual al actual sale con error 0x9301");
            return false;
        }
        // Stored before the operation has succeeded: the same card is refused at the next checked
        // detection even if this exchange fails later.
        ultimoUid = uid;
    }
    sinTarjetaNueva = false;
    deteccionFinalizada = true;
    // Command 1 replaces the reader's 4; the other header fields are carried over from its answer.
    peticion.setHeader(cabecera.idSistema, 1, cabecera.tipoTerminal, cabecera.terminal);

    // Read once, so the value that is checked is also the one sent, even if operacion changes
    // meanwhile.
    const TipoOperacion tipo = operacion.load();
    if (tipo != OperacionConsultaSaldo && tipo != OperacionAplicarCarga) {
        return falla(ERR_OPERACION_NO_SOPORTADA, "Id de operacion no soportado");
    }
    {
        std::unique_lock<std::mutex> datos(datosMutex);
        // Kept for obtenerDatosFinales, which writes the history row under this card at the end of
        // the exchange.
        uidActual = uid;
    }
    DatosInicio inicio;
    inicio.codigoOperacion = static_cast<quint8>(tipo);
    inicio.uid = uid;
    if (!peticion.setInicio(0, inicio) || !peticion.setEncriptedData(encriptados)) {
        return falla(ERR_OPERACION_NO_SOPORTADA, "seteando datos de inicio en protocolo");
    }
    return true;
}

// The reader answered the back-end's commands: its answer goes on to the back-end.
bool Transaction::armarComandosParaServer(const ProtocoloLumetra& respuesta, const Cabecera& cabecera,
                                          ProtocoloVeltor& peticion)
{
    Uid uid;
    if (!respuesta.getDatosCommandos(uid)) {
        return falla(ERR_OPERACION_NO_SOPORTADA, "Obteniendo datos de comandos del prox");
    }
    QByteArray encriptados;
    if (!respuesta.getEncriptedData(encriptados)) {
        return falla(ERR_OPERACION_NO_SOPORTADA, "Obteniendo datos encriptados del prox");
    }
    // The header goes on unchanged, command 2 included, as this request continues an operation
    // already started.
    peticion.setHeader(cabecera.idSistema, cabecera.comando, cabecera.tipoTerminal, cabecera.terminal);
    if (!peticion.setDatosCommandos(uid)) {
        return falla(ERR_OPERACION_NO_SOPORTADA, "seteando datos al protocolo");
    }
    // The encrypted block is handed on exactly as the reader delivered it; nothing is decoded
    // here.
    if (!peticion.setEncriptedData(encriptados)) {
        return falla(ERR_OPERACION_NO_SOPORTADA, "seteando datos encriptados del prox");
    }
    return true;
}

// Reads a back-end frame and decides how the exchange goes on. Command 2 fills tramaProx for the
// reader, 3 stores the result and sets ultimo, and 7 yields just a message and leaves tramaProx as
// it was. On false the caller ends the exchange.
bool Transaction::generatePaqueteForProx(const QByteArray& tramaServer, QByteArray& tramaProx, bool& ultimo,
                                         quint8& comandoEsperado, QByteArray& mensaje)
{
    ProtocoloVeltor respuesta(ProtocoloOrvan::ModoRespuesta);
    if (!respuesta.setBuffer(tramaServer)) {
        codigoError = ERR_PAQUETE_SERVER;
        error("Intepretando paquete desde");
        logHex("RX Error, Paquete de server: ", tramaServer);
        return false;
    }
    trace("Datos recibidos de server:" + dump(respuesta));

    const Cabecera cabecera = cabeceraDe(respuesta);
    // Taken before the code is looked at, so a refusal updates them too; armarComandosParaProx
    // uses both for the reader's header.
    idSistemaAprendido = cabecera.idSistema;
    tipoTerminalAprendido = cabecera.tipoTerminal;
    ultimo = false;

    quint16 codigo = 0;
    if (!respuesta.getCodigoRespuesta(codigo)) {
        return falla(ERR_PAQUETE_SERVER, "No pudo obtener codigo de respuesta");
    }
    codigoError = codigo;

    if (codigo != 0) {
        error("El paquete tiene codigo de error");
        // codigoError already holds this code; the call also keeps the refusal in the fields for
        // the back-end's error.
        tomarErrorDelServer(respuesta, codigo);
        return false;
    }

    // The reader has to answer with the command it is sent. estadoServerAProx also uses this value
    // to recognise command 7.
    comandoEsperado = cabecera.comando;
    switch (cabecera.comando) {
    case 3:
        // Set before the result is read, but the caller tests the return value first, so a bad
        // result still ends as an error.
        ultimo = true;
        return obtenerDatosFinales(respuesta);

    case 7:
        respuesta.getConsultaEstado(mensaje);
        return true;

    case 2:
        return armarComandosParaProx(respuesta, cabecera, tramaProx, mensaje);

    default:
        error("la respuesta del server tiene un comando no esperado. Aborta");
        codigoError = ERR_PAQUETE_SERVER;
        return false;
    }
}

// The back-end's first refusal of the operation is kept with its message,
// unless a balance that could not be verified came first.
void Transaction::tomarErrorDelServer(const ProtocoloVeltor& respuesta, quint16 codigo)
{
    // Follows each refusal, while the back-end's own fields below keep the first: after a refusal
    // with code 5, one with code 8 leaves codigoErrorServidor at 5.
    codigoErrorExpandido = respuesta.getCodigoErrorExpandido();
    const quint32 guardado = codigoErrorExpandidoServidor.load();
    if (guardado != kSaldoNoVerificado1 && guardado != kSaldoNoVerificado2 && codigoErrorServidor.load() == 0) {
        {
            std::unique_lock<std::mutex> datos(datosMutex);
            mensajeErrorServidor = respuesta.getMensaje();
        }
        codigoErrorExpandidoServidor = codigoErrorExpandido.load();
        // Being nonzero, this is what closes the branch to later refusals; it is set after the
        // message and the expanded code are in place.
        codigoErrorServidor = codigo;
    }
}

// The back-end's commands for the card, passed on to the reader.
bool Transaction::armarComandosParaProx(const ProtocoloVeltor& respuesta, const Cabecera& cabecera,
                                        QByteArray& tramaProx, QByteArray& mensaje)
{
    Uid uid;
    if (!respuesta.getDatosCommandos(uid, mensaje)) {
        return falla(ERR_PAQUETE_SERVER, "Obteniendo comandos de datos del servidor.");
    }
    QByteArray encriptados;
    if (!respuesta.getEncriptedData(encriptados)) {
        return falla(ERR_PAQUETE_SERVER, "Obteniendo data encriptada de server");
    }
    ProtocoloLumetra peticion(ProtocoloOrvan::ModoRequerimiento);
    // System and terminal type are those just learned from this same frame in
    // generatePaqueteForProx; the terminal comes straight from its header.
    peticion.setHeader(idSistemaAprendido, 2, tipoTerminalAprendido, cabecera.terminal);
    // The setters run in this order, and the encrypted data is not set if the card's commands were
    // refused.
    if (!peticion.setDatosCommandos(uid) || !peticion.setEncriptedData(encriptados)) {
        return falla(ERR_PAQUETE_SERVER, "seteando comandos en protocolo a enviar a prox.");
    }
    if (!peticion.getBuffer(tramaProx)) {
        return falla(ERR_RESPUESTA_SERVER, "generando paquete de protocolo para enviar al prox");
    }
    return true;
}

// Stores the result for the operation that was asked and adds it to the history. A result that
// cannot be read whole changes no stored field and writes no row.
bool Transaction::obtenerDatosFinales(const ProtocoloVeltor& respuesta)
{
    DatosResultado resultado;
    if (!respuesta.getResultado(resultado)) {
        return falla(ERR_DATOS_PROTOCOLO, "Obteniendo datos finales");
    }
    // A result for another operation than the one asked must not be taken,
    // nor written to the history.
    if (resultado.codigoOperacion != operacion.load()) {
        return falla(ERR_DATOS_PROTOCOLO, "Codigo de operacion no implementado");
    }

    switch (resultado.codigoOperacion) {
    case OperacionConsultaSaldo: {
        quint32 saldo = 0;
        QByteArray mensaje;
        QByteArray numero;
        if (!respuesta.getResultadoSaldo(saldo, mensaje, numero)) {
            return falla(ERR_DATOS_PROTOCOLO, "Obteniendo datos finales");
        }
        Uid uid;
        {
            // The fields change together under the lock, and the uid is copied out so that the
            // database is written after its release.
            std::unique_lock<std::mutex> datos(datosMutex);
            // Kept as signed, so a balance below zero survives: 0xFFFFFF9C becomes -100. The
            // history call gets the unsigned value as read.
            saldoConsulta = static_cast<qint32>(saldo);
            mensajeResultado = mensaje;
            numeroLogico = numero;
            uid = uidActual;
        }
        Sqlite().insertConsultaSaldo(uid.bytes, saldo, numero);
        return true;
    }
    case OperacionAplicarCarga: {
        SaldosCarga saldos;
        QByteArray mensaje;
        QByteArray numero;
        QByteArray ticket;
        // The four parts are read into locals first, so a failure leaves the previous result
        // untouched.
        if (!respuesta.getResultadoCarga(saldos, mensaje, numero, ticket)) {
            return falla(ERR_DATOS_PROTOCOLO, "Obteniendo datos finales");
        }
        Uid uid;
        {
            std::unique_lock<std::mutex> datos(datosMutex);
            saldosCarga = saldos;
            mensajeResultado = mensaje;
            uid = uidActual;
        }
        // Runs outside the lock on local copies, so a slow write does not hold up other users of
        // datosMutex.
        Sqlite().insertRecarga(uid.bytes, saldos.saldoAnterior, saldos.saldoActual, saldos.saldoCargado, numero,
                               ticket);
        return true;
    }
    // Reached when operacion itself is neither of the two operations, as the check above has
    // already made both values equal.
    default:
        codigoError = ERR_DATOS_PROTOCOLO;
        error("Codigo de operacion no implementado");
        return false;
    }
}
