/*
 * Carries a one-byte flag: parsing folds any non-zero byte to 1, whereas the setter and serialiser
 * keep the value as given, so setReset(5) writes 5 but fromBuffer reads that back as 1.
 */
#include "protocol/ResetProx.h"

#include "protocol/WireBytes.h"

quint32 ResetProx::getLen() const
{
    return 1;
}

bool ResetProx::fromBuffer(const quint8* bytes, quint16 len)
{
    if (len < 1)
        return false;
    bootLoader = bytes[0] != 0 ? 1 : 0;
    return true;
}

bool ResetProx::toByteArray(QByteArray& out) const
{
    // Written as the caller set it, not normalised.
    WireBytes::appendByte(out, bootLoader);
    return true;
}

void ResetProx::setReset(quint8 valor)
{
    bootLoader = valor;
}

void ResetProx::getReset(quint8& salida) const
{
    salida = bootLoader;
}
