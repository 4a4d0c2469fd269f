#include "engine/Transaction.h"

#include "engine/EngineClock.h"
#include "engine/ProxR0.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "foundation/Sqlite.h"
#include "protocol/ProtocoloLumetra.h"
#include "protocol/ProtocoloVeltor.h"

#include <QDir>
#include <QHostAddress>
#include <QHostInfo>

#include <chrono>
#include <sstream>

namespace
{
const QByteArray kTrace("Transaction: ");
const QByteArray kError("**** ERROR Transaction: ");
const QByteArray kWarning("==== WARNING Transaction: ");

void writeLog(const QByteArray& line, quint8 level)
{
    if (Log* log = Log::instance()) {
        log->write(line, level);
    }
}

void trace(const QByteArray& text, quint8 level = 4)
{
    writeLog(kTrace + text, level);
}

void error(const QByteArray& text)
{
    writeLog(kError + text, 0);
}

void warning(const QByteArray& text)
{
    writeLog(kWarning + text, 1);
}

// The frame's dump as bytes; the back-end's texts in it are as the back-end sent them.
template <typename Frame>
QByteArray dump(const Frame& frame)
{
    std::ostringstream stream;
    stream << frame;
    return QByteArray::fromStdString(stream.str());
}

QByteArray num(qint64 value)
{
    return QByteArray::number(value);
}

// The longest one look at the back-end channel may block. A wait ends as soon
// as the channel brings its event; this bound only sets how late a waiting
// loop notices its own flags (exit, reader removed, cancel) and the turn of
// its whole-second time-outs.
constexpr unsigned long kEsperaCanalUs = 20000;

int esperaCanal()
{
    return static_cast<int>(EngineClock::scaledUs(kEsperaCanalUs));
}

constexpr quint32 kSaldoNoVerificado1 = 0x9320;
constexpr quint32 kSaldoNoVerificado2 = 0x9021;
} // namespace

Transaction::Transaction(MainWindowServices* owner, QObject* parent, const UpdaterThreadFactory& updaterFactory)
    : QThread(parent)
    , prox(new ProxR0())
    , mainMenu(owner)
{
    resetResultados();
    if (updaterFactory) {
        updater = updaterFactory(this, owner);
    }
}

Transaction::~Transaction()
{
    // The engine normally lives as long as the process; should it go earlier,
    // its worker must not outlive it.
    cancelada = true;
    salir = true;
    wait();
    if (updater) {
        updater->detachEngine();
    }
    delete prox;
}

// ---------------------------------------------------------------------------
// Starters, cancellation, presence

bool Transaction::iniciarOperacion(TipoOperacion tipo)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (bloqueado) {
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
    operacionEnCola = tipo;
    return true;
}

bool Transaction::consultarSaldo(quint8 segundos)
{
    segundosEsperaTarjeta = segundos;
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
    const bool corriendo = estadoEjecucion.load() == 1;
    if (corriendo) {
        salir = true;
    }
    return !corriendo;
}

bool Transaction::cancelar()
{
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
        return true;
    }
    proxRetirado = true;
    return false;
}

bool Transaction::probarProx(bool& ocupado)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (estadoEjecucion.load() == 1 || bloqueado) {
        ocupado = true;
        return true;
    }
    const bool abierto = prox->abrir();
    prox->cerrar();
    ocupado = false;
    return abierto;
}

// ---------------------------------------------------------------------------
// State and results

bool Transaction::isLibre()
{
    std::unique_lock<std::mutex> lock(mutex);
    const qint32 estado = estadoEjecucion.load();
    return (estado == 0 || estado == 2) && !flasheando;
}

bool Transaction::isSinTarjetaNueva() const
{
    return sinTarjetaNueva;
}

bool Transaction::isDeteccionFinalizada() const
{
    return deteccionFinalizada;
}

bool Transaction::isTarjetaValida() const
{
    return tarjetaValida;
}

bool Transaction::isCancelada() const
{
    return cancelada;
}

bool Transaction::isConsultaSaldo() const
{
    return operacion.load() == OperacionConsultaSaldo;
}

bool Transaction::isAplicarCarga() const
{
    return operacion.load() == OperacionAplicarCarga;
}

bool Transaction::isVerificarProx() const
{
    return operacion.load() == OperacionVerificarProx;
}

quint16 Transaction::getCodigoError() const
{
    const quint16 codigo = codigoError.load();
    if (codigo == 0) {
        return 0;
    }
    const quint16 servidor = codigoErrorServidor.load();
    return servidor != 0 ? servidor : codigo;
}

quint32 Transaction::getCodigoErrorExpandido() const
{
    return codigoErrorServidor.load() != 0 ? codigoErrorExpandidoServidor.load() : codigoErrorExpandido.load();
}

QByteArray Transaction::getMensajeError() const
{
    std::unique_lock<std::mutex> datos(datosMutex);
    return mensajeErrorServidor;
}

bool Transaction::getResultadoConsultaSaldo(qint32& saldo, QByteArray& mensaje, QByteArray& numero) const
{
    if (operacion.load() != OperacionConsultaSaldo) {
        return false;
    }
    {
        std::unique_lock<std::mutex> datos(datosMutex);
        saldo = saldoConsulta;
        mensaje = mensajeResultado;
        numero = numeroLogico;
    }
    return codigoError.load() == 0 && estadoEjecucion.load() == 2;
}

