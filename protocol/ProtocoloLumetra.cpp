/*
 * Gives the reader's messages typed setters and getters over one payload object that belongs to
 * the current command. A setter checks the mode and then has ponerDatos apply a lambda to the
 * payload; a getter checks mode and command before tomarDatos reads it. The checks are joined with
 * &&, so the first refusal ends the call with false. The accessors of command 2 have no mode check
 * because both directions use it. The dump reads through the same getters and is bound by the same
 * checks.
 */
#include "protocol/ProtocoloLumetra.h"

#include "protocol/DatosCommandosLumetra.h"
#include "protocol/FirmwareProx.h"
#include "protocol/ResetProx.h"
#include "protocol/SendFirmware.h"
#include "protocol/StartDetectCard.h"
#include "protocol/StartFirmware.h"
#include "protocol/WireBytes.h"

namespace
{

const char* const NoEnRespuesta = "Estos datos no son validos en modo respuesta";
const char* const NoEnRequerimiento = "Estos datos no son validos en modo requerimiento";

using Datos = LumetraDatosInterface;

} // namespace

ProtocoloLumetra::ProtocoloLumetra(quint32 modo)
    : ProtocoloTipado(modo)
{
    setComando(ComandoLumetra::NoSeteado);
}

// The answer also steers how error responses are built and parsed: the frame is 16 bytes (12 of
// header, 4 of CRC), or 20 with the expanded code, and on receipt that code is read when longitud
// is exactly 4.
bool ProtocoloLumetra::tieneMensaje() const
{
    return false;
}

QByteArray ProtocoloLumetra::getMensaje() const
{
    return QByteArray();
}

void ProtocoloLumetra::setMensaje(const QByteArray& mensaje)
{
    if (!mensaje.isEmpty())
        logMal("LLEGO PARA SETEAR UN MENSAJE: " + mensaje);
}

// The choice among these classes depends on the command in the header, so the header must exist
// and hold its command first. setComando therefore calls this again after storing a new command. A
// new command with a payload needs its class in this list.
void ProtocoloLumetra::crearDatos()
{
    crearDatosDe<DatosCommandosLumetra, StartDetectCard, FirmwareProx, ResetProx, StartFirmware, SendFirmware>();
}

bool ProtocoloLumetra::setDatosCommandos(const Uid& uid)
{
    return ponerDatos(ComandoLumetra::Datos, [&](Datos& d) { d.setUid(uid); });
}

bool ProtocoloLumetra::getDatosCommandos(Uid& uid) const
{
    return tomarDatos(ComandoLumetra::Datos, [&](const Datos& d) { d.getUid(uid); });
}

// The mode check stands first so that a refused call never reaches ponerDatos, which would switch
// the object to command 4 and lose the payload it holds.
bool ProtocoloLumetra::setDeteccionTimeout(quint8 segundos)
{
    return soloRequerimiento("En modo respuesta este dato no es valido") &&
           ponerDatos(ComandoLumetra::DeteccionTarjeta, [&](Datos& d) { d.setDeteccionTimeout(segundos); });
}

// The command is checked on its own here, with wording for this field, and tomarDatos is then
// called in the form that takes no command.
bool ProtocoloLumetra::getDeteccionTimeout(quint8& segundos) const
{
    return soloRequerimiento(NoEnRespuesta) &&
           comandoAdmitido(ComandoLumetra::DeteccionTarjeta,
                           "El comando asociado: ", " no tiene estoas datos asociados") &&
           tomarDatos([&](const Datos& d) { d.getDeteccionTimeout(segundos); });
}

// A null pointer gives false and is never dereferenced; otherwise the reference overload decides.
bool ProtocoloLumetra::getDeteccionTimeout(quint8* segundos) const
{
    return segundos && getDeteccionTimeout(*segundos);
}

