/*
 * Builds and takes apart frames in both directions and computes their checksum. Header numbers go
 * high byte first, the checksum low byte first, and it covers every byte before it. Building and
 * checking share one process-wide start value, so a frame built before setFrameCrcStart changes it
 * will normally fail the check afterwards. parseRequest works on a growing receive buffer, whereas
 * parseResponse wants exactly one whole frame.
 */
#include "ReaderFrames.h"

#include "installation_settings.h"

#include <atomic>

namespace simreader
{

namespace
{

// Atomic, so one thread can change the start value while another builds or checks frames.
std::atomic<std::uint32_t> crcStart{InstallationSettings::frameCrcStart};

// The table is filled on the first call, by the initializer of a local static, which the language
// runs once even if several threads arrive together.
const std::uint32_t* crcTable()
{
    static std::uint32_t table[256];
    static const bool filled = [] {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i;
            for (int k = 0; k < 8; ++k)
                r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
            table[i] = r;
        }
        return true;
    }();
    (void)filled;
    return table;
}

void putBe16(Bytes& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

void putBe32(Bytes& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(v >> s));
}

std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Must come last, since it covers whatever the frame holds by then. A checksum of 0x11223344 is
// appended as 44 33 22 11.
void appendCrc(Bytes& frame)
{
    const std::uint32_t crc = crc32(frameCrcStart(), frame.data(), frame.size());
    for (int s = 0; s < 32; s += 8)
        frame.push_back(std::uint8_t(crc >> s));
}

} // namespace

// The complement on exit is undone by the one on entry, so data can be summed in pieces by passing
// each result as the next start. With length 0 the start value comes back.
std::uint32_t crc32(std::uint32_t start, const std::uint8_t* data, std::size_t length)
{
    const std::uint32_t* table = crcTable();
    std::uint32_t r = ~start;
    for (std::size_t i = 0; i < length; ++i)
        r = (r >> 8) ^ table[(r ^ data[i]) & 0xFFu];
    return ~r;
}

std::uint32_t frameCrcStart()
{
    return crcStart.load();
}

void setFrameCrcStart(std::uint32_t start)
{
    crcStart.store(start);
}

ParseResult parseRequest(const Bytes& bytes, RequestFrame& frame, std::size_t& used)
{
    used = 0;
    if (bytes.size() < 2)
        return ParseResult::Incomplete;
    // The version is checked as soon as two bytes are there, so a wrong start does not wait for
    // more data. No frame boundary is known then, so the whole buffer is to be dropped.
    if (bytes[1] != 2 && bytes[1] != 6) {
        used = bytes.size();
        return ParseResult::Garbage;
    }
    if (bytes.size() < 10)
        return ParseResult::Incomplete;
    const std::size_t length = (std::size_t(bytes[8]) << 8) | bytes[9];
    // Length bytes 00 03 give 10 + 3 + 4 = 17 bytes. Anything beyond that belongs to the next
    // call.
    const std::size_t total = 10 + length + 4;
    if (bytes.size() < total)
        return ParseResult::Incomplete;
    // Set before the checksum test, so a damaged frame is dropped alone and a frame behind it
    // survives. The output frame is filled only on Complete.
    used = total;
    if (crc32(frameCrcStart(), bytes.data(), total - 4) != le32(bytes.data() + total - 4))
        return ParseResult::Garbage;
    frame.system = bytes[0];
    frame.version = bytes[1];
    frame.command = bytes[2];
    frame.terminalType = bytes[3];
    frame.terminalId = be32(bytes.data() + 4);
    frame.payload.assign(bytes.begin() + 10, bytes.begin() + 10 + long(length));
    return ParseResult::Complete;
}

Bytes buildResponse(std::uint8_t system, std::uint8_t command, std::uint16_t code, std::uint8_t terminalType,
                    std::uint32_t terminalId, const Bytes& payload, std::uint32_t extendedCode)
{
    // With a non-zero code the payload argument is ignored, and the body is either the four bytes
    // of the extended code or empty.
    Bytes body;
    if (code == 0)
        body = payload;
    else if (extendedCode != 0)
        putBe32(body, extendedCode);
    Bytes frame{system, 2, command};
    putBe16(frame, code);
    frame.push_back(terminalType);
    putBe32(frame, terminalId);
    putBe16(frame, std::uint16_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    appendCrc(frame);
    return frame;
}

Bytes buildRequest(std::uint8_t system, std::uint8_t version, std::uint8_t command, std::uint8_t terminalType,
                   std::uint32_t terminalId, const Bytes& payload)
{
    Bytes frame{system, version, command, terminalType};
    putBe32(frame, terminalId);
    putBe16(frame, std::uint16_t(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    appendCrc(frame);
    return frame;
}

bool parseResponse(const Bytes& bytes, ResponseFrame& frame)
{
    // 16 is the smallest response: a 12-byte header and 4 checksum bytes around an empty payload.
    if (bytes.size() < 16)
        return false;
    const std::size_t length = (std::size_t(bytes[10]) << 8) | bytes[11];
    if (bytes.size() != 12 + length + 4)
        return false;
    frame.system = bytes[0];
    frame.version = bytes[1];
    frame.command = bytes[2];
    frame.code = std::uint16_t((bytes[3] << 8) | bytes[4]);
    frame.terminalType = bytes[5];
    frame.terminalId = be32(bytes.data() + 6);
    frame.payload.assign(bytes.begin() + 12, bytes.begin() + 12 + long(length));
    // A wrong checksum does not make the parse fail: the fields are filled and true is returned,
    // so callers must look at crcOk themselves.
    frame.crcOk = crc32(frameCrcStart(), bytes.data(), bytes.size() - 4) == le32(bytes.data() + bytes.size() - 4);
    return true;
}

} // namespace simreader
