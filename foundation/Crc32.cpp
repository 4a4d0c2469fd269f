/*
 * Computes checksums over byte buffers: a 32-bit CRC that takes the lowest bit first and a 16-bit
 * CRC that takes the highest bit first. The compiler works out both lookup tables and they stay
 * constant, so calls share them without a lock. The table-driven 16-bit functions all run crc16Run
 * and differ in start value, count width and final complement.
 */
#include "Crc32.h"

#include <array>

namespace
{

constexpr std::array<quint32, 256> makeCrc32Table()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : (r >> 1);
        table[i] = r;
    }
    return table;
}

constexpr std::array<quint16, 256> makeCrc16Table()
{
    std::array<quint16, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        // The byte sits in the upper half because bits leave from the top. For i = 1, seven shifts
        // reach 0x8000 and the eighth leaves 0x1021.
        quint16 r = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x8000u) ? quint16((r << 1) ^ 0x1021u) : quint16(r << 1);
        table[i] = r;
    }
    return table;
}

constexpr std::array<quint32, 256> crc32Table = makeCrc32Table();
constexpr std::array<quint16, 256> crc16Table = makeCrc16Table();

quint16 crc16Run(const quint8* data, quint16 crc, quint32 len)
{
    for (quint32 i = 0; i < len; ++i)
        crc = quint16((crc << 8) ^ crc16Table[((crc >> 8) ^ data[i]) & 0xFFu]);
    return crc;
}

} // namespace

quint32 CalculateCrc32(const quint8* data, quint32 crc, quint16 len)
{
    quint32 r = ~crc;
    for (quint16 i = 0; i < len; ++i)
        r = (r >> 8) ^ crc32Table[(r ^ data[i]) & 0xFFu];
    return ~r;
}

quint16 CalculateCrc16(const quint8* data, quint8 len)
{
    return quint16(~crc16Run(data, 0xFFFF, len));
}

quint16 CalculateCrc16Xmodem1D0F(const quint8* data, quint8 len)
{
    return crc16Run(data, 0x1D0F, len);
}

quint16 CalculateCrc16From(const quint8* data, quint16 crc, quint8 len)
{
    // The result is complemented, so it must be inverted again before it can start a following
    // block; CalculateCrc16Long returns the plain register.
    return quint16(~crc16Run(data, crc, len));
}

quint16 CalculateCrc16Long(const quint8* data, quint16 crc, quint16 len)
{
    return crc16Run(data, crc, len);
}

quint16 CalculateCrc16Bitwise(const quint8* data, quint16 len)
{
    quint16 crc = 0;
    for (quint16 i = 0; i < len; ++i) {
        crc ^= quint16(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? quint16((crc << 1) ^ 0x1021u) : quint16(crc << 1);
    }
    return crc;
}
