#pragma once

// Shared by the update-protocol fuzzers: the abort on a broken invariant and a response frame sealed
// with the installation's frame CRC, so that fuzzed payloads reach the decoders.

#include "installation_settings.h"
#include "updater/core/ByteOrder.h"
#include "updater/core/UpdaterCrc32.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzupdater
{

[[noreturn]] inline void fail(const char* why)
{
    fprintf(stderr, "fuzz invariant broken: %s\n", why);
    abort();
}

// header (16 bytes of the response form) with the payload's length, the payload and the CRC.
inline std::vector<std::uint8_t> sealResponse(const std::uint8_t* header, const std::uint8_t* payload, std::size_t n)
{
    std::vector<std::uint8_t> frame(header, header + 16);
    frame[1] = 8;
    writeU16BE(frame.data() + 14, std::uint16_t(n));
    frame.insert(frame.end(), payload, payload + n);
    frame.resize(frame.size() + 4);
    const std::uint16_t covered = std::uint16_t(frame.size() - 4);
    writeU32LE(frame.data() + covered,
               CalculateCrc32OfBuffer(frame.data(), InstallationSettings::frameCrcStart, covered));
    return frame;
}

} // namespace fuzzupdater
