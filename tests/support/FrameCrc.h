#pragma once

#include <QByteArray>

#include <cstdint>

namespace KiroTest
{

// CRC-32 of the common frame (zlib's routine, continued from the installation's
// start value): written here apart from the program's own routine, so that
// golden frames in tests do not share a mistake with the code under test.
std::uint32_t frameCrc(const QByteArray& bytes);

// CRC-32 of an update file's signature, from the installation's signature start value.
std::uint32_t signatureCrc(const QByteArray& bytes);

// The bytes followed by their frame CRC, least significant byte first.
QByteArray sealFrame(const QByteArray& bytes);

// Literal hexadecimal text (blanks allowed) to bytes, for golden frames.
QByteArray hexBytes(const char* text);

} // namespace KiroTest
