// Transaction: the card-operation state machine between the reader and the back-end.

#include "engine/Transaction.h"

#include "engine/EngineClock.h"
#include "engine/ProxR0.h"
#include "engine/TransactionInternal.h"
#include "foundation/Config.h"

using namespace TransactionLog;

// What one exchange carries from state to state: the frames on their way, the
// command the reader's next answer must bear, and the flags of the retries.
struct Transaction::Intercambio
{
    explicit Intercambio(const ServerEndpoint& destino)
        : endpoint(destino)
    {
    }

    // Held by reference, so the caller's endpoint must outlive the exchange.
    const ServerEndpoint& endpoint;
    QByteArray tramaProx;
    QByteArray respuestaProx;
    QByteArray peticionServer;
    QByteArray copiaPeticion; // the first request, sent again after a reconnection
    QByteArray respuestaServer;
    // Starts at 4, the command detectarTarjeta puts in its frame; generatePaqueteForProx later
    // replaces it with the command of the back-end's frame.
    quint8 comandoEsperado = 4;
    // Signed, because reintentarLecturaServer counts down first and tests afterwards: the queries
    // go out at 4, 3, 2, 1 and 0, and -1 means none is left.
    qint8 reintentosConsulta = 5;
    // True until the first whole answer of the back-end is in. While it holds, a lost connection
    // may still be answered by connecting again.
    bool primerPaquete = true;
    bool reintentoPermitido = true; // one resend of the first command to the reader
    bool redetectar = false;
    bool primerIntentoConexion = true;
    bool respuestaPendiente = false; // the reader was sent a frame it has not yet answered
    // Set once estadoProxAServer has handled an answer; cerrarIntercambio waits for an owed frame
    // only if this is set as well.
    bool respuestaTomada = false;
};

// Runs one exchange on the calling thread, from detection to closing. A normal round goes
// EnviarProx, LeerProx, ProxAServer, ConectarServer (first round), EnviarServer, LeerServer,
// ServerAProx and back to EnviarProx, until the back-end sends command 3 or a state fails.
void Transaction::ejecutarTransaccion(const ServerEndpoint& endpoint)
{
    tarjetaValida = true;

    bool preparado = false;
    for (int i = 0; i < 5 && !preparado; ++i) {
        preparado = prepararProx(true);
    }
    if (!preparado) {
        return;
    }

    Intercambio x(endpoint);
    // This builds the frame and sends nothing; estadoEnviarProx sends it. On failure the port is
    // closed here, since cerrarIntercambio is not reached.
    if (!detectarTarjeta(x.tramaProx)) {
        prox->cerrar();
        return;
    }
    setTiempoActividad();
    estate = EstateEnviarProx;
    // Must be false before the loop: estadoProxAServer connects on the first answer and on later
    // ones goes straight to sending.
    conexionIniciada = false;
    proxRetirado = false;

    quint32 estadoAnterior = EstateEnviarProx;
    for (;;) {
        if (salir) {
            break;
        }
        // Overrides whatever state the last handler chose, so no further frame of the exchange is
        // attempted on a reader that is gone.
        if (proxRetirado) {
            estate = EstateFinaliza;
        }
        if (estate != estadoAnterior) {
            trace("ESTATE: " + num(estate.load()));
            estadoAnterior = estate;
        }

        switch (estate.load()) {
        case EstateConectarServer:
            estadoConectarServer(x);
            break;
        case EstateEnviarProx:
            estadoEnviarProx(x);
            break;
        case EstateLeerProx:
            estadoLeerProx(x);
            break;
        case EstateProxAServer:
            estadoProxAServer(x);
            break;
        case EstateEnviarServer:
            estadoEnviarServer(x);
            break;
        case EstateLeerServer:
            estadoLeerServer(x);
            break;
        case EstateServerAProx:
            estadoServerAProx(x);
            break;
        // Shares the default, so an unknown state value ends the loop instead of spinning in it.
        case EstateFinaliza:
        default:
            estadoFinaliza();
            break;
        }
    }

    cerrarIntercambio(x);
}

bool Transaction::pasado(quint32 segundos) const
{
    // The comparison is strict: with the mark at 100 and a limit of 5, 105 is still in time and
    // 106 is past.
    return EngineClock::now() > tiempoActividad.load() + segundos;
}

