#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

// The card identifier: 7 opaque bytes, copied unchanged between reader and
// back-end messages and never reordered.
struct Uid
{
    static constexpr int Len = 7;

    quint8 bytes[Len] = {};

    // The first 7 bytes of p.
    static Uid fromBytes(const quint8* p)
    {
        Uid uid;
        std::memcpy(uid.bytes, p, Len);
        return uid;
    }

    // The first 7 bytes of a byte array; missing bytes stay 0.
    static Uid fromByteArray(const QByteArray& a)
    {
        Uid uid;
        std::memcpy(uid.bytes, a.constData(), size_t(qMin(a.size(), Len)));
        return uid;
    }

    QByteArray toByteArray() const { return QByteArray(reinterpret_cast<const char*>(bytes), Len); }

    bool operator==(const Uid& other) const { return std::memcmp(bytes, other.bytes, Len) == 0; }
    bool operator!=(const Uid& other) const { return !(*this == other); }
};