// Command 4 carries different data in each direction: the request holds the timeout, the response
// the Uid of the card. Hence the opposite mode check from setDeteccionTimeout under the same
// command.
bool ProtocoloLumetra::setUidDetectado(const Uid& uid)
{
    return soloRespuesta(NoEnRequerimiento) &&
           ponerDatos(ComandoLumetra::DeteccionTarjeta, [&](Datos& d) { d.setUidDetectado(uid); });
}

bool ProtocoloLumetra::getUidDetectado(Uid& uid) const
{
    return soloRespuesta(NoEnRequerimiento) &&
           comandoAdmitido(ComandoLumetra::DeteccionTarjeta, "El comando: ", " no tiene estos datos") &&
           tomarDatos([&](const Datos& d) { d.getUidDetectado(uid); });
}

bool ProtocoloLumetra::getUidDetectado(Uid* uid) const
{
    return uid && getUidDetectado(*uid);
}

// The status record exists in the response alone; the request of command 5 is a bare ping, so
// asking a request for it is refused before the payload is touched.
bool ProtocoloLumetra::getFirmwareProx(FirmwareInfo& info) const
{
    return soloRespuesta(NoEnRequerimiento) &&
           comandoAdmitido(ComandoLumetra::Estado, "El comando asociado: ", " no tiene estoas datos.") &&
           tomarDatos([&](const Datos& d) { d.getFirmwareInfo(info); });
}

bool ProtocoloLumetra::setResetProx(quint8 bootLoader)
{
    return soloRequerimiento(NoEnRespuesta) &&
           ponerDatos(ComandoLumetra::Reset, [&](Datos& d) { d.setReset(bootLoader); });
}

bool ProtocoloLumetra::getResetProx(quint8& bootLoader) const
{
    return soloRequerimiento(NoEnRespuesta) &&
           tomarDatos(ComandoLumetra::Reset, [&](const Datos& d) { d.getReset(bootLoader); });
}

bool ProtocoloLumetra::setStartFirmware(quint32 lenFirmware, quint32 lenFirmwareDescomprimido)
{
    return soloRequerimiento(NoEnRespuesta) && ponerDatos(ComandoLumetra::InicioFirmware, [&](Datos& d) {
               d.setStartFirmware(lenFirmware, lenFirmwareDescomprimido);
           });
}

bool ProtocoloLumetra::getStartFirmware(DatosStartFirmware& valor) const
{
    return soloRequerimiento(NoEnRespuesta) &&
           tomarDatos(ComandoLumetra::InicioFirmware, [&](const Datos& d) { d.getStartFirmware(valor); });
}

// The caller fills the whole header, lenDatos included; it is not derived here from the size of
// data.
bool ProtocoloLumetra::setSendFirmware(SendFirmwareHeader header, const QByteArray& data)
{
    return soloRequerimiento(NoEnRespuesta) &&
           ponerDatos(ComandoLumetra::EnvioFirmware, [&](Datos& d) { d.setSendFirmware(header, data); });
}

bool ProtocoloLumetra::getSendFirmware(SendFirmwareHeader& header, QByteArray& data) const
{
    return soloRequerimiento(NoEnRespuesta) &&
           tomarDatos(ComandoLumetra::EnvioFirmware, [&](const Datos& d) { d.getSendFirmware(header, data); });
}

// The value is a code, not a pair of bits: 1 sets both flags, while 3 gives enBootLoader 1 and
// aplicacionValida 0. Since a value such as 2 writes neither output, callers must initialise both
// before the call.
void ProtocoloLumetra::decodeEstado(quint8 estado, quint8& enBootLoader, quint8& aplicacionValida)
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