// Makes one bounded wait per pass and then returns to the loop, so that salir and proxRetirado are
// looked at between waits.
void Transaction::estadoConectarServer(Intercambio& x)
{
    logEnvioPendiente = true;
    if (mainMenu->waitConnected(esperaCanal())) {
        setTiempoActividad();
        estate = EstateEnviarServer;
    } else if (!pasado(2)) {
        // still connecting
    } else if (x.primerIntentoConexion && x.endpoint.webServiceMode && Config::instance()->getUseProxy()) {
        trace("Timeout conectando con webServices, es el primer intento, reintenta con el mismo", 1);
        conectarServer(x.endpoint.ip, x.endpoint.port, x.endpoint.webServiceMode);
        conexionIniciada = true;
        // enviarServer empties the request once it is handed over; after a reconnection it has to
        // be filled again from the copy.
        if (x.peticionServer.isEmpty()) {
            x.peticionServer = x.copiaPeticion;
        }
        x.primerIntentoConexion = false;
        // Gives the new attempt its own 2 s; without it the next pass would already count as timed
        // out.
        setTiempoActividad();
        EngineClock::sleepSeconds(1);
    } else {
        codigoError = ERR_SIN_CONEXION_SERVER;
        estate = EstateFinaliza;
        setTiempoActividad();
        EngineClock::sleepSeconds(1);
    }
}

void Transaction::estadoEnviarProx(Intercambio& x)
{
    // A resend begins with a new detection frame in place of the old one, so the answer must bear
    // command 4 again.
    if (x.redetectar) {
        trace("Redetectando tarjeta");
        detectarTarjeta(x.tramaProx);
        x.comandoEsperado = 4;
    }
    if (sendTransactionToProx(x.tramaProx)) {
        setTiempoActividad();
        // leerProx appends to this buffer; bytes left from an earlier answer would be read as the
        // start of the new one.
        x.respuestaProx.clear();
        estate = EstateLeerProx;
    } else {
        error("En sendTransactionToProx");
        estate = EstateFinaliza;
    }
    // Set after a failed send too, since sendTransactionToProx can fail when part of the frame has
    // already gone out.
    x.respuestaPendiente = true;
}

void Transaction::estadoLeerProx(Intercambio& x)
{
    // One second more than the detection timeout given to the reader in detectarTarjeta, so the
    // reader can report its own timeout first.
    const quint32 espera = quint32(segundosEsperaTarjeta.load()) + 1;
    const quint32 nota = EngineClock::now();
    // False stands for silence, a partial frame and a read error alike. The state is then kept
    // until the deadline, and respuestaProx is not cleared, so a frame may arrive over several
    // passes.
    if (leerProx(x.respuestaProx, 200, x.comandoEsperado)) {
        if (!x.redetectar) {
            setTiempoActividad();
            estate = EstateProxAServer;
            return;
        }
        // After a resend the reader's answer is the card's detection anew;
        // the back-end's last frame then goes to the reader once more.
        QByteArray descartada;
        // The same-card check is off: the card is expected to be the one already stored in
        // ultimoUid and would be refused as not new.
        if (invertHeaderFromProx(x.respuestaProx, descartada, false)) {
            estate = EstateServerAProx;
            setTiempoActividad();
            x.redetectar = false;
        } else {
            tarjetaValida = false;
            estate = EstateFinaliza;
            x.redetectar = false;
            x.respuestaPendiente = false;
        }
    } else if (nota > tiempoActividad.load() + espera) {
        deteccionFinalizada = true;
        sinTarjetaNueva = true;
        codigoError = ERR_SIN_TARJETA_NUEVA;
        error("Timeout en lectura de puerto serie");
        estate = EstateFinaliza;
    }
}