bool Transaction::getResultadoAplicarCarga(qint32& saldoActual, qint32& saldoAnterior, quint32& saldoCargado,
                                           qint32& saldoPendiente, QByteArray& mensaje, Uid& uid) const
{
    if (operacion.load() == OperacionConsultaSaldo) {
        return false;
    }
    {
        std::unique_lock<std::mutex> datos(datosMutex);
        saldoActual = static_cast<qint32>(saldosCarga.saldoActual);
        saldoAnterior = static_cast<qint32>(saldosCarga.saldoAnterior);
        saldoCargado = saldosCarga.saldoCargado;
        saldoPendiente = static_cast<qint32>(saldosCarga.saldoPendiente);
        mensaje = mensajeResultado;
        uid = ultimoUid;
    }
    return codigoError.load() == 0 && estadoEjecucion.load() == 2;
}

bool Transaction::getEstadoProx(QString& texto1, QString& texto2, quint8& enBootLoader,
                                quint8& aplicacionValida) const
{
    texto1.clear();
    texto2.clear();
    enBootLoader = 1;
    aplicacionValida = 1;
    if (estadoProxLeido) {
        ProtocoloLumetra::decodeEstado(estadoFirmware(), enBootLoader, aplicacionValida);
    }
    return operacion.load() == OperacionVerificarProx && codigoError.load() == 0;
}

void Transaction::setCodigoError(quint16 codigo)
{
    codigoError = codigo;
}

