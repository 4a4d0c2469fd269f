#pragma once

// The reader's side of the frame format, written independently of the program's own codec so that a
// mistake in one cannot hide behind the same mistake in the other.
//
// Request (program -> reader): 10-byte header (system, version, command, terminal type, terminal id BE32,
// payload length BE16), payload, CRC-32 LE. Response (reader -> program): 12-byte header (system, version,
// command, response code BE16, terminal type, terminal id BE32, payload length BE16), payload, CRC-32 LE.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simreader
{

using Bytes = std::vector<std::uint8_t>;

// Reflected CRC-32 (polynomial 0xEDB88320), complemented on entry and exit, continued from start.
std::uint32_t crc32(std::uint32_t start, const std::uint8_t* data, std::size_t length);

// The CRC start value shared with the program (the installation's setting unless changed).
std::uint32_t frameCrcStart();
void setFrameCrcStart(std::uint32_t start);

struct RequestFrame
{
    std::uint8_t system = 0;
    std::uint8_t version = 0;
    std::uint8_t command = 0;
    std::uint8_t terminalType = 0;
    std::uint32_t terminalId = 0;
    Bytes payload;
};

enum class ParseResult
{
    Incomplete, // more bytes are needed
    Complete,   // one frame taken; `used` bytes consumed
    Garbage     // the bytes cannot start a request frame (wrong version or bad CRC); `used` bytes to drop
};

// Looks for one request frame at the front of the bytes. Versions 2 (reader set) and 6 (the back-end's
// end packet, which the program forwards to the reader unchanged) are accepted.
ParseResult parseRequest(const Bytes& bytes, RequestFrame& frame, std::size_t& used);

// A response with code 0 and the given payload; an error response (code != 0) carries no payload, only
// the extended code when it is not 0.
Bytes buildResponse(std::uint8_t system, std::uint8_t command, std::uint16_t code, std::uint8_t terminalType,
                    std::uint32_t terminalId, const Bytes& payload, std::uint32_t extendedCode = 0);

// A request frame as the program would send it (used by the reader's own tests and the control tools).
Bytes buildRequest(std::uint8_t system, std::uint8_t version, std::uint8_t command, std::uint8_t terminalType,
                   std::uint32_t terminalId, const Bytes& payload);

// Response header fields, for tests that read answers directly.
struct ResponseFrame
{
    std::uint8_t system = 0;
    std::uint8_t version = 0;
    std::uint8_t command = 0;
    std::uint16_t code = 0;
    std::uint8_t terminalType = 0;
    std::uint32_t terminalId = 0;
    Bytes payload;
    bool crcOk = false;
};
bool parseResponse(const Bytes& bytes, ResponseFrame& frame);

} // namespace simreader
