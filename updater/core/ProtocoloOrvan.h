#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace LibUpdater
{

// Frame codec of the update protocol: a fixed header with the terminal's identities and the command,
// a payload that the derived class serialises or decodes, and a CRC-32 (least significant byte first)
// over every byte before it.
//
// An object is made for one direction and then reused for every command: a request object (built and
// sent by this program) takes the header, has its payload set by the derived class and builds the
// frame; a response object (received) parses a frame into header values and a payload. The command
// exchange owns one of each. Not thread-safe; no logging.
//
// Request frame (N + 18 bytes, never over 65,535):
//   0 IdSistema, 1 version 8, 2 IdJurisdiccion (BE), 4 IdEmpresa (BE), 6 command, 7 TipoTerminal,
//   8 IdTerminal (BE), 12 N (BE), 14 payload, 14 + N CRC (LE).
// Response frame (N + 20 bytes):
//   0 IdSistema, 1 version 8, 2 IdJurisdiccion (BE), 4 IdEmpresa (BE), 6 command, 7 result code (BE),
//   9 TipoTerminal, 10 IdTerminal (BE), 14 N (BE), 16 payload, 16 + N CRC (LE).
class ProtocoloOrvan
{
public:
    static constexpr std::uint32_t DIRECTION_REQUEST = 0;
    static constexpr std::uint32_t DIRECTION_RESPONSE = 1;
    static constexpr std::uint8_t PROTOCOL_VERSION = 8;
    static constexpr std::uint16_t LEN_REQUEST_HEADER = 14;
    static constexpr std::uint16_t LEN_RESPONSE_HEADER = 16;
    static constexpr std::uint16_t LEN_CRC = 4;
    static constexpr std::uint32_t MAX_FRAME = 65535;

    explicit ProtocoloOrvan(std::uint32_t direction);
    virtual ~ProtocoloOrvan();
    ProtocoloOrvan(const ProtocoloOrvan&) = delete;
    ProtocoloOrvan& operator=(const ProtocoloOrvan&) = delete;

    // Forgets every payload value.
    virtual void clearDatos() = 0;
    // Serialises the payload of the current command into payload (length its size).
    virtual bool Datos2Buffer(std::vector<std::uint8_t>& payload, std::uint16_t& length) = 0;
    // Decodes the payload of a response for the current command, knowing its result code.
    virtual bool Buffer2Datos(const std::uint8_t* bytes, std::uint16_t length) = 0;

    // Releases the frame and sets every header value, the result code and the payload length to zero,
    // then forgets the payload; the direction stays.
    void clear();
    // Releases the frame and forgets the payload; the header stays.
    void clearPayload();
    // Releases the frame, forgets the payload and stores the six header values.
    void setHeader(std::uint8_t IdSistema, std::uint16_t IdJurisdiccion, std::uint16_t IdEmpresa, std::uint8_t command,
                   std::uint8_t TipoTerminal, std::uint32_t IdTerminal);
    void getHeader(std::uint8_t& IdSistema, std::uint16_t& IdJurisdiccion, std::uint16_t& IdEmpresa,
                   std::uint32_t& command, std::uint8_t& TipoTerminal, std::uint32_t& IdTerminal) const;

    // Builds the request frame. The object keeps the bytes: they stay valid until its next build,
    // setHeader, clear, parse or destruction. A response object, a payload that cannot be serialised
    // and a frame over 65,535 bytes give false, no frame and length 0.
    bool Object2Buffer(const std::uint8_t*& frame, std::uint16_t& length);
    // Parses a response frame of count bytes. Checked in order: response object, count of at least a
    // header and CRC (20), CRC, version; any of these failing leaves the object unchanged. The payload
    // handed to the decoder is whatever lies between header and CRC, whatever the length field says;
    // when the decoder refuses, the payload is forgotten and the header values just read stay.
    bool Buffer2Object(const std::uint8_t* bytes, std::uint16_t count);

    // A response's result code (true); a request object gives 0 and false.
    bool getCodigoRespuesta(std::uint16_t& code) const;
    bool setCodigoRespuesta(std::uint16_t code);

    // Command, IdSistema, IdJurisdiccion, IdEmpresa, TipoTerminal and IdTerminal all equal.
    bool sameHeader(const ProtocoloOrvan& other) const;
    bool differentHeader(const ProtocoloOrvan& other) const;

    // Whether count bytes hold a whole frame by its length field (response or request form).
    static bool isFrameComplete(const std::uint8_t* bytes, std::uint16_t count, bool response);
    // The length of the whole frame (header, payload and CRC) that a header announces; the bytes must
    // hold the header. Summed in 32 bits, so a length field near 65,535 does not wrap.
    static std::uint32_t announcedLength(const std::uint8_t* bytes, bool response);

    std::uint8_t getComando() const { return command; }
    std::uint16_t getLenPayload() const { return lenPayload; }
    bool isResponse() const { return direction == DIRECTION_RESPONSE; }

protected:
    std::uint16_t resultCode() const { return codigoRespuesta; }

private:
    void releaseFrame() { frame.reset(); }

    std::uint32_t direction;
    std::uint8_t IdSistema = 0;
    std::uint16_t IdJurisdiccion = 0;
    std::uint16_t IdEmpresa = 0;
    std::uint8_t command = 0;
    std::uint16_t codigoRespuesta = 0;
    std::uint8_t TipoTerminal = 0;
    std::uint32_t IdTerminal = 0;
    std::uint16_t lenPayload = 0;
    std::unique_ptr<std::uint8_t[]> frame;
};

} // namespace LibUpdater
