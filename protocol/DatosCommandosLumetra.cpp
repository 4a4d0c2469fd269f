/*
 * Carries a card's Uid as a payload of Uid::Len bytes, with the same layout for reading and
 * writing.
 */
#include "protocol/DatosCommandosLumetra.h"

#include "protocol/WireBytes.h"

quint32 DatosCommandosLumetra::getLen() const
{
    return Uid::Len;
}

bool DatosCommandosLumetra::fromBuffer(const quint8* bytes, quint16 len)
{
    // Only a minimum: bytes after the Uid are accepted and left unread.
    if (len < Uid::Len)
        return false;
    uid = Uid::fromBytes(bytes);
    return true;
}

bool DatosCommandosLumetra::toByteArray(QByteArray& out) const
{
    WireBytes::appendBytes(out, uid.bytes, Uid::Len);
    return true;
}

void DatosCommandosLumetra::setUid(Uid valor)
{
    uid = valor;
}

void DatosCommandosLumetra::getUid(Uid& salida) const
{
    salida = uid;
}