void Transaction::estadoProxAServer(Intercambio& x)
{
    x.peticionServer.clear();
    if (invertHeaderFromProx(x.respuestaProx, x.peticionServer, true)) {
        // The back-end is first contacted here, once the reader has delivered a usable answer; the
        // frame waits in peticionServer while the connection comes up.
        if (!conexionIniciada) {
            estate = EstateConectarServer;
            conectarServer(x.endpoint.ip, x.endpoint.port, x.endpoint.webServiceMode);
            x.copiaPeticion = x.peticionServer;
            conexionIniciada = true;
            x.primerIntentoConexion = true;
        } else {
            // The copy follows each new request, because enviarServer removes the bytes it has
            // written from peticionServer.
            x.copiaPeticion = x.peticionServer;
            estate = EstateEnviarServer;
            logEnvioPendiente = true;
        }
        setTiempoActividad();
    } else if (x.reintentoPermitido && codigoError == ERR_PROX_PRIMER_COMANDO) {
        trace("Timeout de lumetra en primer comando, reintenta con mismos datos");
        estate = EstateEnviarProx;
        setTiempoActividad();
        x.redetectar = true;
        x.reintentoPermitido = false;
    } else {
        error("En invertHeaderFromProx");
        estate = EstateFinaliza;
    }
    // Set on failure as well: the reader's answer has been consumed, so nothing is owed any more.
    x.respuestaTomada = true;
    x.respuestaPendiente = false;
}

// Repeats until the whole request is written. Between passes enviarServer leaves the unsent rest
// in peticionServer, so nothing goes out twice.
void Transaction::estadoEnviarServer(Intercambio& x)
{
    if (enviarServer(x.peticionServer, x.primerPaquete)) {
        estate = EstateLeerServer;
        x.respuestaServer.clear();
        setTiempoActividad();
        logEnvioPendiente = false;
    } else if (codigoError == 0) {
        if (pasado(5)) {
            codigoError = ERR_TIMEOUT_ESCRITURA_SERVER;
            estate = EstateFinaliza;
            trace("Timeout en escritura con servidor", 1);
        }
        logEnvioPendiente = false;
    } else if (x.primerPaquete && codigoError == ERR_SIN_CONEXION_SERVER) {
        // The code must go back to 0, since this state reads a nonzero code as a failure on its
        // next pass.
        codigoError = 0;
        estate = EstateConectarServer;
    } else {
        estate = EstateFinaliza;
        logEnvioPendiente = false;
    }
}

void Transaction::estadoLeerServer(Intercambio& x)
{
    logEnvioPendiente = true;
    if (leerServer(x.respuestaServer)) {
        estate = EstateServerAProx;
        x.primerPaquete = false;
    } else if (pasado(5)) {
        reintentarLecturaServer(x);
    } else {
        const quint16 codigo = codigoError;
        if (codigo == 0) {
            // keep waiting
        } else if (codigo == ERR_SIN_CONEXION_SERVER && x.endpoint.webServiceMode && x.primerPaquete) {
            codigoError = 0;
            estate = EstateConectarServer;
        } else {
            error("CodError informado por server: " + num(codigo));
            estate = EstateFinaliza;
        }
    }
}

// No answer within 5 s: the transaction's state is asked for, up to five
// times; then a web service's first request reconnects, anything else ends.
void Transaction::reintentarLecturaServer(Intercambio& x)
{
    error("Timeout en lectura con servidor");
    --x.reintentosConsulta;
    if (x.reintentosConsulta >= 0) {
        trace("Consulta estado de transaccion.  Reintetos restantes: " + num(x.reintentosConsulta));
        // Overwrites peticionServer with the query but leaves copiaPeticion alone, so a
        // reconnection can still send the original request.
        if (consultarEstadoTransaccion(x.peticionServer)) {
            estate = EstateEnviarServer;
            // Each query gets a new 5 s window.
            setTiempoActividad();
        } else {
            estate = EstateFinaliza;
            error("Creando paquete de consulta de estado de transaccion.");
            codigoError = ERR_DATOS_PROTOCOLO;
        }
    } else if (x.primerPaquete && x.endpoint.webServiceMode) {
        mainMenu->abortConnection();
        // The activity time is not renewed, so the 2 s of estadoConectarServer are already over:
        // unless waitConnected succeeds at once, it dials again or ends on its first pass.
        estate = EstateConectarServer;
    } else {
        codigoError = ERR_RESPUESTA_SERVER;
        estate = EstateFinaliza;
    }
}

