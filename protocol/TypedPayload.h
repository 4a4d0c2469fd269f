#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

// The payload of a frame of either message set: the typed record of its
// command, then the opaque Encripted data, which take every byte the record
// does not claim. Datos is the message set's payload interface (getLen,
// fromBuffer, toByteArray). Internal to the protocol library.
namespace TypedPayload
{

// Payload length: the record's, when there is one, plus the Encripted data.
template <typename Datos>
quint32 len(const Datos* datos, const QByteArray& encriptado)
{
    const quint32 enc = quint32(encriptado.size());
    return datos ? datos->getLen() + enc : enc;
}

// Writes the record and then the Encripted data at destino. False, with
// nothing written, when the record has no serial form or the two together are
// not exactly len bytes.
template <typename Datos>
bool escribir(Datos& datos, const QByteArray& encriptado, quint8* destino, quint16 len)
{
    QByteArray payload;
    if (!datos.toByteArray(payload))
        return false;
    if (quint64(payload.size()) + quint64(encriptado.size()) != len)
        return false;
    if (!payload.isEmpty())
        std::memcpy(destino, payload.constData(), size_t(payload.size()));
    if (!encriptado.isEmpty())
        std::memcpy(destino + payload.size(), encriptado.constData(), size_t(encriptado.size()));
    return true;
}

// Parses the record from the start of the len bytes at origen; what follows
// it becomes the Encripted data. False, with the Encripted data untouched,
// when the bytes do not hold the record.
template <typename Datos>
bool leer(Datos& datos, const quint8* origen, quint16 len, QByteArray& encriptado)
{
    if (!datos.fromBuffer(origen, len))
        return false;
    encriptado.clear();
    const quint32 n = datos.getLen();
    if (n < len)
        encriptado = QByteArray(reinterpret_cast<const char*>(origen + n), int(len - n));
    return true;
}

} // namespace TypedPayload
