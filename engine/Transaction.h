#pragma once

#include "engine/MainWindowServices.h"
#include "engine/UpdateApplyServices.h"
#include "engine/UpdaterThreadServices.h"
#include "protocol/LumetraDatosInterface.h"
#include "protocol/Uid.h"
#include "protocol/VeltorDatosInterface.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

struct ServerEndpoint;
class ProtocoloLumetra;
class ProtocoloOrvan;
class ProtocoloVeltor;
class ProxR0;

// Result code of the engine: 0 success, 1001 to 1013 and 0x9301 the engine's
// own failures, any other value a reader's or the back-end's code passed on.
using TransactionError = quint16;

enum : TransactionError
{
    ERR_DATOS_PROTOCOLO = 1001,
    ERR_SIN_CONEXION_SERVER = 1002,
    ERR_LECTURA_PROX = 1003,
    ERR_ESCRITURA_PROX = 1004,
    ERR_CONEXION_CORTADA = 1005,
    ERR_TIMEOUT_ESCRITURA_SERVER = 1006,
    ERR_RESPUESTA_SERVER = 1007,
    ERR_CANCELADA = 1008,
    ERR_OPERACION_NO_SOPORTADA = 1009,
    ERR_PROX_NO_ABIERTO = 1010,
    ERR_FIRMWARE_REQUERIDO = 1011,
    ERR_SIN_SERVICIOS = 1012,
    ERR_PAQUETE_SERVER = 1013,
    ERR_PROX_PRIMER_COMANDO = 0x9001,
    ERR_SIN_TARJETA_NUEVA = 0x9301,
};

// The engine's operation code; 1 and 2 are also the back-end's Codigo de operacion.
using TipoOperacion = qint32;

enum : TipoOperacion
{
    OperacionConsultaSaldo = 1,
    OperacionAplicarCarga = 2,
    OperacionVerificarProx = 3,
    OperacionResetProx = 4,
};

// The card-transaction engine: a worker thread that runs one operation at a
// time between the USB card reader and the back-end (balance query, top-up,
// reader check, reader reset), walking the configured back-end endpoints until
// one gives an answer that no other endpoint could change. It reaches the
// back-end only through the main window's channel (MainWindowServices) and
// the reader through its port (ProxR0).
//
// The main window creates one engine and keeps it for the life of the process.
// The GUI thread calls the starters, the cancellation, the presence test, the
// getters and the installer's hold; the worker thread runs `run`; the updater
// thread calls the lock, the installer announcement and the reader firmware
// update. Codes and flags shared between these threads are atomics; the run
// queue, the lock flag and the installer's hold are taken under `mutex`;
// results, the card identifiers and the reader's status record under
// `datosMutex`. The fields close the class, grouped by what guards them.
//
// The declarations come in one block per file, in this order: Transaction.cpp
// (construction, the state and results the window reads), TransactionStarters.cpp
// (the starters, the cancellation and the presence test), TransactionRun.cpp
// (the thread body and the fail-over over the endpoints),
// TransactionCardOperation.cpp (the state machine), TransactionFrames.cpp,
// TransactionChannels.cpp, TransactionReader.cpp (the reader's status, reset,
// both preparations, for a card operation and for a firmware update, and the
// reader the updater asks about), TransactionLock.cpp (the updater's lock and
// the installer's hold) and TransactionFirmware.cpp (the firmware update).
class Transaction : public QThread, public UpdateApplyServices
{
    Q_OBJECT

public:
    enum Estate : quint32
    {
        EstateConectarServer = 0,
        EstateEnviarProx = 1,
        EstateLeerProx = 2,
        EstateProxAServer = 3,
        EstateEnviarServer = 4,
        EstateLeerServer = 5,
        EstateServerAProx = 6,
        EstateFinaliza = 7,
    };

    // Transaction.cpp: construction, and the state and results the window reads.
public:
    // Without a factory the engine runs with no updater thread.
    explicit Transaction(MainWindowServices* owner, QObject* parent = nullptr,
                         const UpdaterThreadFactory& updaterFactory = UpdaterThreadFactory());
    ~Transaction() override;

