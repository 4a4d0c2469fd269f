// Transaction: the reader firmware update (updater thread).

#include "engine/Transaction.h"

#include "engine/EngineClock.h"
#include "engine/ProxR0.h"
#include "engine/TransactionInternal.h"
#include "protocol/ProtocoloLumetra.h"

#include <QElapsedTimer>

#include <chrono>

using namespace TransactionLog;

namespace
{
quint32 versionEmpaquetada(const FirmwareInfo& info)
{
    return (quint32(info.proxFirmwareVersion[0]) << 16) | (quint32(info.proxFirmwareVersion[1]) << 8) |
           info.proxFirmwareVersion[2];
}
} // namespace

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

    esperarPantallaPrincipal();

    trace("Esperando ultima operacion");
    if (!esperarYBloquear(true)) {
        trace("Actualizacion de firmware suspendida: la aplicacion se cierra");
        como = FirmwareEnd::Stopped;
        return false;
    }

    // The reader's last status answer, read with the engine locked, already tells when the connected
    // reader is not the update's: then the holder is not shown the firmware page and nothing is sent.
    FirmwareTarget conocido;
    if (destino && lectorConectado(conocido)) {
        if (esOtroLector(*destino)) {
            como = FirmwareEnd::WrongReader;
            std::unique_lock<std::mutex> lock(mutex);
            bloqueado = false;
            flasheando = false;
            return false;
        }
    }

    mainMenu->updatingProgress(0, true, false, false);
    actualizacionFirmware = true;

    bool otroLector = false;
    int intentos = reiniciarEnBootLoader(destino, otroLector);
    if (!otroLector) {
        intentos = escribirImagen(imagen, intentos);
    }

    bool resultado = true;
    if (otroLector) {
        como = FirmwareEnd::WrongReader;
        resultado = false;
    } else if (intentos == 0) {
        error("Actualizando firmware se agotaron los reintentos");
        resultado = false;
    } else if (destino && versionInformada(version) == VersionTrasFirmware::Otra) {
        como = FirmwareEnd::NotTaken;
        resultado = false;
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

// Until the window rests idle on its main page, or the updates are stopped.
// A reader that has nothing but its boot loader is not asked to be ready.
void Transaction::esperarPantallaPrincipal()
{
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
}

// Up to five tries to bring the reader into its boot loader; the tries left,
// none when the reader is another one than the update's.
int Transaction::reiniciarEnBootLoader(const FirmwareTarget* destino, bool& otroLector)
{
    trace("Comienza reseteo");
    int intentos = 5;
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
    return intentos;
}

// The start frame, then the image in 128-byte chunks; each frame is tried up
// to five times. The tries left: none when a frame never went through.
int Transaction::escribirImagen(const QByteArray& imagen, int intentos)
{
    trace("Comienza transaccion");
    const quint32 tamano = static_cast<quint32>(imagen.size());
    quint32 offset = 0;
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
    return intentos;
}

// Once its last chunk is in, a reader restarts into its new firmware. It is asked at once: one that
// answers with the written version is judged by that. One that does not answer, or still answers with
// its old version (it has not restarted yet), is given the time a restart gets, then a few status
// queries; before each further one the port is opened again, since the reader may have left the bus
// and come back meanwhile. Only a reader that answers with another version once that time has passed
// did not take the image; one that does not answer at all leaves the flash as every frame was accepted.
Transaction::VersionTrasFirmware Transaction::versionInformada(quint32 version)
{
    quint32 informada = 0;
    if (consultarVersionTrasFirmware(informada)) {
        if (informada == version) {
            return VersionTrasFirmware::Escrita;
        }
        trace("El lector informa la version " + num(informada) + " al terminar el firmware; se espera su reinicio");
    } else {
        trace("Sin respuesta de estado al terminar el firmware; se espera su reinicio");
    }
    // The reader's own time, as after a restart request, not the engine's.
    QThread::msleep(kEsperaReinicioMs);
    for (int consulta = 1; consulta <= kConsultasTrasFirmware; ++consulta) {
        if (consulta > 1) {
            prox->cerrar();
            QThread::msleep(kPausaConsultaTrasFirmwareMs);
        }
        if (!consultarVersionTrasFirmware(informada, consulta)) {
            continue;
        }
        if (informada != version) {
            error("El lector no informa la version de firmware escrita. Escrita: " + num(version) +
                  " Informada: " + num(informada));
            return VersionTrasFirmware::Otra;
        }
        return VersionTrasFirmware::Escrita;
    }
    warning("El lector no respondio su estado tras el firmware; se toma como escrito. Version: " + num(version));
    return VersionTrasFirmware::SinRespuesta;
}

// One status query after the image: with `consulta` above 1 the port is opened first. A try that ends
// without an answer lasts as long as an unanswered query, whether the port did not open or the frame
// did not go out, so that a reader off the bus gets the whole bound as a silent one does.
bool Transaction::consultarVersionTrasFirmware(quint32& informada, int consulta)
{
    QElapsedTimer reloj;
    reloj.start();
    bool respondio = false;
    if (consulta > 1 && !prox->abrir()) {
        trace("Lector ausente tras el firmware, consulta " + num(consulta) + " de " + num(kConsultasTrasFirmware));
    } else if (!consultarEstadoProx()) {
        if (consulta > 0) {
            trace("Sin respuesta de estado tras el firmware, consulta " + num(consulta) + " de " +
                  num(kConsultasTrasFirmware));
        }
    } else {
        respondio = true;
        informada = versionEmpaquetada(getFirmwareInfo());
    }
    if (!respondio && consulta > 0) {
        const qint64 resto = qint64(kRespuestaEstadoMs) - reloj.elapsed();
        if (resto > 0) {
            QThread::msleep(static_cast<unsigned long>(resto));
        }
    }
    return respondio;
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
        const quint32 descomprimido =
            quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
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
