/*
 * Moves a user id, operation code and card Uid between members and their wire form: the id
 * big-endian in bytes 0 to 3, the code in byte 4, the Uid from byte 5.
 */
#include "protocol/InicioCommandos.h"

#include "protocol/WireBytes.h"

using namespace WireBytes;

quint32 InicioCommandos::getLen() const
{
    return Len;
}

bool InicioCommandos::fromBuffer(const quint8* bytes, quint16 len)
{
    // Tested before the first assignment, so a short buffer changes nothing.
    if (len < Len)
        return false;
    idUsuario = readBe32(bytes);
    inicio.codigoOperacion = bytes[4];
    inicio.uid = Uid::fromBytes(bytes + 5);
    return true;
}

bool InicioCommandos::toByteArray(QByteArray& out)
{
    appendBe32(out, idUsuario);
    appendByte(out, inicio.codigoOperacion);
    appendBytes(out, inicio.uid.bytes, Uid::Len);
    return true;
}

void InicioCommandos::setInicio(quint32 id, DatosInicio datos)
{
    idUsuario = id;
    inicio = datos;
}

void InicioCommandos::getInicio(quint32& id, DatosInicio& datos) const
{
    id = idUsuario;
    datos = inicio;
}