// Each getter is called under the mode it accepts. A getter called in the other mode would log a
// misuse error, so printing a correct frame would itself add error lines to the log.
void ProtocoloLumetra::volcarCampos(const FrameDump::Lines& lineas, quint8 comando) const
{
    using WireBytes::hexWithBlanks;
    const bool respuesta = esRespuesta();

    switch (comando) {
    case ComandoLumetra::Datos: {
        Uid uid;
        if (getDatosCommandos(uid))
            lineas.text(" Uid: ", hexWithBlanks(uid.bytes, Uid::Len));
        break;
    }
    case ComandoLumetra::DeteccionTarjeta:
        if (!respuesta) {
            quint8 segundos = 0;
            if (getDeteccionTimeout(segundos))
                lineas.number(" Deteccion timeout: ", segundos);
        } else {
            Uid uid;
            if (getUidDetectado(uid))
                lineas.text(" Uid: ", hexWithBlanks(uid.bytes, Uid::Len));
        }
        break;
    case ComandoLumetra::Estado:
        if (!respuesta) {
            // The text call takes a label and a value; the empty array leaves the label alone on
            // the line.
            lineas.text(" Ping, sin datos adicionales.", QByteArray());
        } else {
            FirmwareInfo info;
            if (getFirmwareProx(info)) {
                // QByteArray::number turns each byte into decimal digits, so 1, 4, 2 prints as "1
                // 4 2". Appended directly, the bytes would come out as raw characters.
                lineas.text(" Prox Firmware Version:", QByteArray::number(info.proxFirmwareVersion[0]) + ' ' +
                                                           QByteArray::number(info.proxFirmwareVersion[1]) + ' ' +
                                                           QByteArray::number(info.proxFirmwareVersion[2]));
                lineas.number(" Id Terminal: ", info.idTerminal);
                lineas.text(" Version Hardware:", QByteArray::number(info.versionHardware[0]) + '.' +
                                                      QByteArray::number(info.versionHardware[1]));
            }
        }
        break;
    case ComandoLumetra::Reset:
        if (!respuesta) {
            quint8 bootLoader = 0;
            // Any nonzero value counts as a restart into the boot loader, not just 1.
            if (getResetProx(bootLoader))
                lineas.text(bootLoader != 0 ? " Resetear en modo BootLoader:" : " Resetear en modo Applicacion:",
                            QByteArray());
        }
        break;
    case ComandoLumetra::InicioFirmware:
        if (!respuesta) {
            DatosStartFirmware lens;
            if (getStartFirmware(lens)) {
                lineas.number(" Len firmware:", lens.lenFirmware);
                lineas.number(" Len firmware Descomprimido: ", lens.lenFirmwareDescomprimido);
            }
        } else {
            lineas.text(" sin datos adicionales.", QByteArray());
        }
        break;
    case ComandoLumetra::EnvioFirmware:
        if (!respuesta) {
            SendFirmwareHeader header;
            QByteArray data;
            if (getSendFirmware(header, data)) {
                lineas.number(" Secuencia:", header.secuencia);
                lineas.number(" Offset:", header.offset);
                lineas.number(" Fin: ", header.fin);
                lineas.number(" Len Datos: ", header.lenDatos);
                lineas.text(" Datos: ", hexWithBlanks(data));
            }
        } else {
            lineas.text(" sin datos adicionales.", QByteArray());
        }
        break;
    // Command 0 and commands without a case add no payload lines.
    default:
        break;
    }
}

// Passes volcar two callbacks, one for error responses and one for the payload fields. The second
// reaches the private volcarCampos, which the friend declaration allows.
std::ostream& operator<<(std::ostream& stream, const ProtocoloLumetra& protocolo)
{
    // An error response shows its expanded code, when it has one, without the time stamp.
    const auto error = [&](const FrameDump::Lines& lineas) {
        // Zero stands for no expanded code, the same convention crearPaquete uses when it decides
        // whether to send the four bytes.
        if (protocolo.getCodigoErrorExpandido() != 0)
            lineas.line("Codigo de error expandido: " + QByteArray::number(protocolo.getCodigoErrorExpandido()));
    };
    protocolo.volcar(stream, error,
                     [&](const FrameDump::Lines& lineas, quint8 comando) { protocolo.volcarCampos(lineas, comando); });
    return stream;
}
