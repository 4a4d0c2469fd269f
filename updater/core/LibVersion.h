#pragma once

#include <cstdint>

// The update library's version record: 3.1.2, laid out as the bytes 03 01 02 00 (the third part is
// 16 bits, little-endian).
#pragma pack(push, 1)
struct LibVersion
{
    std::uint8_t Major;
    std::uint8_t Minor;
    std::uint16_t Patch;
};
#pragma pack(pop)
static_assert(sizeof(LibVersion) == 4, "LibVersion is four bytes");

LibVersion GetLibVersion();
// The version as one number: first part in the top byte, second in the next, third in the low 16 bits
// (0x03010002); also stored through version when it is not null.
std::uint32_t GetLibVersionNumber(std::uint32_t* version);
