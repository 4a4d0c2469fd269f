#pragma once

#include <QByteArray>
#include <QtGlobal>

// Headers of the common frame. A frame codec owns exactly one header of its
// mode and is its only user; the header keeps the values in memory and the
// CRC last computed or received, and converts to and from the big-endian wire
// form. The wire operations are static and take the header explicitly, so no
// virtual dispatch is involved.

// The 3-byte base shared by both directions: system, protocol version, command.
class Header
{
public:
    Header() = default;
    Header(const Header& other) = default;
    Header& operator=(const Header& other) = default;
    virtual ~Header();

    static quint32 getLen();
    // Reads the base bytes when len covers them; reports nothing.
    static void fromBuffer(Header& header, const quint8* bytes, quint16 len);
    // Writes the base bytes when len (the room in bytes) covers them.
    static void toBuffer(quint8* bytes, const Header& header, quint16 len);

    quint8 idSistema = 0;
    quint8 versionProtocol = 0;
    quint8 commando = 0;
};

// What closes the header in both directions: terminal type, terminal id and
// payload length (the last 7 bytes on the wire), with the CRC and the payload
// copy kept beside them.
class HeaderTerminal : public Header
{
public:
    HeaderTerminal() = default;
    HeaderTerminal(const HeaderTerminal& other);
    HeaderTerminal& operator=(const HeaderTerminal& other);
    ~HeaderTerminal() override;

    quint8 tipoTerminal = 0;
    quint32 idTerminal = 0;
    quint16 longitud = 0;
    // Only filled when a header is copied from one that has it; empty otherwise.
    QByteArray payload;
    quint32 crc = 0;

protected:
    // The 7 closing bytes, which begin at bytes.
    static void leerTerminal(HeaderTerminal& header, const quint8* bytes);
    static void escribirTerminal(quint8* bytes, const HeaderTerminal& header);
};

// The 10-byte request header.
class HeaderRequerimiento : public HeaderTerminal
{
public:
    HeaderRequerimiento() = default;
    HeaderRequerimiento(const HeaderRequerimiento& other);
    HeaderRequerimiento& operator=(const HeaderRequerimiento& other);
    ~HeaderRequerimiento() override;

    static quint32 getLen();
    // Reads the base and, when len covers the whole header, the other fields.
    // The CRC and the payload copy are never touched.
    static void fromBuffer(HeaderRequerimiento& header, const quint8* bytes, quint16 len);
    static void toBuffer(quint8* bytes, const HeaderRequerimiento& header, quint16 len);
};

// The 12-byte response header.
class HeaderRespuesta : public HeaderTerminal
{
public:
    HeaderRespuesta() = default;
    HeaderRespuesta(const HeaderRespuesta& other);
    HeaderRespuesta& operator=(const HeaderRespuesta& other);
    ~HeaderRespuesta() override;

    static quint32 getLen();
    static void fromBuffer(HeaderRespuesta& header, const quint8* bytes, quint16 len);
    static void toBuffer(quint8* bytes, const HeaderRespuesta& header, quint16 len);

    quint16 codigoRespuesta = 0;
};
