/*
 * Computes the checksums with zlib, frame and signature differing only in their start value, and
 * builds test frames from bytes or hex text.
 */
#include "support/FrameCrc.h"

#include "installation_settings.h"

#include <zlib.h>

namespace KiroTest
{

namespace
{

std::uint32_t zlibCrc(std::uint32_t start, const QByteArray& bytes)
{
    // zlib takes start as the finished CRC of preceding bytes and does the inversions itself; 0
    // would give the plain CRC-32.
    return static_cast<std::uint32_t>(
        crc32(start, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

} // namespace

std::uint32_t frameCrc(const QByteArray& bytes)
{
    return zlibCrc(InstallationSettings::frameCrcStart, bytes);
}

std::uint32_t signatureCrc(const QByteArray& bytes)
{
    return zlibCrc(InstallationSettings::signatureCrcStart, bytes);
}

QByteArray sealFrame(const QByteArray& bytes)
{
    const std::uint32_t crc = frameCrc(bytes);
    QByteArray out = bytes;
    // A CRC of 0x12345678 is appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return out;
}

QByteArray hexBytes(const char* text)
{
    QByteArray compact(text);
    compact.replace(' ', QByteArray()).replace('\n', QByteArray());
    return QByteArray::fromHex(compact);
}

} // namespace KiroTest