    // State and results. A reader firmware update counts as a running
    // operation: the engine is not free while it writes the reader.
    bool isLibre();
    bool isSinTarjetaNueva() const;
    bool isDeteccionFinalizada() const;
    bool isTarjetaValida() const;
    bool isCancelada() const;
    bool isConsultaSaldo() const;
    bool isAplicarCarga() const;
    bool isVerificarProx() const;
    quint16 getCodigoError() const;
    quint32 getCodigoErrorExpandido() const;
    QByteArray getMensajeError() const;
    bool getResultadoConsultaSaldo(qint32& saldo, QByteArray& mensaje, QByteArray& numeroLogico) const;
    bool getResultadoAplicarCarga(qint32& saldoActual, qint32& saldoAnterior, quint32& saldoCargado,
                                  qint32& saldoPendiente, QByteArray& mensaje, Uid& uid) const;
    bool getEstadoProx(QString& texto1, QString& texto2, quint8& enBootLoader, quint8& aplicacionValida) const;
    void setCodigoError(quint16 codigo);
    bool isDescargandoActualizacion();

    // The reader's last status answer.
    FirmwareInfo getFirmwareInfo() const;

    // Inline here.
    UpdaterThreadServices* getUpdater() const { return updater; }

    static bool esCodigoDeCorte(quint16 codigo);
    static bool esErrorDeConexion(quint16 codigo);
    // The bitwise complement of a byte.
    static quint8 complemento(quint8 valor);

public slots:
    void conexionStablished();

private:
    void resetResultados();
    void setTiempoActividad();
    // A failed step of an exchange: keeps the code, writes the error line and gives false.
    bool falla(quint16 codigo, const QByteArray& linea);
    quint32 idTerminal() const;
    quint8 estadoFirmware() const;

    // TransactionStarters.cpp: the starters, the cancellation and the presence test (GUI thread).
public:
    // Starters: true when started or queued, false when locked.
    bool consultarSaldo(quint8 segundos);
    bool aplicarCarga(quint8 segundos);
    bool verificarProx();
    bool resetearProx();
    bool repetirOperacion(quint8 segundos);
    // Starts the current `operacion` again.
    bool iniciar();

    // Back button: always honoured; true when the engine was idle.
    bool abortar();
    // User's cancel: refused within 5 s (balance query) or 10 s (top-up) of the start.
    bool cancelar();

    // Whether a reader is attached (true while the engine is locked, without
    // looking). A reader found gone while nothing of the engine's own restarts
    // it counts as a departure, once until it is found back.
    bool isProxPresente();
    bool probarProx(bool& ocupado);
    // Updater thread: the departures counted so far.
    quint32 retirosLector() override;

private:
    bool iniciarOperacion(TipoOperacion tipo);

    // TransactionRun.cpp: the thread body, one run of queued operations and the
    // fail-over over the endpoints.
protected:
    void run() override;

private:
    // The current operation; false when it is none the engine runs.
    bool ejecutarOperacion();
    void operacionConFailOver();
    void finDeEjecucion();

    // TransactionCardOperation.cpp: the card-operation state machine, one
    // function per state over the context of the exchange, and the exchange's end.
private:
    struct Intercambio;
    void ejecutarTransaccion(const ServerEndpoint& endpoint);
    void estadoConectarServer(Intercambio& x);
    void estadoEnviarProx(Intercambio& x);
    void estadoLeerProx(Intercambio& x);
    void estadoProxAServer(Intercambio& x);
    void estadoEnviarServer(Intercambio& x);
    void estadoLeerServer(Intercambio& x);
    void reintentarLecturaServer(Intercambio& x);
    void estadoServerAProx(Intercambio& x);
    void estadoFinaliza();
    void cerrarIntercambio(Intercambio& x);
    void cerrarCancelado(Intercambio& x);
    void enviarFinAlProx(Intercambio& x);
    // Whether more than `segundos` whole seconds passed since the last activity.
    bool pasado(quint32 segundos) const;

    // TransactionFrames.cpp: the frames to and from the reader and the back-end.
private:
    // A frame's header, as read from a received frame.
    struct Cabecera
    {
        quint8 idSistema = 0;
        quint8 comando = 0;
        quint8 tipoTerminal = 0;
        quint32 terminal = 0;
    };
    static Cabecera cabeceraDe(const ProtocoloOrvan& trama);
    bool detectarTarjeta(QByteArray& trama);
    bool consultarEstadoTransaccion(QByteArray& trama);
    bool crearPaqueteFin(QByteArray& trama);
    bool invertHeaderFromProx(const QByteArray& tramaProx, QByteArray& tramaServer, bool comprobarMismaTarjeta);
    bool armarInicioParaServer(const ProtocoloLumetra& respuesta, const Cabecera& cabecera, bool comprobarMismaTarjeta,
                               ProtocoloVeltor& peticion);
    bool armarComandosParaServer(const ProtocoloLumetra& respuesta, const Cabecera& cabecera,
                                 ProtocoloVeltor& peticion);
    bool generatePaqueteForProx(const QByteArray& tramaServer, QByteArray& tramaProx, bool& ultimo,
                                quint8& comandoEsperado, QByteArray& mensaje);
    void tomarErrorDelServer(const ProtocoloVeltor& respuesta, quint16 codigo);
    bool armarComandosParaProx(const ProtocoloVeltor& respuesta, const Cabecera& cabecera, QByteArray& tramaProx,
                               QByteArray& mensaje);
    bool obtenerDatosFinales(const ProtocoloVeltor& respuesta);