bool Transaction::isDescargandoActualizacion()
{
    if (!updater || !updater->isAppUpdateDownloading()) {
        return false;
    }
    const QDir temp(Config::instance()->getTempPath());
    return !temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

FirmwareInfo Transaction::getFirmwareInfo() const
{
    std::unique_lock<std::mutex> datos(datosMutex);
    return firmwareInfo;
}

quint32 Transaction::idTerminal() const
{
    std::unique_lock<std::mutex> datos(datosMutex);
    return firmwareInfo.idTerminal;
}

quint8 Transaction::estadoFirmware() const
{
    std::unique_lock<std::mutex> datos(datosMutex);
    return firmwareInfo.estado;
}

bool Transaction::esCodigoDeCorte(quint16 codigo)
{
    switch (codigo) {
    case 0:
    case ERR_LECTURA_PROX:
    case ERR_ESCRITURA_PROX:
    case ERR_CANCELADA:
    case ERR_OPERACION_NO_SOPORTADA:
    case ERR_PROX_NO_ABIERTO:
    case ERR_FIRMWARE_REQUERIDO:
    case ERR_SIN_TARJETA_NUEVA:
        return true;
    default:
        return false;
    }
}

bool Transaction::esErrorDeConexion(quint16 codigo)
{
    return codigo == ERR_SIN_CONEXION_SERVER || codigo == ERR_CONEXION_CORTADA ||
           codigo == ERR_TIMEOUT_ESCRITURA_SERVER || codigo == ERR_RESPUESTA_SERVER;
}

quint8 Transaction::complemento(quint8 valor)
{
    return static_cast<quint8>(~valor);
}

void Transaction::resetResultados()
{
    {
        std::unique_lock<std::mutex> datos(datosMutex);
        saldoConsulta = 0;
        saldosCarga = SaldosCarga();
        uidActual = Uid();
        numeroLogico.clear();
        mensajeResultado.clear();
    }
    cancelada = false;
    operacionEnCola = 0;
    salir = false;
    errorInformadoPorProx = false;
    codigoError = 0;
    codigoErrorExpandido = 0;
}

void Transaction::setTiempoActividad()
{
    tiempoActividad = EngineClock::now();
}

void Transaction::conexionStablished()
{
    trace("Conexion establecida");
}

// ---------------------------------------------------------------------------
// Thread body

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

        switch (operacion.load()) {
        case OperacionConsultaSaldo:
        case OperacionAplicarCarga:
            operacionConFailOver();
            break;
        case OperacionVerificarProx:
            operacionVerificarProx();
            if (resetEfectuado) {
                --presupuestoFirmware;
            }
            resetEfectuado = false;
            break;
        case OperacionResetProx:
            operacionResetProx();
            resetEfectuado = true;
            break;
        default:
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

// ---------------------------------------------------------------------------
// Card-operation state machine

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

    QByteArray tramaProx;
    if (!detectarTarjeta(tramaProx)) {
        prox->cerrar();
        return;
    }
    setTiempoActividad();
    estate = EstateEnviarProx;
    conexionIniciada = false;
    proxRetirado = false;

    QByteArray respuestaProx;
    QByteArray peticionServer;
    QByteArray copiaPeticion;
    QByteArray respuestaServer;
    quint8 comandoEsperado = 4;
    qint8 reintentosConsulta = 5;
    quint32 estadoAnterior = EstateEnviarProx;
    bool primerPaquete = true;
    bool reintentoPermitido = true;
    bool redetectar = false;
    bool primerIntentoConexion = true;
    bool respuestaPendiente = false;
    bool respuestaTomada = false;
    QByteArray mensaje;
    bool ultimo = false;

    const auto pasado = [this](quint32 segundos) { return EngineClock::now() > tiempoActividad.load() + segundos; };

    for (;;) {
        if (salir) {
            break;
        }
        if (proxRetirado) {
            estate = EstateFinaliza;
        }
        if (estate != estadoAnterior) {
            trace("ESTATE: " + num(estate.load()));
            estadoAnterior = estate;
        }

        switch (estate.load()) {
        case EstateConectarServer:
            logEnvioPendiente = true;
            if (mainMenu->waitConnected(esperaCanal())) {
                setTiempoActividad();
                estate = EstateEnviarServer;
            } else if (!pasado(2)) {
                // still connecting
            } else if (primerIntentoConexion && endpoint.webServiceMode && Config::instance()->getUseProxy()) {
                trace("Timeout conectando con webServices, es el primer intento, reintenta con el mismo", 1);
                conectarServer(endpoint.ip, endpoint.port, endpoint.webServiceMode);
                conexionIniciada = true;
                if (peticionServer.isEmpty()) {
                    peticionServer = copiaPeticion;
                }
                primerIntentoConexion = false;
                setTiempoActividad();
                EngineClock::sleepSeconds(1);
            } else {
                codigoError = ERR_SIN_CONEXION_SERVER;
                estate = EstateFinaliza;
                setTiempoActividad();
                EngineClock::sleepSeconds(1);
            }
            break;

        case EstateEnviarProx:
            if (redetectar) {
                trace("Redetectando tarjeta");
                detectarTarjeta(tramaProx);
                comandoEsperado = 4;
            }
            if (sendTransactionToProx(tramaProx)) {
                setTiempoActividad();
                respuestaProx.clear();
                estate = EstateLeerProx;
            } else {
                error("En sendTransactionToProx");
                estate = EstateFinaliza;
            }
            respuestaPendiente = true;
            break;

        case EstateLeerProx: {
            const quint32 espera = quint32(segundosEsperaTarjeta.load()) + 1;
            const quint32 nota = EngineClock::now();
            if (leerProx(respuestaProx, 200, comandoEsperado)) {
                if (!redetectar) {
                    setTiempoActividad();
                    estate = EstateProxAServer;
                } else {
                    QByteArray descartada;
                    if (invertHeaderFromProx(respuestaProx, descartada, false)) {
                        estate = EstateServerAProx;
                        setTiempoActividad();
                        redetectar = false;
                    } else {
                        tarjetaValida = false;
                        estate = EstateFinaliza;
                        redetectar = false;
                        respuestaPendiente = false;
                    }
                }
            } else if (nota > tiempoActividad.load() + espera) {
                deteccionFinalizada = true;
                sinTarjetaNueva = true;
                codigoError = ERR_SIN_TARJETA_NUEVA;
                error("Timeout en lectura de puerto serie");
                estate = EstateFinaliza;
            }
            break;
        }

        case EstateProxAServer:
            peticionServer.clear();
            if (invertHeaderFromProx(respuestaProx, peticionServer, true)) {
                if (!conexionIniciada) {
                    estate = EstateConectarServer;
                    conectarServer(endpoint.ip, endpoint.port, endpoint.webServiceMode);
                    copiaPeticion = peticionServer;
                    conexionIniciada = true;
                    primerIntentoConexion = true;
                } else {
                    copiaPeticion = peticionServer;
                    estate = EstateEnviarServer;
                    logEnvioPendiente = true;
                }
                setTiempoActividad();
            } else if (reintentoPermitido && codigoError == ERR_PROX_PRIMER_COMANDO) {
                trace("Timeout de lumetra en primer comando, reintenta con mismos datos");
                estate = EstateEnviarProx;
                setTiempoActividad();
                redetectar = true;
                reintentoPermitido = false;
            } else {
                error("En invertHeaderFromProx");
                estate = EstateFinaliza;
            }
            respuestaTomada = true;
            respuestaPendiente = false;
            break;

        case EstateEnviarServer:
            if (enviarServer(peticionServer, primerPaquete)) {
                estate = EstateLeerServer;
                respuestaServer.clear();
                setTiempoActividad();
                logEnvioPendiente = false;
            } else if (codigoError == 0) {
                if (pasado(5)) {
                    codigoError = ERR_TIMEOUT_ESCRITURA_SERVER;
                    estate = EstateFinaliza;
                    trace("Timeout en escritura con servidor", 1);
                }
                logEnvioPendiente = false;
            } else if (primerPaquete && codigoError == ERR_SIN_CONEXION_SERVER) {
                codigoError = 0;
                estate = EstateConectarServer;
            } else {
                estate = EstateFinaliza;
                logEnvioPendiente = false;
            }
            break;

        case EstateLeerServer:
            logEnvioPendiente = true;
            if (leerServer(respuestaServer)) {
                estate = EstateServerAProx;
                primerPaquete = false;
            } else if (pasado(5)) {
                error("Timeout en lectura con servidor");
                --reintentosConsulta;
                if (reintentosConsulta >= 0) {
                    trace("Consulta estado de transaccion.  Reintetos restantes: " + num(reintentosConsulta));
                    if (consultarEstadoTransaccion(peticionServer)) {
                        estate = EstateEnviarServer;
                        setTiempoActividad();
                    } else {
                        estate = EstateFinaliza;
                        error("Creando paquete de consulta de estado de transaccion.");
                        codigoError = ERR_DATOS_PROTOCOLO;
                    }
                } else if (primerPaquete && endpoint.webServiceMode) {
                    mainMenu->abortConnection();
                    estate = EstateConectarServer;
                } else {
                    codigoError = ERR_RESPUESTA_SERVER;
                    estate = EstateFinaliza;
                }
            } else {
                const quint16 codigo = codigoError;
                if (codigo == 0) {
                    // keep waiting
                } else if (codigo == ERR_SIN_CONEXION_SERVER && endpoint.webServiceMode && primerPaquete) {
                    codigoError = 0;
                    estate = EstateConectarServer;
                } else {
                    error("CodError informado por server: " + num(codigo));
                    estate = EstateFinaliza;
                }
            }
            break;

        case EstateServerAProx:
            ultimo = false;
            tramaProx.clear();
            mensaje.clear();
            if (!generatePaqueteForProx(respuestaServer, tramaProx, ultimo, comandoEsperado, mensaje)) {
                error("En generatePaqueteForProx");
                estate = EstateFinaliza;
                break;
            }
            if (comandoEsperado == 7) {
                trace("El paquete recibido informa que la transaccion esta en progreso. Pasa a estado de lectura a "
                      "esperar un comando.");
                estate = EstateLeerServer;
                respuestaServer.clear();
                setTiempoActividad();
            } else if (ultimo) {
                estate = EstateFinaliza;
                trace("ULTIMO PAQUETE RECIBIDO");
                reintentosConsulta = 5;
            } else {
                estate = EstateEnviarProx;
                reintentosConsulta = 5;
            }
            if (!mensaje.isEmpty()) {
                mainMenu->newMessage(mensaje.toStdString());
            }
            break;

        case EstateFinaliza:
        default:
            salir = true;
            trace("Finaliza");
            break;
        }
    }

    // Closing.
    if (conexionIniciada) {
        mainMenu->disconnectFromHost();
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (cancelada) {
        lock.unlock();
        respuestaProx.clear();
        if (respuestaPendiente) {
            trace("leyendo ultimo dato");
            leerProx(respuestaProx, 200, comandoEsperado);
            respuestaProx.clear();
        }
        crearPaqueteFin(tramaProx);
        const bool enviado = sendTransactionToProx(tramaProx);
        setTiempoActividad();
        if (enviado) {
            respuestaProx.clear();
            while (!pasado(2)) {
                if (leerProx(respuestaProx, 200, 3)) {
                    break;
                }
            }
        }
        codigoError = ERR_CANCELADA;
        prox->cerrar();
        return;
    }
    if (proxRetirado) {
        codigoError = ERR_ESCRITURA_PROX;
    }
    const quint16 codigoGuardado = codigoError;
    const quint32 expandidoGuardado = codigoErrorExpandido;
    setTiempoActividad();
    lock.unlock();

    if (respuestaPendiente && respuestaTomada) {
        while (!pasado(2)) {
            if (leerProx(respuestaProx, 200, comandoEsperado)) {
                QByteArray descartada;
                invertHeaderFromProx(respuestaProx, descartada, true);
                break;
            }
        }
    }
    respuestaProx.clear();
    tramaProx.clear();
    if (!errorInformadoPorProx) {
        crearPaqueteFin(tramaProx);
        const bool enviado = sendTransactionToProx(tramaProx);
        setTiempoActividad();
        if (enviado) {
            while (!pasado(2)) {
                if (leerProx(respuestaProx, 200, 3)) {
                    break;
                }
            }
        }
    }
    codigoError = codigoGuardado;
    codigoErrorExpandido = expandidoGuardado;
    prox->cerrar();
}

// ---------------------------------------------------------------------------
// Frames

bool Transaction::detectarTarjeta(QByteArray& trama)
{
    ProtocoloLumetra peticion(ProtocoloOrvan::ModoRequerimiento);
    peticion.setHeader(1, 4, 1, idTerminal());
    if (!peticion.setDeteccionTimeout(segundosEsperaTarjeta)) {
        codigoError = ERR_DATOS_PROTOCOLO;
        return false;
    }
    if (!peticion.getBuffer(trama)) {
        codigoError = ERR_DATOS_PROTOCOLO;
        error("Error creando datos de protocolo");
        return false;
    }
    trace("Detectar Tarjeta: " + dump(peticion));
    return true;
}

bool Transaction::consultarEstadoTransaccion(QByteArray& trama)
{
    ProtocoloVeltor peticion(ProtocoloOrvan::ModoRequerimiento);
    peticion.setHeader(1, 7, 1, idTerminal());
    if (!peticion.setConsultaEstado()) {
        codigoError = ERR_DATOS_PROTOCOLO;
        return false;
    }
    if (!peticion.getBuffer(trama)) {
        codigoError = ERR_DATOS_PROTOCOLO;
        error("Error creando datos de protocolo");
        return false;
    }
    trace("Consultar estado ultimo transaccion: " + dump(peticion));
    return true;
}

bool Transaction::crearPaqueteFin(QByteArray& trama)
{
    ProtocoloVeltor peticion(ProtocoloOrvan::ModoRequerimiento);
    peticion.setHeader(1, 3, 1, idTerminal());
    const bool ok = peticion.getBuffer(trama);
    if (!ok) {
        error("BUg no pudo crear paquete");
    }
    return ok;
}

bool Transaction::invertHeaderFromProx(const QByteArray& tramaProx, QByteArray& tramaServer,
                                       bool comprobarMismaTarjeta)
{
    ProtocoloLumetra respuesta(ProtocoloOrvan::ModoRespuesta);
    if (!respuesta.setBuffer(tramaProx)) {
        quint16 leido = 0;
        respuesta.getCodigoRespuesta(leido);
        codigoError = leido != 0 ? leido : quint16(ERR_LECTURA_PROX);
        error("No se pudo interpretar paquete de prox");
        logHex("RX Error, Paquete de lecto: ", tramaProx);
        return false;
    }
    trace("Paquete recivido de prox: " + dump(respuesta));

    quint16 codigo = 0;
    respuesta.getCodigoRespuesta(codigo);
    codigoError = codigo;

    quint8 idSistema = 0;
    quint8 comando = 0;
    quint8 tipoTerminal = 0;
    quint32 terminal = 0;
    respuesta.getHeader(idSistema, comando, tipoTerminal, terminal);

    if (codigo != 0) {
        trace("la respuesta del prox tiene codigo de error: " + num(codigo) + " . Aborta");
        errorInformadoPorProx = true;
        codigoErrorExpandido = respuesta.getCodigoErrorExpandido();
        idSistemaAprendido = idSistema;
        tipoTerminalAprendido = tipoTerminal;
        if (comando == 4) {
            sinTarjetaNueva = true;
        }
        return false;
    }

    ProtocoloVeltor peticion(ProtocoloOrvan::ModoRequerimiento);
    switch (comando) {
    case 3:
        trace("El comando de fin no lo interpreto");
        codigoError = ERR_OPERACION_NO_SOPORTADA;
        return false;

    case 4: {
        Uid uid;
        if (!respuesta.getUidDetectado(uid)) {
            error("Obteniendo datos de tarjeta del prox");
            codigoError = ERR_OPERACION_NO_SOPORTADA;
            return false;
        }
        QByteArray encriptados;
        if (!respuesta.getEncriptedData(encriptados)) {
            error("Obteniendo datos encriptados del prox");
            codigoError = ERR_OPERACION_NO_SOPORTADA;
            return false;
        }
        {
            std::unique_lock<std::mutex> datos(datosMutex);
            if (comprobarMismaTarjeta && uid == ultimoUid) {
                datos.unlock();
                sinTarjetaNueva = true;
                deteccionFinalizada = true;
                codigoError = ERR_SIN_TARJETA_NUEVA;
                error("Ultimo uid igual al actual sale con error 0x9301");
                return false;
            }
            ultimoUid = uid;
        }
        sinTarjetaNueva = false;
        deteccionFinalizada = true;
        peticion.setHeader(idSistema, 1, tipoTerminal, terminal);

        const TipoOperacion tipo = operacion.load();
        if (tipo != OperacionConsultaSaldo && tipo != OperacionAplicarCarga) {
            codigoError = ERR_OPERACION_NO_SOPORTADA;
            error("Id de operacion no soportado");
            return false;
        }
        {
            std::unique_lock<std::mutex> datos(datosMutex);
            uidActual = uid;
        }
        DatosInicio inicio;
        inicio.codigoOperacion = static_cast<quint8>(tipo);
        inicio.uid = uid;
        if (!peticion.setInicio(0, inicio) || !peticion.setEncriptedData(encriptados)) {
            error("seteando datos de inicio en protocolo");
            codigoError = ERR_OPERACION_NO_SOPORTADA;
            return false;
        }
        break;
    }

    case 2: {
        Uid uid;
        if (!respuesta.getDatosCommandos(uid)) {
            error("Obteniendo datos de comandos del prox");
            codigoError = ERR_OPERACION_NO_SOPORTADA;
            return false;
        }
        QByteArray encriptados;
        if (!respuesta.getEncriptedData(encriptados)) {
            error("Obteniendo datos encriptados del prox");
            codigoError = ERR_OPERACION_NO_SOPORTADA;
            return false;
        }
        peticion.setHeader(idSistema, comando, tipoTerminal, terminal);
        if (!peticion.setDatosCommandos(uid)) {
            error("seteando datos al protocolo");
            codigoError = ERR_OPERACION_NO_SOPORTADA;
            return false;
        }
        if (!peticion.setEncriptedData(encriptados)) {
            error("seteando datos encriptados del prox");
            codigoError = ERR_OPERACION_NO_SOPORTADA;
            return false;
        }
        break;
    }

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

    quint8 idSistema = 0;
    quint8 comando = 0;
    quint8 tipoTerminal = 0;
    quint32 terminal = 0;
    respuesta.getHeader(idSistema, comando, tipoTerminal, terminal);
    idSistemaAprendido = idSistema;
    tipoTerminalAprendido = tipoTerminal;
    ultimo = false;

    quint16 codigo = 0;
    if (!respuesta.getCodigoRespuesta(codigo)) {
        codigoError = ERR_PAQUETE_SERVER;
        error("No pudo obtener codigo de respuesta");
        return false;
    }
    codigoError = codigo;

    if (codigo != 0) {
        error("El paquete tiene codigo de error");
        codigoErrorExpandido = respuesta.getCodigoErrorExpandido();
        const quint32 guardado = codigoErrorExpandidoServidor.load();
        if (guardado != kSaldoNoVerificado1 && guardado != kSaldoNoVerificado2 && codigoErrorServidor.load() == 0) {
            {
                std::unique_lock<std::mutex> datos(datosMutex);
                mensajeErrorServidor = respuesta.getMensaje();
            }
            codigoErrorExpandidoServidor = codigoErrorExpandido.load();
            codigoErrorServidor = codigo;
        }
        return false;
    }

    comandoEsperado = comando;
    switch (comando) {
    case 3:
        ultimo = true;
        return obtenerDatosFinales(respuesta);

    case 7:
        respuesta.getConsultaEstado(mensaje);
        return true;

    case 2: {
        Uid uid;
        if (!respuesta.getDatosCommandos(uid, mensaje)) {
            error("Obteniendo comandos de datos del servidor.");
            codigoError = ERR_PAQUETE_SERVER;
            return false;
        }
        QByteArray encriptados;
        if (!respuesta.getEncriptedData(encriptados)) {
            error("Obteniendo data encriptada de server");
            codigoError = ERR_PAQUETE_SERVER;
            return false;
        }
        ProtocoloLumetra peticion(ProtocoloOrvan::ModoRequerimiento);
        peticion.setHeader(idSistemaAprendido, 2, tipoTerminalAprendido, terminal);
        if (!peticion.setDatosCommandos(uid) || !peticion.setEncriptedData(encriptados)) {
            error("seteando comandos en protocolo a enviar a prox.");
            codigoError = ERR_PAQUETE_SERVER;
            return false;
        }
        if (!peticion.getBuffer(tramaProx)) {
            error("generando paquete de protocolo para enviar al prox");
            codigoError = ERR_RESPUESTA_SERVER;
            return false;
        }
        return true;
    }

    default:
        error("la respuesta del server tiene un comando no esperado. Aborta");
        codigoError = ERR_PAQUETE_SERVER;
        return false;
    }
}

bool Transaction::obtenerDatosFinales(const ProtocoloVeltor& respuesta)
{
    DatosResultado resultado;
    if (!respuesta.getResultado(resultado)) {
        codigoError = ERR_DATOS_PROTOCOLO;
        error("Obteniendo datos finales");
        return false;
    }
    // A result for another operation than the one asked must not be taken,
    // nor written to the history.
    if (resultado.codigoOperacion != operacion.load()) {
        codigoError = ERR_DATOS_PROTOCOLO;
        error("Codigo de operacion no implementado");
        return false;
    }

    switch (resultado.codigoOperacion) {
    case OperacionConsultaSaldo: {
        quint32 saldo = 0;
        QByteArray mensaje;
        QByteArray numero;
        if (!respuesta.getResultadoSaldo(saldo, mensaje, numero)) {
            codigoError = ERR_DATOS_PROTOCOLO;
            error("Obteniendo datos finales");
            return false;
        }
        Uid uid;
        {
            std::unique_lock<std::mutex> datos(datosMutex);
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
        if (!respuesta.getResultadoCarga(saldos, mensaje, numero, ticket)) {
            codigoError = ERR_DATOS_PROTOCOLO;
            error("Obteniendo datos finales");
            return false;
        }
        Uid uid;
        {
            std::unique_lock<std::mutex> datos(datosMutex);
            saldosCarga = saldos;
            mensajeResultado = mensaje;
            uid = uidActual;
        }
        Sqlite().insertRecarga(uid.bytes, saldos.saldoAnterior, saldos.saldoActual, saldos.saldoCargado, numero,
                               ticket);
        return true;
    }
    default:
        codigoError = ERR_DATOS_PROTOCOLO;
        error("Codigo de operacion no implementado");
        return false;
    }
}

// ---------------------------------------------------------------------------
// Channels

void Transaction::logHex(const QByteArray& prefijo, const QByteArray& datos)
{
    QByteArray linea = kTrace + prefijo + " ";
    linea.reserve(linea.size() + datos.size() * 3);
    const QByteArray hex = datos.toHex();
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
    for (int intento = 0; intento < 5; ++intento) {
        const qint16 escritos = prox->enviar(bytes + posicion, static_cast<quint16>(total - posicion));
        if (escritos < 0) {
            codigoError = ERR_ESCRITURA_PROX;
            error(" escribiendo en puerto");
            return false;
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
        codigoError = ERR_LECTURA_PROX;
        error(" De lectura con puerto serie");
        return false;
    }
    acumulado.append(recibido);
    if (acumulado.size() < 3) {
        return false;
    }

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
    acumulado.remove(0, longitud);
    return false;
}

bool Transaction::enviarServer(QByteArray& peticion, bool primerPaquete)
{
    if (mainMenu->getSocketState() != 3) {
        codigoError = ERR_CONEXION_CORTADA;
        error("Se corto la conexion con el servidor");
        return false;
    }
    if (logEnvioPendiente) {
        logHex("Server Tx: ", peticion);
    }
    logEnvioPendiente = false;

    if (peticion.isEmpty()) {
        return mainMenu->waitBytesWritten(esperaCanal());
    }
    const qint64 tomados = mainMenu->write(peticion, idTerminal(), primerPaquete);
    const bool escrito = mainMenu->waitBytesWritten(esperaCanal());
    if (tomados == peticion.size()) {
        peticion.clear();
        return escrito;
    }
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
    if (resultado) {
        resultado = leerServer(acumulado);
    }
    return resultado;
}

void Transaction::conectarServer(const QString& host, quint16 puerto, bool webService)
{
    if (webService) {
        trace("Se debe conectar a webService");
        mainMenu->connectToHost(host, puerto, true);
        return;
    }
    QString direccion = host;
    const QHostInfo info = QHostInfo::fromName(host);
    if (!info.addresses().isEmpty()) {
        direccion = info.addresses().first().toString();
    }
    trace("Envia a conectar dns: " + host.toUtf8() + ", ip: " + direccion.toUtf8() + " : " + num(puerto));
    mainMenu->connectToHost(direccion, puerto, false);
}

void Transaction::verificarInternet()
{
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
        if (EngineClock::now() > inicio + 2) {
            mainMenu->closeInternetVerification();
            trace("Timeout verificando conexion con internet");
            return;
        }
    }
    // Cancelled: the probe is closed all the same.
    mainMenu->closeInternetVerification();
}

// ---------------------------------------------------------------------------
// Reader preparation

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
    QThread::msleep(1500);
}

bool Transaction::prepararProx(bool reintentar)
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

// ---------------------------------------------------------------------------
// Lock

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

// ---------------------------------------------------------------------------
// Firmware

namespace
{
quint32 versionEmpaquetada(const FirmwareInfo& info)
{
    return (quint32(info.proxFirmwareVersion[0]) << 16) | (quint32(info.proxFirmwareVersion[1]) << 8) |
           info.proxFirmwareVersion[2];
}

// Whether the reader that answered is another one than the update is meant for.
bool esOtroLector(const FirmwareInfo& info, const FirmwareTarget& destino)
{
    if (destino.hardwareMajor != 0 && info.versionHardware[0] != destino.hardwareMajor) {
        return true;
    }
    const quint32 terminal = info.idTerminal != 0 ? info.idTerminal : 1;
    return destino.idTerminal != 0 && terminal != destino.idTerminal;
}
} // namespace

bool Transaction::prepararProxFirmware(bool reintentar, const FirmwareTarget* destino, bool* otroLector)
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
    if (destino) {
        // Compared before anything is sent to the reader, also after the
        // restart into the boot loader (another reader may have been plugged).
        const FirmwareInfo info = getFirmwareInfo();
        if (esOtroLector(info, *destino)) {
            error("El lector conectado no es el de la actualizacion de firmware. Hardware: " +
                  num(info.versionHardware[0]) + "." + num(info.versionHardware[1]) +
                  " Terminal: " + num(info.idTerminal) + " (esperado hardware " + num(destino->hardwareMajor) +
                  " terminal " + num(destino->idTerminal) + "); no se escribe");
            if (otroLector) {
                *otroLector = true;
            }
            prox->cerrar();
            return false;
        }
    }
    switch (estadoFirmware()) {
    case 1:
    case 3:
        return true;
    case 0:
        enviarResetProx(1);
        prox->cerrar();
        if (reintentar) {
            return prepararProxFirmware(false, destino, otroLector);
        }
        codigoError = ERR_LECTURA_PROX;
        return false;
    default:
        codigoError = ERR_LECTURA_PROX;
        prox->cerrar();
        return false;
    }
}

bool Transaction::actualizarFirmware(const QByteArray& imagen, quint32 version, const FirmwareTarget* destino,
                                     FirmwareEnd* fin)
{
    FirmwareEnd finLocal = FirmwareEnd::Failed;
    FirmwareEnd& como = fin ? *fin : finLocal;
    como = FirmwareEnd::Failed;
    const quint32 tamano = static_cast<quint32>(imagen.size());
    // An image without room for its trailer can never be flashed; refuse it
    // before the reader is taken away from the holder.
    if (tamano < 44) {
        error("En size de firmware, no tiene el minimo necesario");
        error("Actualizando firmware se agotaron los reintentos");
        return false;
    }

    trace("Esperando por lumetra");
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (detenido) {
                break;
            }
        }
        const FirmwareInfo info = getFirmwareInfo();
        const bool soloBootLoader = info.idTerminal != 0 && info.estado == 3;
        if (mainMenu->isIdleOnMainScreen(!soloBootLoader)) {
            break;
        }
        // One look a second; a stop ends the wait at once.
        std::unique_lock<std::mutex> lock(mutex);
        detencion.wait_for(lock, std::chrono::microseconds(EngineClock::scaledUs(1000000)),
                           [this] { return detenido; });
    }

    trace("Esperando ultima operacion");
    if (!esperarYBloquear(true)) {
        trace("Actualizacion de firmware suspendida: la aplicacion se cierra");
        como = FirmwareEnd::Stopped;
        return false;
    }

    mainMenu->updatingProgress(0, true, false, false);
    actualizacionFirmware = true;

    trace("Comienza reseteo");
    int intentos = 5;
    bool otroLector = false;
    for (;;) {
        if (prepararProxFirmware(true, destino, &otroLector)) {
            break;
        }
        if (otroLector) {
            intentos = 0;
            break;
        }
        if (codigoError == ERR_PROX_NO_ABIERTO) {
            EngineClock::sleepSeconds(1);
        } else {
            EngineClock::sleepUs(300);
        }
        --intentos;
        if (intentos == 0) {
            break;
        }
    }

    quint32 offset = 0;
    if (!otroLector) {
        trace("Comienza transaccion");
        quint8 secuencia = 0;
        bool primera = true;
        QByteArray trama;
        while (offset < tamano && intentos > 0) {
            if (!crearTramaFirmware(trama, imagen, secuencia, offset, primera)) {
                --intentos;
                continue;
            }
            trace("Envia trama de firmware");
            if (!enviarTramaFirmware(trama)) {
                --intentos;
                continue;
            }
            EngineClock::sleepUs(200);
            if (!primera) {
                offset += 128;
                ++secuencia;
            }
            trama.clear();
            mainMenu->updatingProgress(static_cast<float>(double(offset) / double(tamano)), false, false, false);
            EngineClock::sleepUs(300);
            primera = false;
            intentos = 5;
        }
    }

    bool resultado = true;
    if (otroLector) {
        como = FirmwareEnd::WrongReader;
        resultado = false;
    } else if (intentos == 0) {
        error("Actualizando firmware se agotaron los reintentos");
        resultado = false;
    } else if (destino) {
        // The reader has to report the version it was given; one that still
        // reports another did not take the image.
        const bool leido = consultarEstadoProx();
        const quint32 informada = versionEmpaquetada(getFirmwareInfo());
        if (!leido || informada != version) {
            error("El lector no informa la version de firmware escrita. Escrita: " + num(version) +
                  " Informada: " + (leido ? num(informada) : QByteArray("sin respuesta")));
            como = FirmwareEnd::NotTaken;
            resultado = false;
        }
    }
    prox->cerrar();

    if (resultado) {
        como = FirmwareEnd::Flashed;
        trace("Actualizacion de firmware Exitoso!!!");
        const FirmwareInfo info = getFirmwareInfo();
        if (info.idTerminal != 0 && updater) {
            updater->startOrReconfigure(info.idTerminal, version, info.versionHardware[1], info.versionHardware[0]);
        }
    }

    presupuestoFirmware = 5;
    {
        std::unique_lock<std::mutex> lock(mutex);
        bloqueado = false;
        flasheando = false;
        estadoEjecucion = 2;
    }
    mainMenu->updatingProgress(100, false, true, resultado);
    return resultado;
}

