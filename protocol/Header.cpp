#include "protocol/Header.h"

#include "protocol/WireBytes.h"

using namespace WireBytes;

Header::~Header() = default;

quint32 Header::getLen()
{
    return 3;
}

void Header::fromBuffer(Header &header, const quint8 *bytes, quint16 len)
{
    if (len < 3)
        return;
    header.idSistema = bytes[0];
    header.versionProtocol = bytes[1];
    header.commando = bytes[2];
}

void Header::toBuffer(quint8 *bytes, const Header &header, quint16 len)
{
    if (len < 3)
        return;
    bytes[0] = header.idSistema;
    bytes[1] = header.versionProtocol;
    bytes[2] = header.commando;
}

// The payload copy holds longitud bytes of the source; a copy made from a
// source whose copy is shorter keeps only what the source has.
static QByteArray copyPayload(const QByteArray &payload, quint16 longitud)
{
    if (payload.isEmpty())
        return QByteArray();
    return QByteArray(payload.constData(), qMin<int>(payload.size(), longitud));
}

HeaderRequerimiento::HeaderRequerimiento(const HeaderRequerimiento &other)
    : Header(other),
      tipoTerminal(other.tipoTerminal),
      idTerminal(other.idTerminal),
      longitud(other.longitud),
      payload(copyPayload(other.payload, other.longitud)),
      crc(other.crc)
{
}

HeaderRequerimiento &HeaderRequerimiento::operator=(const HeaderRequerimiento &other)
{
    Header::operator=(other);
    tipoTerminal = other.tipoTerminal;
    idTerminal = other.idTerminal;
    longitud = other.longitud;
    payload = copyPayload(other.payload, other.longitud);
    crc = other.crc;
    return *this;
}

HeaderRequerimiento::~HeaderRequerimiento() = default;

quint32 HeaderRequerimiento::getLen()
{
    return 10;
}

void HeaderRequerimiento::fromBuffer(HeaderRequerimiento &header, const quint8 *bytes, quint16 len)
{
    Header::fromBuffer(header, bytes, len);
    if (len < getLen())
        return;
    header.tipoTerminal = bytes[3];
    header.idTerminal = readBe32(bytes + 4);
    header.longitud = readBe16(bytes + 8);
}

void HeaderRequerimiento::toBuffer(quint8 *bytes, const HeaderRequerimiento &header, quint16 len)
{
    Header::toBuffer(bytes, header, len);
    if (len < getLen())
        return;
    bytes[3] = header.tipoTerminal;
    writeBe32(bytes + 4, header.idTerminal);
    writeBe16(bytes + 8, header.longitud);
}

HeaderRespuesta::HeaderRespuesta(const HeaderRespuesta &other)
    : Header(other),
      codigoRespuesta(other.codigoRespuesta),
      tipoTerminal(other.tipoTerminal),
      idTerminal(other.idTerminal),
      longitud(other.longitud),
      payload(copyPayload(other.payload, other.longitud)),
      crc(other.crc)
{
}

HeaderRespuesta &HeaderRespuesta::operator=(const HeaderRespuesta &other)
{
    Header::operator=(other);
    codigoRespuesta = other.codigoRespuesta;
    tipoTerminal = other.tipoTerminal;
    idTerminal = other.idTerminal;
    longitud = other.longitud;
    payload = copyPayload(other.payload, other.longitud);
    crc = other.crc;
    return *this;
}

HeaderRespuesta::~HeaderRespuesta() = default;

quint32 HeaderRespuesta::getLen()
{
    return 12;
}

void HeaderRespuesta::fromBuffer(HeaderRespuesta &header, const quint8 *bytes, quint16 len)
{
    Header::fromBuffer(header, bytes, len);
    if (len < getLen())
        return;
    header.codigoRespuesta = readBe16(bytes + 3);
    header.tipoTerminal = bytes[5];
    header.idTerminal = readBe32(bytes + 6);
    header.longitud = readBe16(bytes + 10);
}

void HeaderRespuesta::toBuffer(quint8 *bytes, const HeaderRespuesta &header, quint16 len)
{
    Header::toBuffer(bytes, header, len);
    if (len < getLen())
        return;
    writeBe16(bytes + 3, header.codigoRespuesta);
    bytes[5] = header.tipoTerminal;
    writeBe32(bytes + 6, header.idTerminal);
    writeBe16(bytes + 10, header.longitud);
}
