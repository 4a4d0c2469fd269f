// Update-protocol responses through Buffer2Object, then every getter. The first input byte chooses:
// with its top bit set the rest is taken as a raw frame; otherwise it picks a command, the next byte a
// result code, and the rest becomes the payload of a frame sealed with a valid CRC, so that the
// payload decoders of every command are reached. An accepted update list must hold whole entries only.

#include "FuzzUpdater.h"
#include "updater/core/ProtocoloUpdater.h"

#include <cstring>

using fuzzupdater::fail;
using LibUpdater::ProtocoloOrvan;
using LibUpdater::ProtocoloUpdater;

namespace
{

// The seven commands, and 2, which is none of them.
const std::uint8_t Commands[] = {1, 3, 4, 5, 16, 17, 18, 2};

// An accepted update list is the list head followed by whole entries, every one of them given back field
// by field as its 17 bytes hold it.
void checkWholeEntries(const ProtocoloUpdater& p, const std::uint8_t* payload, std::uint16_t payloadLength)
{
    if (payloadLength < 9 || (payloadLength - 9) % 17 != 0)
        fail("an update list accepted with a part of an entry");
    const std::uint32_t count = std::uint32_t(payloadLength - 9) / 17;
    std::uint32_t stamp = 0;
    std::uint8_t flags = 0;
    if (!p.getTimeStamp(stamp) || stamp != readU32BE(payload + 4) || !p.getFragmentoFlags(flags) || flags != payload[8])
        fail("an update list without the head it came with");
    for (std::uint32_t i = 0; i <= count; ++i) {
        std::uint16_t tipo = 0, formato = 0;
        std::uint8_t disp = 0;
        std::uint32_t version = 0, len = 0;
        std::uint8_t firma[LEN_FIRMA_FIELD];
        const bool there = p.getIdUpdate(tipo, disp, version, std::uint16_t(i));
        if (i == count) {
            if (there)
                fail("an entry past the whole ones");
            break;
        }
        const std::uint8_t* e = payload + 9 + 17 * i;
        if (!there || !p.getFormato(formato, std::uint16_t(i)) || !p.getLenFile(len, std::uint16_t(i)) ||
            !p.getFirmaFile(firma, std::uint16_t(i)))
            fail("a whole entry missing from the list");
        if (tipo != readU16BE(e) || disp != e[2] || version != readU32BE(e + 3) || formato != readU16BE(e + 7) ||
            len != readU32BE(e + 9) || std::memcmp(firma, e + 13, 4) != 0)
            fail("an entry that is not the bytes it came in");
    }
}

void touchGetters(const ProtocoloUpdater& p, std::uint16_t payloadLength)
{
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    std::uint8_t u8 = 0;
    std::uint8_t firma[LEN_FIRMA_FIELD];
    std::uint8_t token[LibUpdater::LEN_TOKEN];
    p.getTimeStamp(u32);
    p.getFragmentoFlags(u8);
    p.getOffset(u32);
    p.getFileDescriptor(u32);
    p.getToken(token);

    // Entries are there from 0 up to the count the payload holds, and none after.
    std::uint32_t entries = 0;
    while (p.getIdUpdate(u16, u8, u32, std::uint16_t(entries))) {
        if (!p.getFormato(u16, std::uint16_t(entries)) || !p.getLenFile(u32, std::uint16_t(entries)) ||
            !p.getFirmaFile(firma, std::uint16_t(entries)))
            fail("an entry without its fields");
        for (std::uint32_t i = 4; i < LEN_FIRMA_FIELD; ++i)
            if (firma[i] != 0)
                fail("signature bytes beyond the four that travel");
        ++entries;
    }
    u32 = 7;
    if (p.getLenFile(u32, std::uint16_t(entries)) || (p.getComando() == LibUpdater::CHECKUPDATE && u32 != 0))
        fail("a length past the last entry");
    if (entries != 0 && (payloadLength < 9 || entries != std::uint32_t(payloadLength - 9) / 17))
        fail("an entry count the payload does not hold");

    // The fragment: never more than was received, never more than asked.
    std::vector<std::uint8_t> data(65535);
    std::uint16_t length = 65535;
    if (p.getDatos(data.data(), length) && length + 8u != payloadLength)
        fail("a fragment of another size than the payload holds");
    length = 3;
    if (p.getDatos(data.data(), length) && length > 3)
        fail("a fragment larger than asked");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 70000)
        return 0;
    std::vector<std::uint8_t> frame;
    if (data[0] & 0x80) {
        frame.assign(data + 1, data + size);
    } else {
        if (size < 2)
            return 0;
        std::uint8_t header[16] = {1, 8, 0, 1, 0, 1, Commands[data[0] % 8], 0, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D};
        header[8] = (data[0] & 0x40) ? data[1] : 0;
        frame = fuzzupdater::sealResponse(header, data + 2, size - 2);
    }
    if (frame.size() > 0xFFFF)
        return 0;

    ProtocoloUpdater p(ProtocoloOrvan::DIRECTION_RESPONSE);
    const bool ok = p.Buffer2Object(frame.data(), std::uint16_t(frame.size()));
    if (ok && frame.size() < 20)
        fail("a frame shorter than header and CRC accepted");
    const std::uint16_t payloadLength = frame.size() >= 20 ? std::uint16_t(frame.size() - 20) : 0;
    if (ok && p.getNroSecFrame() != readU32BE(frame.data() + 16))
        fail("the sequence number is not the payload's first four bytes");
    touchGetters(p, payloadLength);
    std::uint16_t code = 0;
    if (ok && p.getComando() == LibUpdater::CHECKUPDATE && p.getCodigoRespuesta(code) && code == 0)
        checkWholeEntries(p, frame.data() + 16, payloadLength);

    // A refused parse leaves no payload behind; a request object never parses.
    if (!ok) {
        std::uint16_t u16 = 0;
        std::uint8_t u8 = 0;
        std::uint32_t u32 = 0;
        if (p.getIdUpdate(u16, u8, u32, 0) || p.getOffset(u32) || p.getFileDescriptor(u32))
            fail("values of a refused frame");
    }
    ProtocoloUpdater request(ProtocoloOrvan::DIRECTION_REQUEST);
    if (request.Buffer2Object(frame.data(), std::uint16_t(frame.size())))
        fail("a request object parsed a frame");
    return 0;
}
