/*
 * Converts the reader's status record to and from ten bytes with fixed offsets. Writing and
 * getLen() depend on the mode: outside a response nothing is appended and the length is 0.
 */
#include "protocol/FirmwareProx.h"

#include "protocol/WireBytes.h"

using namespace WireBytes;

FirmwareProx::FirmwareProx(quint32 modo)
    : modo(modo)
{
}

quint32 FirmwareProx::getLen() const
{
    return esRespuesta() ? LenInfo : 0;
}

bool FirmwareProx::fromBuffer(const quint8* bytes, quint16 len)
{
    // A FirmwareInfo is read in either mode.
    if (len < LenInfo)
        return false;
    // Offsets: version at 0 to 2, big-endian terminal id at 3 to 6, hardware version at 7 and 8,
    // state at 9. toByteArray() must append in this same order.
    info.proxFirmwareVersion[0] = bytes[0];
    info.proxFirmwareVersion[1] = bytes[1];
    info.proxFirmwareVersion[2] = bytes[2];
    info.idTerminal = readBe32(bytes + 3);
    info.versionHardware[0] = bytes[7];
    info.versionHardware[1] = bytes[8];
    info.estado = bytes[9];
    return true;
}

bool FirmwareProx::toByteArray(QByteArray& out) const
{
    if (!esRespuesta())
        return true;
    appendBytes(out, info.proxFirmwareVersion, 3);
    appendBe32(out, info.idTerminal);
    appendBytes(out, info.versionHardware, 2);
    appendByte(out, info.estado);
    return true;
}

void FirmwareProx::setFirmwareInfo(FirmwareInfo valor)
{
    info = valor;
}

void FirmwareProx::getFirmwareInfo(FirmwareInfo& salida) const
{
    salida = info;
}