void Transaction::estadoServerAProx(Intercambio& x)
{
    bool ultimo = false;
    QByteArray mensaje;
    x.tramaProx.clear();
    if (!generatePaqueteForProx(x.respuestaServer, x.tramaProx, ultimo, x.comandoEsperado, mensaje)) {
        error("En generatePaqueteForProx");
        estate = EstateFinaliza;
        return;
    }
    // The reader gets nothing in this case. reintentosConsulta is not refilled either, so a
    // back-end that keeps answering "in progress" uses up the five queries.
    if (x.comandoEsperado == 7) {
        trace("El paquete recibido informa que la transaccion esta en progreso. Pasa a estado de lectura a "
              "esperar un comando.");
        estate = EstateLeerServer;
        x.respuestaServer.clear();
        setTiempoActividad();
    } else if (ultimo) {
        estate = EstateFinaliza;
        trace("ULTIMO PAQUETE RECIBIDO");
        x.reintentosConsulta = 5;
    } else {
        estate = EstateEnviarProx;
        // Real progress restores the full number of queries for the next silence.
        x.reintentosConsulta = 5;
    }
    if (!mensaje.isEmpty()) {
        mainMenu->newMessage(mensaje.toStdString());
    }
}

void Transaction::estadoFinaliza()
{
    // Leaves the loop on its next pass; the closing itself is done by cerrarIntercambio.
    salir = true;
    trace("Finaliza");
}

// The exchange's end: the connection is closed, a frame the reader still owes
// is read, and the reader is sent the end frame (unless it reported an error
// itself); the code of the exchange is kept across these steps.
void Transaction::cerrarIntercambio(Intercambio& x)
{
    if (conexionIniciada) {
        mainMenu->disconnectFromHost();
    }
    // Cancellation and the result codes are looked at under the mutex, which is released before
    // the reads and writes that can take seconds.
    std::unique_lock<std::mutex> lock(mutex);
    if (cancelada) {
        lock.unlock();
        cerrarCancelado(x);
        return;
    }
    if (proxRetirado) {
        codigoError = ERR_ESCRITURA_PROX;
    }
    // Saved because the steps below call methods that write codigoError: parsing a late answer,
    // for one, replaces it with that answer's code.
    const quint16 codigoGuardado = codigoError;
    const quint32 expandidoGuardado = codigoErrorExpandido;
    setTiempoActividad();
    lock.unlock();

    if (x.respuestaPendiente && x.respuestaTomada) {
        while (!pasado(2)) {
            if (leerProx(x.respuestaProx, 200, x.comandoEsperado)) {
                QByteArray descartada;
                // The built frame is dropped but the parsing counts: an error in this answer sets
                // errorInformadoPorProx, and then no end frame is sent.
                invertHeaderFromProx(x.respuestaProx, descartada, true);
                break;
            }
        }
    }
    x.respuestaProx.clear();
    x.tramaProx.clear();
    if (!errorInformadoPorProx) {
        enviarFinAlProx(x);
    }
    codigoError = codigoGuardado;
    codigoErrorExpandido = expandidoGuardado;
    prox->cerrar();
}

// Differs from the normal end: an owed answer gets a single read, the end frame goes out whatever
// the reader reported, and the code becomes ERR_CANCELADA. That is set after the last read, which
// could overwrite it.
void Transaction::cerrarCancelado(Intercambio& x)
{
    x.respuestaProx.clear();
    if (x.respuestaPendiente) {
        trace("leyendo ultimo dato");
        leerProx(x.respuestaProx, 200, x.comandoEsperado);
        x.respuestaProx.clear();
    }
    enviarFinAlProx(x);
    codigoError = ERR_CANCELADA;
    prox->cerrar();
}

// The end frame to the reader, whose answer is awaited for up to 2 s.
void Transaction::enviarFinAlProx(Intercambio& x)
{
    crearPaqueteFin(x.tramaProx);
    const bool enviado = sendTransactionToProx(x.tramaProx);
    setTiempoActividad();
    if (enviado) {
        x.respuestaProx.clear();
        while (!pasado(2)) {
            // The end frame bears command 3 and so must its answer; leerProx drops a late frame
            // with another command and the wait goes on.
            if (leerProx(x.respuestaProx, 200, 3)) {
                break;
            }
        }
    }
}
