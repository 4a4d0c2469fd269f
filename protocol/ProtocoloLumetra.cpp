#include "protocol/ProtocoloLumetra.h"

#include "foundation/Log.h"
#include "protocol/DatosCommandosLumetra.h"
#include "protocol/FirmwareProx.h"
#include "protocol/FrameDump.h"
#include "protocol/ProtocolLog.h"
#include "protocol/ResetProx.h"
#include "protocol/SendFirmware.h"
#include "protocol/StartDetectCard.h"
#include "protocol/StartFirmware.h"
#include "protocol/TypedPayload.h"
#include "protocol/WireBytes.h"

namespace {

const char *const NoEnRespuesta = "Estos datos no son validos en modo respuesta";
const char *const NoEnRequerimiento = "Estos datos no son validos en modo requerimiento";

} // namespace

ProtocoloLumetra::ProtocoloLumetra(quint32 modo) : ProtocoloOrvan(modo)
{
    setComando(ComandoLumetra::NoSeteado);
}

ProtocoloLumetra::~ProtocoloLumetra() = default;

void ProtocoloLumetra::logMal(const QByteArray &texto)
{
    protocolLog("Error ProtocoloLumetra **** " + texto, 0);
}

bool ProtocoloLumetra::soloRequerimiento(const char *texto) const
{
    if (!esRespuesta())
        return true;
    logMal(texto);
    return false;
}

bool ProtocoloLumetra::soloRespuesta(const char *texto) const
{
    if (esRespuesta())
        return true;
    logMal(texto);
    return false;
}

void ProtocoloLumetra::asegurarComando(quint8 comando)
{
    if (getComando() != comando)
        setComando(comando);
}

bool ProtocoloLumetra::tieneMensaje() const
{
    return false;
}

QByteArray ProtocoloLumetra::getMensaje() const
{
    return QByteArray();
}

void ProtocoloLumetra::setMensaje(const QByteArray &mensaje)
{
    if (!mensaje.isEmpty())
        logMal("LLEGO PARA SETEAR UN MENSAJE: " + mensaje);
}

quint32 ProtocoloLumetra::getLenDatos() const
{
    return calcularLenDatos();
}

quint32 ProtocoloLumetra::calcularLenDatos() const
{
    return TypedPayload::len(datos.get(), encriptedData);
}

bool ProtocoloLumetra::escribirDatos(quint8 *destino, quint16 len)
{
    return datos && TypedPayload::escribir(*datos, encriptedData, destino, len);
}

bool ProtocoloLumetra::leerDatos(const quint8 *origen, quint16 len)
{
    crearDatos();
    if (!datos)
        return false;
    if (!TypedPayload::leer(*datos, origen, len, encriptedData)) {
        logMal("NO pudo crear el buffer");
        return false;
    }
    return true;
}

void ProtocoloLumetra::liberarHeader()
{
}

void ProtocoloLumetra::borrarDatos()
{
    datos.reset();
}

void ProtocoloLumetra::crearDatos()
{
    datos.reset();
    switch (getComando()) {
    case ComandoLumetra::Datos:
        datos.reset(new DatosCommandosLumetra);
        break;
    case ComandoLumetra::DeteccionTarjeta:
        datos.reset(new StartDetectCard(modo));
        break;
    case ComandoLumetra::Estado:
        datos.reset(new FirmwareProx(modo));
        break;
    case ComandoLumetra::Reset:
        datos.reset(new ResetProx);
        break;
    case ComandoLumetra::InicioFirmware:
        datos.reset(new StartFirmware);
        break;
    case ComandoLumetra::EnvioFirmware:
        datos.reset(new SendFirmware);
        break;
    default:
        break;
    }
}

bool ProtocoloLumetra::setDatosCommandos(const Uid &uid)
{
    asegurarComando(ComandoLumetra::Datos);
    if (!datos)
        return false;
    datos->setUid(uid);
    return true;
}

bool ProtocoloLumetra::getDatosCommandos(Uid &uid) const
{
    if (getComando() != ComandoLumetra::Datos || !datos)
        return false;
    datos->getUid(uid);
    return true;
}

bool ProtocoloLumetra::setEncriptedData(const QByteArray &valor)
{
    encriptedData = valor;
    return true;
}

bool ProtocoloLumetra::getEncriptedData(QByteArray &valor) const
{
    valor = encriptedData;
    return true;
}

