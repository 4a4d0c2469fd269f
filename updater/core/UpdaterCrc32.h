#pragma once

#include "updater/core/UpdateFiles.h"

#include <cstdint>

class CUpdaterInterfaz;

// The update library's reflected CRC-32 (IEEE 802.3, zlib's CRC), continued from a caller-given start
// value: the result of one call given as the start of the next is the CRC of the two pieces joined,
// and start value 0 gives the ordinary CRC. Frames and file signatures each use a fixed start value of
// the installation.

// A length of 0 gives the start value back.
std::uint32_t CalculateCrc32OfBuffer(const std::uint8_t* bytes, std::uint32_t start, std::uint16_t length);

// The CRC of a whole file read through the interface in 4096-byte blocks. False, with one log line and
// crc untouched, when the file cannot be opened or read.
bool CalculateCrc32OfFile(CUpdaterInterfaz* interfaz, const char* path, std::uint32_t start, std::uint32_t* crc);

// A file's signature: its CRC from the signature start value, least significant byte first in the first
// four bytes of the field, the rest zero. A file that cannot be read leaves the whole field zero.
bool CalculateFirmaOfFile(CUpdaterInterfaz* interfaz, const char* path, std::uint8_t (&firma)[LEN_FIRMA_FIELD]);
