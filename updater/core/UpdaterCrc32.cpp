/*
 * Computes a table-driven CRC-32 over memory and, through the caller's CUpdaterInterfaz, over
 * files, where each block's result is the start value of the next block. The signature function
 * sits on top of the file function and adds the installation's start value and the byte layout.
 * The table is a compile-time constant, so the functions share no changing state.
 */
#include "updater/core/UpdaterCrc32.h"

#include "installation_settings.h"
#include "updater/core/ByteOrder.h"
#include "updater/core/CLogStream.h"
#include "updater/core/CUpdaterInterfaz.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

constexpr std::uint32_t FileBlock = 4096;

// Entry i is what eight shifts, low bit first, make of the byte i. For 128, seven shifts bring it
// down to 1 and the eighth gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> Table = makeTable();

void logFailure(CUpdaterInterfaz* interfaz, const char* what, const char* path)
{
    CLogStream line;
    line << "CRC32: **** Error en CalculateCrc32OfFile. Fallo " << what << ". FileName: " << path;
    interfaz->LogText(line.c_str(), 0);
}

} // namespace

std::uint32_t CalculateCrc32OfBuffer(const std::uint8_t* bytes, std::uint32_t start, std::uint16_t length)
{
    // The inversion here cancels the one on return, which is what lets a result be passed on as
    // the next start value.
    std::uint32_t c = ~start;
    for (std::uint16_t i = 0; i < length; ++i)
        c = (c >> 8) ^ Table[(c ^ bytes[i]) & 0xFF];
    return ~c;
}

bool CalculateCrc32OfFile(CUpdaterInterfaz* interfaz, const char* path, std::uint32_t start, std::uint32_t* crc)
{
    const std::int32_t handle = interfaz->OpenFile(path, true, false, false, false);
    if (handle < 0) {
        logFailure(interfaz, "open", path);
        return false;
    }
    std::uint8_t block[FileBlock];
    std::uint32_t value = start;
    std::int32_t n;
    while ((n = interfaz->ReadFile(handle, block, FileBlock)) > 0)
        value =
            CalculateCrc32OfBuffer(block, value, std::uint16_t(std::min<std::uint32_t>(std::uint32_t(n), FileBlock)));
    // Closing before n is tested releases the handle after a read error as well as at the end of
    // the file.
    interfaz->CloseFile(handle);
    if (n < 0) {
        logFailure(interfaz, "read", path);
        return false;
    }
    *crc = value;
    return true;
}

bool CalculateFirmaOfFile(CUpdaterInterfaz* interfaz, const char* path, std::uint8_t (&firma)[LEN_FIRMA_FIELD])
{
    std::memset(firma, 0, sizeof firma);
    std::uint32_t crc = 0;
    if (!CalculateCrc32OfFile(interfaz, path, InstallationSettings::signatureCrcStart, &crc))
        return false;
    writeU32LE(firma, crc);
    return true;
}
