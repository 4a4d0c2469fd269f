/*
 * Reads and writes the fixed headers at the start of a frame. Both forms share the first three
 * bytes and a seven-byte terminal block; a response puts a two-byte result code between them,
 * which makes 12 bytes against 10. Each form's fromBuffer and toBuffer call the base version
 * first, then handle the rest if len covers the whole header. Payload and crc are not touched by
 * these calls, only by copying.
 */
#include "protocol/Header.h"

#include "protocol/WireBytes.h"

using namespace WireBytes;

Header::~Header() = default;

quint32 Header::getLen()
{
    return 3;
}

void Header::fromBuffer(Header& header, const quint8* bytes, quint16 len)
{
    // Too short a buffer is skipped silently and the header keeps its former values; the caller
    // gets no result to test.
    if (len < 3)
        return;
    header.idSistema = bytes[0];
    header.versionProtocol = bytes[1];
    header.commando = bytes[2];
}

void Header::toBuffer(quint8* bytes, const Header& header, quint16 len)
{
    if (len < 3)
        return;
    bytes[0] = header.idSistema;
    bytes[1] = header.versionProtocol;
    bytes[2] = header.commando;
}

// The payload copy holds longitud bytes of the source; a copy made from a
// source whose copy is shorter keeps only what the source has.
static QByteArray copyPayload(const QByteArray& payload, quint16 longitud)
{
    if (payload.isEmpty())
        return QByteArray();
    // The smaller count wins: 20 bytes with longitud 8 keep 8, while 5 bytes with longitud 8 keep
    // 5. Building from pointer and size makes a deep copy, not shared data.
    return QByteArray(payload.constData(), qMin<int>(payload.size(), longitud));
}

HeaderTerminal::HeaderTerminal(const HeaderTerminal& other)
    : Header(other)
    , tipoTerminal(other.tipoTerminal)
    , idTerminal(other.idTerminal)
    , longitud(other.longitud)
    , payload(copyPayload(other.payload, other.longitud))
    , crc(other.crc)
{
}

HeaderTerminal& HeaderTerminal::operator=(const HeaderTerminal& other)
{
    Header::operator=(other);
    tipoTerminal = other.tipoTerminal;
    idTerminal = other.idTerminal;
    // The declared length is copied as it stands, even when the payload copy ends up shorter.
    longitud = other.longitud;
    payload = copyPayload(other.payload, other.longitud);
    crc = other.crc;
    return *this;
}

HeaderTerminal::~HeaderTerminal() = default;

// Needs seven readable bytes and does not check for them; the callers compare len with their
// getLen() first.
void HeaderTerminal::leerTerminal(HeaderTerminal& header, const quint8* bytes)
{
    header.tipoTerminal = bytes[0];
    header.idTerminal = readBe32(bytes + 1);
    header.longitud = readBe16(bytes + 5);
}

void HeaderTerminal::escribirTerminal(quint8* bytes, const HeaderTerminal& header)
{
    bytes[0] = header.tipoTerminal;
    writeBe32(bytes + 1, header.idTerminal);
    writeBe16(bytes + 5, header.longitud);
}

HeaderRequerimiento::HeaderRequerimiento(const HeaderRequerimiento& other) = default;
HeaderRequerimiento& HeaderRequerimiento::operator=(const HeaderRequerimiento& other) = default;
HeaderRequerimiento::~HeaderRequerimiento() = default;

quint32 HeaderRequerimiento::getLen()
{
    return 10;
}

void HeaderRequerimiento::fromBuffer(HeaderRequerimiento& header, const quint8* bytes, quint16 len)
{
    Header::fromBuffer(header, bytes, len);
    // With 3 to 9 bytes the three common fields are already updated, while the terminal fields
    // stay as they were.
    if (len < getLen())
        return;
    leerTerminal(header, bytes + 3);
}

void HeaderRequerimiento::toBuffer(quint8* bytes, const HeaderRequerimiento& header, quint16 len)
{
    Header::toBuffer(bytes, header, len);
    if (len < getLen())
        return;
    escribirTerminal(bytes + 3, header);
}

HeaderRespuesta::HeaderRespuesta(const HeaderRespuesta& other) = default;
HeaderRespuesta& HeaderRespuesta::operator=(const HeaderRespuesta& other) = default;
HeaderRespuesta::~HeaderRespuesta() = default;

quint32 HeaderRespuesta::getLen()
{
    return 12;
}

void HeaderRespuesta::fromBuffer(HeaderRespuesta& header, const quint8* bytes, quint16 len)
{
    Header::fromBuffer(header, bytes, len);
    if (len < getLen())
        return;
    // The result code takes bytes 3 and 4, so the terminal block starts at 5 and its length field
    // falls on bytes 10 and 11.
    header.codigoRespuesta = readBe16(bytes + 3);
    leerTerminal(header, bytes + 5);
}

void HeaderRespuesta::toBuffer(quint8* bytes, const HeaderRespuesta& header, quint16 len)
{
    Header::toBuffer(bytes, header, len);
    if (len < getLen())
        return;
    writeBe16(bytes + 3, header.codigoRespuesta);
    escribirTerminal(bytes + 5, header);
}