    // TransactionChannels.cpp: the reader's and the back-end's channels, and the internet probe.
public:
    // Worker thread: writes with enviarServer and, only when that gives true, reads with leerServer;
    // the result of the last of the two. Called repeatedly with the emptied request it polls the end
    // of the write and then the reply, as the state machine does with the two steps apart.
    bool enviarYLeerServer(QByteArray& peticion, QByteArray& acumulado, bool primerPaquete);

private:
    void logHex(const QByteArray& prefijo, const QByteArray& datos);
    bool sendTransactionToProx(const QByteArray& trama);
    bool leerProx(QByteArray& acumulado, quint16 milisegundos, quint8 comandoEsperado);
    bool enviarServer(QByteArray& peticion, bool primerPaquete);
    bool leerServer(QByteArray& acumulado);
    void conectarServer(const QString& host, quint16 puerto, bool webService);
    void verificarInternet();

    // TransactionReader.cpp: the reader's status, its reset, its two preparations
    // and the reader operations.
public:
    // Updater thread: the reader of the last status answer, and whether it
    // runs its boot loader alone.
    bool lectorConectado(FirmwareTarget& lector) override;
    bool lectorSinAplicacion() override;

private:
    // How long a status query waits for the reader's answer.
    static constexpr quint16 kRespuestaEstadoMs = 200;
    bool consultarEstadoProx();
    void enviarResetProx(quint8 bootLoader);
    bool abrirYConsultarProx();
    // How a preparation judges the reader's status: ready, in the other mode (restarted into the wanted
    // one, `bootLoader`, and tried once more with a retry), or failed with its code set.
    enum class Preparacion
    {
        Lista,
        OtroModo,
        Falla,
    };
    bool prepararEnModo(bool reintentar, quint8 bootLoader, const std::function<Preparacion()>& juzgar);
    // Into the application, for a card operation.
    bool prepararProx(bool reintentar);
    // Into the boot loader, for a firmware update. With a target, a reader that is not it is left
    // untouched and `otroLector` set.
    bool prepararProxFirmware(bool reintentar, const FirmwareTarget* destino = nullptr, bool* otroLector = nullptr);
    // Whether the reader of the last status answer is another one than the target; the error line says which.
    bool esOtroLector(const FirmwareTarget& destino);
    void operacionVerificarProx();
    void operacionResetProx();

    // TransactionLock.cpp: the lock the updater thread takes between operations,
    // and the hold of the engine from the acceptance of a new installer to the
    // exit that starts it.
public:
    // Updater thread. The lock is not taken once the updates were stopped
    // (false then); a firmware update also marks the engine as flashing.
    bool esperarYBloquear(bool paraFirmware = false);
    void anunciarInstalador(const QString& installerPath) override;
    bool isBloqueado();
    // Locked for a firmware update, from the taking of the lock to its release.
    bool isActualizandoFirmware();
    // GUI thread, when the window goes.
    void detenerActualizaciones() override;

    // GUI thread, from the holder's acceptance of a new installer until the
    // program ends with it started: from the reservation on nothing new starts
    // (no card operation, no reader check, no firmware update, the queued
    // operation dropped); what runs goes on. The lock is then taken only once
    // nothing runs, and given back, with the reservation, when the installer
    // could not be started.
    enum class Ocupacion
    {
        Libre,     // nothing ran: the lock is now the installer's
        Operacion, // a run of the worker thread (or the installer announcement)
        Firmware,  // a firmware update holds the reader
    };
    void reservarParaInstalador();
    Ocupacion bloquearParaInstalador();
    void liberarParaInstalador();