bool ProtocoloLumetra::setDeteccionTimeout(quint8 segundos)
{
    if (!soloRequerimiento("En modo respuesta este dato no es valido"))
        return false;
    asegurarComando(ComandoLumetra::DeteccionTarjeta);
    if (!datos)
        return false;
    datos->setDeteccionTimeout(segundos);
    return true;
}

bool ProtocoloLumetra::getDeteccionTimeout(quint8 &segundos) const
{
    if (!soloRequerimiento(NoEnRespuesta))
        return false;
    if (getComando() != ComandoLumetra::DeteccionTarjeta) {
        logMal("El comando asociado: " + QByteArray::number(getComando()) + " no tiene estoas datos asociados");
        return false;
    }
    if (!datos)
        return false;
    datos->getDeteccionTimeout(segundos);
    return true;
}

bool ProtocoloLumetra::getDeteccionTimeout(quint8 *segundos) const
{
    return segundos && getDeteccionTimeout(*segundos);
}

bool ProtocoloLumetra::setUidDetectado(const Uid &uid)
{
    if (!soloRespuesta(NoEnRequerimiento))
        return false;
    asegurarComando(ComandoLumetra::DeteccionTarjeta);
    if (!datos)
        return false;
    datos->setUidDetectado(uid);
    return true;
}

bool ProtocoloLumetra::getUidDetectado(Uid &uid) const
{
    if (!soloRespuesta(NoEnRequerimiento))
        return false;
    if (getComando() != ComandoLumetra::DeteccionTarjeta) {
        logMal("El comando: " + QByteArray::number(getComando()) + " no tiene estos datos");
        return false;
    }
    if (!datos)
        return false;
    datos->getUidDetectado(uid);
    return true;
}

bool ProtocoloLumetra::getUidDetectado(Uid *uid) const
{
    return uid && getUidDetectado(*uid);
}

bool ProtocoloLumetra::getFirmwareProx(FirmwareInfo &info) const
{
    if (!soloRespuesta(NoEnRequerimiento))
        return false;
    if (getComando() != ComandoLumetra::Estado) {
        logMal("El comando asociado: " + QByteArray::number(getComando()) + " no tiene estoas datos.");
        return false;
    }
    if (!datos)
        return false;
    datos->getFirmwareInfo(info);
    return true;
}

bool ProtocoloLumetra::setResetProx(quint8 bootLoader)
{
    if (!soloRequerimiento(NoEnRespuesta))
        return false;
    asegurarComando(ComandoLumetra::Reset);
    if (!datos)
        return false;
    datos->setReset(bootLoader);
    return true;
}

bool ProtocoloLumetra::getResetProx(quint8 &bootLoader) const
{
    if (!soloRequerimiento(NoEnRespuesta))
        return false;
    if (getComando() != ComandoLumetra::Reset || !datos)
        return false;
    datos->getReset(bootLoader);
    return true;
}

bool ProtocoloLumetra::setStartFirmware(quint32 lenFirmware, quint32 lenFirmwareDescomprimido)
{
    if (!soloRequerimiento(NoEnRespuesta))
        return false;
    asegurarComando(ComandoLumetra::InicioFirmware);
    if (!datos)
        return false;
    datos->setStartFirmware(lenFirmware, lenFirmwareDescomprimido);
    return true;
}

bool ProtocoloLumetra::getStartFirmware(DatosStartFirmware &valor) const
{
    if (!soloRequerimiento(NoEnRespuesta))
        return false;
    if (getComando() != ComandoLumetra::InicioFirmware || !datos)
        return false;
    datos->getStartFirmware(valor);
    return true;
}

bool ProtocoloLumetra::setSendFirmware(SendFirmwareHeader header, const QByteArray &data)
{
    if (!soloRequerimiento(NoEnRespuesta))
        return false;
    asegurarComando(ComandoLumetra::EnvioFirmware);
    if (!datos)
        return false;
    datos->setSendFirmware(header, data);
    return true;
}

bool ProtocoloLumetra::getSendFirmware(SendFirmwareHeader &header, QByteArray &data) const
{
    if (!soloRequerimiento(NoEnRespuesta))
        return false;
    if (getComando() != ComandoLumetra::EnvioFirmware || !datos)
        return false;
    datos->getSendFirmware(header, data);
    return true;
}

