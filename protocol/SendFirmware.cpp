/*
 * Maps one chunk to a little-endian 8-byte header followed by raw data, whose size comes from the
 * payload's length, not from the header's field.
 */
#include "protocol/SendFirmware.h"

#include "protocol/WireBytes.h"

using namespace WireBytes;

quint32 SendFirmware::getLen() const
{
    return LenHeader + quint32(datos.size());
}

bool SendFirmware::fromBuffer(const quint8* bytes, quint16 len)
{
    if (len < LenHeader)
        return false;
    header.secuencia = bytes[0];
    header.offset = readLe32(bytes + 1);
    header.fin = bytes[5];
    header.lenDatos = readLe16(bytes + 6);
    // Takes everything after the header, so no bytes are left over as Encripted data; a len of
    // exactly 8 gives empty data.
    datos = QByteArray(reinterpret_cast<const char*>(bytes + LenHeader), int(len - LenHeader));
    return true;
}

bool SendFirmware::toByteArray(QByteArray& out) const
{
    appendByte(out, header.secuencia);
    appendLe32(out, header.offset);
    appendByte(out, header.fin);
    appendLe16(out, header.lenDatos);
    out.append(datos);
    return true;
}

void SendFirmware::setSendFirmware(SendFirmwareHeader valor, const QByteArray& data)
{
    header = valor;
    datos = data;
}

void SendFirmware::getSendFirmware(SendFirmwareHeader& salida, QByteArray& data) const
{
    salida = header;
    data = datos;
}
