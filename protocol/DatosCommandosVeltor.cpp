/*
 * Codes a payload of Uid, big-endian 16-bit length and message, 9 bytes plus the message.
 */
#include "protocol/DatosCommandosVeltor.h"

#include "protocol/WireBytes.h"

using namespace WireBytes;

quint32 DatosCommandosVeltor::getLen() const
{
    return 9 + quint32(lenMensaje);
}

bool DatosCommandosVeltor::fromBuffer(const quint8* bytes, quint16 len)
{
    if (len < 9)
        return false;
    uid = Uid::fromBytes(bytes);
    lenMensaje = readBe16(bytes + 7);
    // Bytes beyond the message are allowed. A length field of 01 2C means 300, so len must be at
    // least 309.
    if (quint32(len) < 9 + quint32(lenMensaje))
        return false;
    mensaje = QByteArray(reinterpret_cast<const char*>(bytes + 9), lenMensaje);
    return true;
}

bool DatosCommandosVeltor::toByteArray(QByteArray& out)
{
    if (mensaje.size() > 0xFFFF)
        return false;
    appendBytes(out, uid.bytes, Uid::Len);
    // Brings the stored length in line with the message, so that getLen() then gives the size just
    // written.
    lenMensaje = quint16(mensaje.size());
    appendBe16(out, lenMensaje);
    out.append(mensaje);
    return true;
}

void DatosCommandosVeltor::setDatos(const Uid& nuevo)
{
    uid = nuevo;
}

void DatosCommandosVeltor::getDatos(Uid& salida) const
{
    salida = uid;
}

void DatosCommandosVeltor::getMensaje(QByteArray& salida) const
{
    salida = mensaje;
}
