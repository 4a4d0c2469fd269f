// Transaction: construction, and the state and results the window reads.

#include "engine/Transaction.h"

#include "engine/EngineClock.h"
#include "engine/ProxR0.h"
#include "engine/TransactionInternal.h"
#include "foundation/Config.h"
#include "protocol/ProtocoloLumetra.h"

#include <QDir>

using namespace TransactionLog;

// The updater is created last, once the port exists and the results are reset, because the factory
// is handed this engine and may use it. Without a factory `updater` stays null, so its uses here
// test it first.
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
    // Blocks until `run` has returned; for a thread that was never started it returns at once.
    // Both flags are raised before it so that the worker has a reason to leave its loops.
    wait();
    // Detached before the port is deleted, since the updater thread can reach `prox` through this
    // engine.
    if (updater) {
        updater->detachEngine();
    }
    delete prox;
}

// ---------------------------------------------------------------------------
// State and results

bool Transaction::isLibre()
{
    // `flasheando` is guarded by this mutex; holding it also lets the run state and the flag be
    // judged together.
    std::unique_lock<std::mutex> lock(mutex);
    const qint32 estado = estadoEjecucion.load();
    // State 0 is the initial one and 2 the one in which the result getters report success, so both
    // count as free.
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

// The engine's own code decides whether there is a failure; the back-end's code then replaces it
// if there is one. With 1007 here and 51 from the server the result is 51; with 0 here it is 0,
// even if a server code is still stored.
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

// For another operation the arguments stay untouched. For a balance query they are filled even
// when the result is false, so the caller must test the result before using them.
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
    // Code 0 alone is not enough: it is also the value right after a reset, before the run has
    // finished.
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
        // Taken from `ultimoUid`, which a reset of the results leaves alone, unlike `uidActual`.
        uid = ultimoUid;
    }
    return codigoError.load() == 0 && estadoEjecucion.load() == 2;
}

bool Transaction::getEstadoProx(QString& texto1, QString& texto2, quint8& enBootLoader, quint8& aplicacionValida) const
{
    texto1.clear();
    texto2.clear();
    // These defaults stand until a status answer of the reader has been read.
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

bool Transaction::falla(quint16 codigo, const QByteArray& linea)
{
    codigoError = codigo;
    error(linea);
    return false;
}

bool Transaction::isDescargandoActualizacion()
{
    if (!updater || !updater->isAppUpdateDownloading()) {
        return false;
    }
    const QDir temp(Config::instance()->getTempPath());
    // The updater's flag alone does not count: the temporary folder must also hold an entry,
    // hidden and system ones included. A missing folder lists as empty and gives false.
    return !temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

FirmwareInfo Transaction::getFirmwareInfo() const
{
    std::unique_lock<std::mutex> datos(datosMutex);
    return firmwareInfo;
}

// Takes `datosMutex`, which is not recursive: calling this with that mutex already held would
// deadlock.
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

// True for success and for failures that lie with the reader, the card or the user, which another
// endpoint could not change. Connection failures such as 1002 and codes passed on by the back-end
// fall to the default.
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
    // The operator promotes the byte to int, so the cast is needed: 0x0F becomes 0xFFFFFFF0 and is
    // cut back to 0xF0.
    return static_cast<quint8>(~valor);
}

// Leaves the server's codes and message, the last card's identifier and the reader's status record
// as they were. It locks `datosMutex` itself, so the caller must not hold it.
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
    // Engine time in whole seconds, so the time-outs measured from it follow the clock's scale.
    tiempoActividad = EngineClock::now();
}

void Transaction::conexionStablished()
{
    trace("Conexion establecida");
}