    // TransactionFirmware.cpp: the reader firmware update (updater thread).
public:
    bool actualizarFirmware(const QByteArray& imagen, quint32 version, const FirmwareTarget* destino = nullptr,
                            FirmwareEnd* fin = nullptr) override;

private:
    void esperarPantallaPrincipal();
    int reiniciarEnBootLoader(const FirmwareTarget* destino, bool& otroLector);
    int escribirImagen(const QByteArray& imagen, int intentos);
    // What the reader reports after its last firmware chunk.
    enum class VersionTrasFirmware
    {
        Escrita,      // the version written
        Otra,         // another one: the image did not take
        SinRespuesta, // no answer within the bound
    };
    VersionTrasFirmware versionInformada(quint32 version);
    // One status query after the last chunk: 0 the one at once, 1 to kConsultasTrasFirmware those
    // after the restart's wait (from 2 on the port is opened first). True when the reader answered.
    bool consultarVersionTrasFirmware(quint32& informada, int consulta = 0);
    // After the last chunk: a status query at once; unless it reports the written version, the wait a
    // restart gets, then up to five status queries half a second apart, each try as long as the time a
    // status query waits for its answer.
    static constexpr unsigned long kEsperaReinicioMs = 1500;
    static constexpr int kConsultasTrasFirmware = 5;
    static constexpr unsigned long kPausaConsultaTrasFirmwareMs = 500;
    bool crearTramaFirmware(QByteArray& trama, const QByteArray& imagen, quint8 secuencia, quint32 offset,
                            bool primera);
    bool enviarTramaFirmware(const QByteArray& trama);

    // Fields.
private:
    // Set by the constructor and never changed; `prox` comes before `mainMenu`,
    // the order of the constructor's initializers. The reader behind `prox` is
    // used by one thread at a time: the worker during a run, the updater thread
    // while it holds the lock, the GUI thread's probe only when neither does.
    ProxR0* prox;
    MainWindowServices* mainMenu;
    UpdaterThreadServices* updater = nullptr;

    // Under `datosMutex`: the results, the card identifiers, the kept server
    // message and the reader's status record.
    mutable std::mutex datosMutex;
    QByteArray mensajeErrorServidor;
    qint32 saldoConsulta = 0;
    QByteArray numeroLogico;
    SaldosCarga saldosCarga;
    QByteArray mensajeResultado;
    FirmwareInfo firmwareInfo;
    Uid uidActual;
    Uid ultimoUid;

    // Under `mutex`: the one-slot queue, the lock flag and what goes with it
    // (held by a firmware update, updates stopped for good, the installer's
    // start keeping new work off the engine); `detencion` is signalled, with
    // `mutex`, when the stop or the reservation changes.
    std::mutex mutex;
    TipoOperacion operacionEnCola = 0;
    bool bloqueado = false;
    bool flasheando = false;
    bool detenido = false;
    bool reservado = false;
    std::condition_variable detencion;

    // Atomics shared between the threads. The run state, the operation, the
    // cancel and exit flags are written under `mutex` where they go with the
    // queue or the lock, and read without it.
    std::atomic<quint16> codigoError{0};
    std::atomic<quint32> codigoErrorExpandido{0};
    std::atomic<quint16> codigoErrorServidor{0};
    std::atomic<quint32> codigoErrorExpandidoServidor{0};
    std::atomic<qint32> estadoEjecucion{0};
    std::atomic<TipoOperacion> operacion{0};
    std::atomic<bool> cancelada{false};
    std::atomic<bool> salir{false};
    std::atomic<bool> estadoProxLeido{false};
    std::atomic<quint8> idSistemaAprendido{0};
    std::atomic<quint8> tipoTerminalAprendido{1};
    std::atomic<quint8> segundosEsperaTarjeta{3};
    std::atomic<bool> sinTarjetaNueva{false};
    std::atomic<bool> deteccionFinalizada{false};
    std::atomic<bool> errorInformadoPorProx{false};
    std::atomic<qint8> presupuestoFirmware{5};
    std::atomic<bool> proxRetirado{false};
    std::atomic<bool> actualizacionFirmware{false};
    std::atomic<bool> tarjetaValida{true};
    std::atomic<quint32> inicioOperacion{0};
    std::atomic<quint32> retirosProx{0};

    // The GUI thread alone: the starters' choice of operation to repeat and of
    // the cancel's limit (atomic, though it need not be); the presence test's
    // note that the reader's departure was counted and it is not back yet.
    std::atomic<bool> ultimaFueConsulta{false};
    bool retiroContado = false;

    // The worker thread alone (the three atomics among them need not be).
    std::atomic<quint32> estate{EstateConectarServer};
    std::atomic<quint32> tiempoActividad{0};
    std::atomic<bool> resetEfectuado{false};
    bool logEnvioPendiente = false;
    bool conexionIniciada = false;
};
