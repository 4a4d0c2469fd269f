#pragma once

#include "protocol/Uid.h"

#include <QByteArray>
#include <QtGlobal>

// Commands of the reader message set (the header's Commando byte).
namespace ComandoLumetra
{
enum : quint8
{
    NoSeteado = 0,
    Datos = 2,
    DeteccionTarjeta = 4,
    Estado = 5,
    Reset = 6,
    InicioFirmware = 10,
    EnvioFirmware = 11,
};
} // namespace ComandoLumetra

// Records of the reader message set.

// The reader's status record, answered to the status query (command 5).
struct FirmwareInfo
{
    quint8 proxFirmwareVersion[3] = {};
    quint32 idTerminal = 0; // big-endian on the wire
    quint8 versionHardware[2] = {};
    quint8 estado = 0; // see ProtocoloLumetra::decodeEstado
};

// Header of one firmware chunk (command 11); the integers travel
// least significant byte first.
struct SendFirmwareHeader
{
    quint8 secuencia = 0;
    quint32 offset = 0;
    quint8 fin = 0; // 1 on the last chunk
    quint16 lenDatos = 0;
};

// The two lengths of a firmware start (command 10), little-endian on the wire.
struct DatosStartFirmware
{
    quint32 lenFirmware = 0;
    quint32 lenFirmwareDescomprimido = 0;
};

// Typed payload of one reader command, owned by the reader frame class, which
// reaches it only through this interface. A setter that a class does not
// define is ignored; a getter it does not define leaves its outputs untouched.
class LumetraDatosInterface
{
public:
    virtual quint32 getLen() const = 0;
    // False, with nothing changed, when fewer bytes are given than the class needs.
    virtual bool fromBuffer(const quint8* bytes, quint16 len) = 0;
    virtual bool toByteArray(QByteArray& out) const = 0;
    virtual void setDeteccionTimeout(quint8) {}
    virtual void getDeteccionTimeout(quint8&) const {}
    virtual void setUidDetectado(Uid) {}
    virtual void getUidDetectado(Uid&) const {}
    virtual void setFirmwareInfo(FirmwareInfo) {}
    virtual void getFirmwareInfo(FirmwareInfo&) const {}
    virtual void setUid(Uid) {}
    virtual void getUid(Uid&) const {}
    virtual void setReset(quint8) {}
    virtual void getReset(quint8&) const {}
    virtual void setStartFirmware(quint32, quint32) {}
    virtual void getStartFirmware(DatosStartFirmware&) const {}
    virtual void setSendFirmware(SendFirmwareHeader, const QByteArray&) {}
    virtual void getSendFirmware(SendFirmwareHeader&, QByteArray&) const {}
    virtual ~LumetraDatosInterface() = default;
};