bool Transaction::crearTramaFirmware(QByteArray& trama, const QByteArray& imagen, quint8 secuencia, quint32 offset,
                                     bool primera)
{
    if (!trama.isEmpty()) {
        return true;
    }
    ProtocoloLumetra peticion(ProtocoloOrvan::ModoRequerimiento);
    const quint32 tamano = static_cast<quint32>(imagen.size());
    if (primera) {
        if (tamano < 44) {
            error("En size de firmware, no tiene el minimo necesario");
            return false;
        }
        const quint8* p = reinterpret_cast<const quint8*>(imagen.constData()) + (tamano - 44);
        const quint32 descomprimido = quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) |
                                      (quint32(p[3]) << 24);
        peticion.setStartFirmware(tamano, descomprimido);
    } else {
        const quint32 restante = tamano - offset;
        SendFirmwareHeader cabecera;
        cabecera.secuencia = secuencia;
        cabecera.offset = offset;
        if (restante <= 128) {
            cabecera.lenDatos = static_cast<quint16>(restante);
            cabecera.fin = 1;
        } else {
            cabecera.lenDatos = 128;
            cabecera.fin = 0;
        }
        peticion.setSendFirmware(cabecera, imagen.mid(static_cast<int>(offset), cabecera.lenDatos));
    }
    return peticion.getBuffer(trama);
}

