/*
 * Stores and assembles 16, 32 and 64-bit integers byte by byte with shifts, so the result does not
 * depend on the machine's own byte order. The wider forms are built from the narrower ones. The
 * caller must provide 2, 4 or 8 accessible bytes at the pointer.
 */
#include "updater/core/ByteOrder.h"

void writeU16BE(std::uint8_t* p, std::uint16_t value)
{
    p[0] = std::uint8_t(value >> 8);
    p[1] = std::uint8_t(value);
}

std::uint16_t readU16BE(const std::uint8_t* p)
{
    return std::uint16_t((unsigned(p[0]) << 8) | p[1]);
}

void writeU32BE(std::uint8_t* p, std::uint32_t value)
{
    // 0x12345678 is split into 0x1234 and 0x5678 and lands in memory as 12 34 56 78.
    writeU16BE(p, std::uint16_t(value >> 16));
    writeU16BE(p + 2, std::uint16_t(value));
}

std::uint32_t readU32BE(const std::uint8_t* p)
{
    return (std::uint32_t(readU16BE(p)) << 16) | readU16BE(p + 2);
}

void writeU64BE(std::uint8_t* p, std::uint32_t low, std::uint32_t high)
{
    // The parameters come low half first in both byte orders; here the high half takes the first
    // four bytes.
    writeU32BE(p, high);
    writeU32BE(p + 4, low);
}

void readU64BE(const std::uint8_t* p, std::uint32_t& low, std::uint32_t& high)
{
    high = readU32BE(p);
    low = readU32BE(p + 4);
}

void writeU16LE(std::uint8_t* p, std::uint16_t value)
{
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
}

std::uint16_t readU16LE(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (unsigned(p[1]) << 8));
}

void writeU32LE(std::uint8_t* p, std::uint32_t value)
{
    writeU16LE(p, std::uint16_t(value));
    writeU16LE(p + 2, std::uint16_t(value >> 16));
}

std::uint32_t readU32LE(const std::uint8_t* p)
{
    return readU16LE(p) | (std::uint32_t(readU16LE(p + 2)) << 16);
}

void writeU64LE(std::uint8_t* p, std::uint32_t low, std::uint32_t high)
{
    writeU32LE(p, low);
    writeU32LE(p + 4, high);
}

void readU64LE(const std::uint8_t* p, std::uint32_t& low, std::uint32_t& high)
{
    low = readU32LE(p);
    high = readU32LE(p + 4);
}
