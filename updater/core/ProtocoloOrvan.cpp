/*
 * Turns header values and a payload into a frame closed by a CRC, and parses such frames back into
 * an object. The fixed layout is handled here, while the payload goes through the virtual
 * functions of the derived class. To build, call setHeader, then the payload setters, then
 * Object2Buffer, since setHeader discards any payload already set. To parse, Buffer2Object checks
 * the frame before it replaces the stored values.
 */
#include "updater/core/ProtocoloOrvan.h"

#include "installation_settings.h"
#include "updater/core/ByteOrder.h"
#include "updater/core/UpdaterCrc32.h"

#include <cstring>

namespace LibUpdater
{

ProtocoloOrvan::ProtocoloOrvan(std::uint32_t direction)
    : direction(direction)
{
}

ProtocoloOrvan::~ProtocoloOrvan() = default;

void ProtocoloOrvan::clear()
{
    releaseFrame();
    IdSistema = 0;
    IdJurisdiccion = 0;
    IdEmpresa = 0;
    command = 0;
    codigoRespuesta = 0;
    TipoTerminal = 0;
    IdTerminal = 0;
    lenPayload = 0;
    clearDatos();
}

void ProtocoloOrvan::clearPayload()
{
    releaseFrame();
    clearDatos();
}

void ProtocoloOrvan::setHeader(std::uint8_t idSistema, std::uint16_t idJurisdiccion, std::uint16_t idEmpresa,
                               std::uint8_t comando, std::uint8_t tipoTerminal, std::uint32_t idTerminal)
{
    // Values and frame of the previous command must not survive under a new header. The result
    // code and the payload length are not reset here; clear does that.
    clearPayload();
    IdSistema = idSistema;
    IdJurisdiccion = idJurisdiccion;
    IdEmpresa = idEmpresa;
    command = comando;
    TipoTerminal = tipoTerminal;
    IdTerminal = idTerminal;
}

void ProtocoloOrvan::getHeader(std::uint8_t& idSistema, std::uint16_t& idJurisdiccion, std::uint16_t& idEmpresa,
                               std::uint32_t& comando, std::uint8_t& tipoTerminal, std::uint32_t& idTerminal) const
{
    idSistema = IdSistema;
    idJurisdiccion = IdJurisdiccion;
    idEmpresa = IdEmpresa;
    comando = command;
    tipoTerminal = TipoTerminal;
    idTerminal = IdTerminal;
}

bool ProtocoloOrvan::Object2Buffer(const std::uint8_t*& out, std::uint16_t& length)
{
    // Set first, so that each failing return below leaves the caller with null and 0.
    out = nullptr;
    length = 0;
    if (isResponse())
        return false;
    std::vector<std::uint8_t> payload;
    std::uint16_t n = 0;
    // The size must match its 16-bit length: a payload of 65,540 bytes reported as 4 is refused
    // instead of being cut short.
    if (!Datos2Buffer(payload, n) || n != payload.size())
        return false;
    // Added in 32 bits so that the limit check sees the true sum. The largest payload that passes
    // is 65,535 - 18 = 65,517 bytes.
    const std::uint32_t total = std::uint32_t(n) + LEN_REQUEST_HEADER + LEN_CRC;
    if (total > MAX_FRAME)
        return false;

    // Replaces the frame of the previous build, so a pointer handed out by that build is no longer
    // valid.
    frame.reset(new std::uint8_t[total]);
    std::uint8_t* f = frame.get();
    f[0] = IdSistema;
    f[1] = PROTOCOL_VERSION;
    writeU16BE(f + 2, IdJurisdiccion);
    writeU16BE(f + 4, IdEmpresa);
    f[6] = command;
    f[7] = TipoTerminal;
    writeU32BE(f + 8, IdTerminal);
    writeU16BE(f + 12, n);
    // An empty vector may return a null data pointer, which must not be passed to memcpy even for
    // zero bytes.
    if (n != 0)
        std::memcpy(f + LEN_REQUEST_HEADER, payload.data(), n);
    // With a payload of 10 bytes total is 28, the CRC covers bytes 0 to 23 and is stored in 24 to
    // 27.
    const std::uint16_t covered = std::uint16_t(total - LEN_CRC);
    writeU32LE(f + covered, CalculateCrc32OfBuffer(f, InstallationSettings::frameCrcStart, covered));
    lenPayload = n;

    out = f;
    length = std::uint16_t(total);
    return true;
}

bool ProtocoloOrvan::Buffer2Object(const std::uint8_t* bytes, std::uint16_t count)
{
    if (!isResponse())
        return false;
    // A shorter count leaves no room for the header and the CRC: the payload length would wrap.
    if (count < LEN_RESPONSE_HEADER + LEN_CRC)
        return false;
    const std::uint16_t covered = std::uint16_t(count - LEN_CRC);
    // The start value must be the one used when building, and the CRC is read least significant
    // byte first, unlike the header fields.
    if (CalculateCrc32OfBuffer(bytes, InstallationSettings::frameCrcStart, covered) != readU32LE(bytes + covered))
        return false;
    if (bytes[1] != PROTOCOL_VERSION)
        return false;

    clearPayload();
    IdSistema = bytes[0];
    IdJurisdiccion = readU16BE(bytes + 2);
    IdEmpresa = readU16BE(bytes + 4);
    command = bytes[6];
    TipoTerminal = bytes[9];
    IdTerminal = readU32BE(bytes + 10);
    lenPayload = readU16BE(bytes + 14);
    // Command and result code must be stored before Buffer2Datos runs, because the decoder works
    // from them.
    codigoRespuesta = readU16BE(bytes + 7);
    if (!Buffer2Datos(bytes + LEN_RESPONSE_HEADER, std::uint16_t(count - LEN_RESPONSE_HEADER - LEN_CRC))) {
        // Removes values decoded before the refusal, so that no half-read payload remains.
        clearDatos();
        return false;
    }
    return true;
}

bool ProtocoloOrvan::getCodigoRespuesta(std::uint16_t& code) const
{
    if (!isResponse()) {
        code = 0;
        return false;
    }
    code = codigoRespuesta;
    return true;
}

bool ProtocoloOrvan::setCodigoRespuesta(std::uint16_t code)
{
    if (!isResponse())
        return false;
    codigoRespuesta = code;
    return true;
}

// Result code and payload length are left out, since they can differ between a request and its own
// response.
bool ProtocoloOrvan::sameHeader(const ProtocoloOrvan& other) const
{
    return command == other.command && IdSistema == other.IdSistema && IdJurisdiccion == other.IdJurisdiccion &&
           IdEmpresa == other.IdEmpresa && TipoTerminal == other.TipoTerminal && IdTerminal == other.IdTerminal;
}

bool ProtocoloOrvan::differentHeader(const ProtocoloOrvan& other) const
{
    return !sameHeader(other);
}

bool ProtocoloOrvan::isFrameComplete(const std::uint8_t* bytes, std::uint16_t count, bool response)
{
    const std::uint16_t header = response ? LEN_RESPONSE_HEADER : LEN_REQUEST_HEADER;
    // The order matters: the length field is read only after the count shows that the header is
    // there.
    return count >= header && count >= announcedLength(bytes, response);
}

std::uint32_t ProtocoloOrvan::announcedLength(const std::uint8_t* bytes, bool response)
{
    const std::uint16_t header = response ? LEN_RESPONSE_HEADER : LEN_REQUEST_HEADER;
    // The length field is the last two bytes of either header, at 14 in a response and 12 in a
    // request. A value of 100 gives 120 and 118 bytes.
    return std::uint32_t(readU16BE(bytes + header - 2)) + header + LEN_CRC;
}

} // namespace LibUpdater