bool Transaction::enviarTramaFirmware(const QByteArray& trama)
{
    logHex("FIRMWARE TX: ", trama);
    const qint16 escritos =
        prox->enviar(reinterpret_cast<const quint8*>(trama.constData()), static_cast<quint16>(trama.size()));
    if (escritos != trama.size()) {
        error("EN envio de datos de FIRMWARE en transaction");
        return false;
    }
    if (!prox->recibir(500)) {
        error("En recepcion de datos de FIRMWARE . Timeout");
        return false;
    }
    QByteArray respuesta;
    prox->getRespuesta(respuesta);

    quint16 longitud = static_cast<quint16>(qMin(respuesta.size(), 0xFFFF));
    quint8 version = 0;
    quint8 comando = 0;
    if (ProtocoloOrvan::getLenPaquete(reinterpret_cast<const quint8*>(respuesta.constData()), longitud, version,
                                      comando, true) == ErrorProtocolo::Ok &&
        respuesta.size() > longitud) {
        error("En recepcion de datos de FIRMWARE, se agotaron los reintentos");
        logHex("RX: ", respuesta);
        return false;
    }
    ProtocoloLumetra parsed(ProtocoloOrvan::ModoRespuesta);
    if (!parsed.setBuffer(respuesta)) {
        error("En recepcion de datos de FIRMWARE");
        logHex("RX: ", respuesta);
        return false;
    }
    quint16 codigo = 0;
    if (!parsed.getCodigoRespuesta(codigo)) {
        error("En obtencion de respuesta de firmware");
        logHex("RX: ", respuesta);
        return false;
    }
    if (codigo != 0) {
        error("FIRMWARE Recibe codigo inesperado: " + num(codigo));
        return false;
    }
    return true;
}
