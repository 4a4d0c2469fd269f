/*
 * One class serves two layouts, picked by the mode given at construction: 1 means a response with
 * a 7-byte Uid, any other value a request with one timeout byte.
 */
#include "protocol/StartDetectCard.h"

#include "protocol/WireBytes.h"

StartDetectCard::StartDetectCard(quint32 modo)
    : modo(modo)
{
}

quint32 StartDetectCard::getLen() const
{
    return esRespuesta() ? Uid::Len : 1;
}

bool StartDetectCard::fromBuffer(const quint8* bytes, quint16 len)
{
    // The minimum follows the mode: 7 bytes or 1. Longer input is accepted, and TypedPayload::leer
    // takes the rest as Encripted data.
    if (len < getLen())
        return false;
    if (esRespuesta())
        uidDetectado = Uid::fromBytes(bytes);
    else
        deteccionTimeout = bytes[0];
    return true;
}

bool StartDetectCard::toByteArray(QByteArray& out) const
{
    if (esRespuesta())
        WireBytes::appendBytes(out, uidDetectado.bytes, Uid::Len);
    else
        WireBytes::appendByte(out, deteccionTimeout);
    return true;
}

void StartDetectCard::setDeteccionTimeout(quint8 segundos)
{
    deteccionTimeout = segundos;
}

void StartDetectCard::getDeteccionTimeout(quint8& segundos) const
{
    segundos = deteccionTimeout;
}

void StartDetectCard::setUidDetectado(Uid uid)
{
    uidDetectado = uid;
}

void StartDetectCard::getUidDetectado(Uid& uid) const
{
    uid = uidDetectado;
}
