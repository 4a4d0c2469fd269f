/*
 * Builds and splits integers byte by byte with shifts, so the result does not depend on the host's
 * byte order or on pointer alignment. The read and write helpers work on raw pointers and check no
 * bounds, while the append helpers grow a QByteArray, the wider ones by calling the narrower.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

// Reading and writing integers in their wire byte order. Internal to the
// protocol library; callers have checked the room before.
namespace WireBytes
{

inline quint16 readBe16(const quint8* p)
{
    return quint16((quint16(p[0]) << 8) | p[1]);
}

inline quint32 readBe32(const quint8* p)
{
    // The bytes are widened to unsigned before shifting: as a plain int, 0x80 << 24 would run into
    // the sign bit.
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

inline quint64 readBe64(const quint8* p)
{
    return (quint64(readBe32(p)) << 32) | readBe32(p + 4);
}

inline quint16 readLe16(const quint8* p)
{
    return quint16(p[0] | (quint16(p[1]) << 8));
}

inline quint32 readLe32(const quint8* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

inline void writeBe16(quint8* p, quint16 v)
{
    p[0] = quint8(v >> 8);
    p[1] = quint8(v);
}

inline void writeBe32(quint8* p, quint32 v)
{
    p[0] = quint8(v >> 24);
    p[1] = quint8(v >> 16);
    p[2] = quint8(v >> 8);
    p[3] = quint8(v);
}

inline void writeLe32(quint8* p, quint32 v)
{
    p[0] = quint8(v);
    p[1] = quint8(v >> 8);
    p[2] = quint8(v >> 16);
    p[3] = quint8(v >> 24);
}

inline void appendByte(QByteArray& out, quint8 v)
{
    out.append(char(v));
}

inline void appendBe16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v));
}

inline void appendBe32(QByteArray& out, quint32 v)
{
    appendBe16(out, quint16(v >> 16));
    appendBe16(out, quint16(v));
}

inline void appendBe64(QByteArray& out, quint64 v)
{
    appendBe32(out, quint32(v >> 32));
    appendBe32(out, quint32(v));
}

inline void appendLe16(QByteArray& out, quint16 v)
{
    out.append(char(v));
    out.append(char(v >> 8));
}

inline void appendLe32(QByteArray& out, quint32 v)
{
    // Low half first, and appendLe16 puts its low byte first, so 0x01020304 is appended as 04 03
    // 02 01.
    appendLe16(out, quint16(v));
    appendLe16(out, quint16(v >> 16));
}

inline void appendBytes(QByteArray& out, const quint8* p, int n)
{
    out.append(reinterpret_cast<const char*>(p), n);
}

// The pointer is borrowed from the array and holds only until the array is changed or destroyed.
inline const quint8* bytesOf(const QByteArray& a)
{
    return reinterpret_cast<const quint8*>(a.constData());
}

// Each byte as two lower-case hexadecimal digits followed by one blank.
inline QByteArray hexWithBlanks(const quint8* p, int n)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(n * 3);
    for (int i = 0; i < n; ++i) {
        // High digit first, so 0x4a gives 4, a and a blank. The last byte keeps its blank too,
        // which makes the result exactly 3 * n characters.
        out.append(digits[p[i] >> 4]);
        out.append(digits[p[i] & 0x0F]);
        out.append(' ');
    }
    return out;
}

inline QByteArray hexWithBlanks(const QByteArray& a)
{
    return hexWithBlanks(bytesOf(a), a.size());
}

} // namespace WireBytes
