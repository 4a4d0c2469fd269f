/*
 * Holds two 32-bit lengths as a fixed 8-byte little-endian payload; they are stored and returned
 * as given, without comparing one with the other.
 */
#include "protocol/StartFirmware.h"

#include "protocol/WireBytes.h"

using namespace WireBytes;

quint32 StartFirmware::getLen() const
{
    return 8;
}

bool StartFirmware::fromBuffer(const quint8* bytes, quint16 len)
{
    // Bytes past the eighth are ignored here; TypedPayload::leer hands them on as Encripted data.
    if (len < 8)
        return false;
    datos.lenFirmware = readLe32(bytes);
    datos.lenFirmwareDescomprimido = readLe32(bytes + 4);
    return true;
}

bool StartFirmware::toByteArray(QByteArray& out) const
{
    appendLe32(out, datos.lenFirmware);
    appendLe32(out, datos.lenFirmwareDescomprimido);
    return true;
}

void StartFirmware::setStartFirmware(quint32 lenFirmware, quint32 lenFirmwareDescomprimido)
{
    datos.lenFirmware = lenFirmware;
    datos.lenFirmwareDescomprimido = lenFirmwareDescomprimido;
}

void StartFirmware::getStartFirmware(DatosStartFirmware& salida) const
{
    salida = datos;
}