void ProtocoloLumetra::decodeEstado(quint8 estado, quint8 &enBootLoader, quint8 &aplicacionValida)
{
    switch (estado) {
    case 0:
        enBootLoader = 0;
        aplicacionValida = 1;
        break;
    case 1:
        enBootLoader = 1;
        aplicacionValida = 1;
        break;
    case 3:
        enBootLoader = 1;
        aplicacionValida = 0;
        break;
    default:
        // Not decoded: the caller's values stay.
        break;
    }
}

std::ostream &operator<<(std::ostream &stream, const ProtocoloLumetra &protocolo)
{
    using WireBytes::hexWithBlanks;

    stream << static_cast<const ProtocoloOrvan &>(protocolo);

    const QByteArray t = Log::stamp();
    auto linea = [&](const QByteArray &texto) { FrameDump::line(stream, texto); };
    auto texto = [&](const char *etiqueta, const QByteArray &valor) { linea(t + etiqueta + valor); };
    auto numero = [&](const char *etiqueta, quint64 valor) { linea(t + etiqueta + QByteArray::number(valor)); };

    quint8 idSistema = 0;
    quint8 comando = 0;
    quint8 tipoTerminal = 0;
    quint32 idTerminal = 0;
    protocolo.getHeader(idSistema, comando, tipoTerminal, idTerminal);
    const bool respuesta = protocolo.getModo() == ProtocoloOrvan::ModoRespuesta;

    quint16 codigo = 0;
    if (respuesta && protocolo.getCodigoRespuesta(codigo) && codigo != 0) {
        if (protocolo.getCodigoErrorExpandido() != 0)
            linea("Codigo de error expandido: " + QByteArray::number(protocolo.getCodigoErrorExpandido()));
        return stream;
    }

    switch (comando) {
    case ComandoLumetra::NoSeteado:
        linea("Comando no seteado");
        break;
    case ComandoLumetra::Datos: {
        Uid uid;
        if (protocolo.getDatosCommandos(uid))
            texto(" Uid: ", hexWithBlanks(uid.bytes, Uid::Len));
        break;
    }
    case ComandoLumetra::DeteccionTarjeta:
        if (!respuesta) {
            quint8 segundos = 0;
            if (protocolo.getDeteccionTimeout(segundos))
                numero(" Deteccion timeout: ", segundos);
        } else {
            Uid uid;
            if (protocolo.getUidDetectado(uid))
                texto(" Uid: ", hexWithBlanks(uid.bytes, Uid::Len));
        }
        break;
    case ComandoLumetra::Estado:
        if (!respuesta) {
            texto(" Ping, sin datos adicionales.", QByteArray());
        } else {
            FirmwareInfo info;
            if (protocolo.getFirmwareProx(info)) {
                texto(" Prox Firmware Version:", QByteArray::number(info.proxFirmwareVersion[0]) + ' '
                                                    + QByteArray::number(info.proxFirmwareVersion[1]) + ' '
                                                    + QByteArray::number(info.proxFirmwareVersion[2]));
                numero(" Id Terminal: ", info.idTerminal);
                texto(" Version Hardware:", QByteArray::number(info.versionHardware[0]) + '.'
                                                + QByteArray::number(info.versionHardware[1]));
            }
        }
        break;
    case ComandoLumetra::Reset:
        if (!respuesta) {
            quint8 bootLoader = 0;
            if (protocolo.getResetProx(bootLoader))
                texto(bootLoader != 0 ? " Resetear en modo BootLoader:" : " Resetear en modo Applicacion:",
                      QByteArray());
        }
        break;
    case ComandoLumetra::InicioFirmware:
        if (!respuesta) {
            DatosStartFirmware lens;
            if (protocolo.getStartFirmware(lens)) {
                numero(" Len firmware:", lens.lenFirmware);
                numero(" Len firmware Descomprimido: ", lens.lenFirmwareDescomprimido);
            }
        } else {
            texto(" sin datos adicionales.", QByteArray());
        }
        break;
    case ComandoLumetra::EnvioFirmware:
        if (!respuesta) {
            SendFirmwareHeader header;
            QByteArray data;
            if (protocolo.getSendFirmware(header, data)) {
                numero(" Secuencia:", header.secuencia);
                numero(" Offset:", header.offset);
                numero(" Fin: ", header.fin);
                numero(" Len Datos: ", header.lenDatos);
                texto(" Datos: ", hexWithBlanks(data));
            }
        } else {
            texto(" sin datos adicionales.", QByteArray());
        }
        break;
    default:
        break;
    }

    if (!protocolo.encriptedData.isEmpty())
        texto(" Encripted data: ", hexWithBlanks(protocolo.encriptedData));
    return stream;
}
