/*
 * Reads and writes a payload that exists only in responses: a big-endian 16-bit length, then that
 * many message bytes. The mode given at construction decides every layout question.
 */
#include "protocol/ConsultaEstadoTransaction.h"

#include "protocol/WireBytes.h"

using namespace WireBytes;

ConsultaEstadoTransaction::ConsultaEstadoTransaction(quint32 modo)
    : modo(modo)
{
}

quint32 ConsultaEstadoTransaction::getLen() const
{
    return esRespuesta() ? quint32(mensaje.size()) + 2 : 0;
}

bool ConsultaEstadoTransaction::fromBuffer(const quint8* bytes, quint16 len)
{
    if (!esRespuesta())
        return len == 0;
    if (len < 2)
        return false;
    const quint16 l = readBe16(bytes);
    // The length must match exactly, with no bytes left over. The sum is 32-bit, so a length of
    // 0xFFFF gives 65537 and is refused instead of wrapping to 1.
    if (quint32(len) != quint32(l) + 2)
        return false;
    mensaje = QByteArray(reinterpret_cast<const char*>(bytes + 2), l);
    return true;
}

bool ConsultaEstadoTransaction::toByteArray(QByteArray& out)
{
    if (!esRespuesta())
        return true;
    // Checked before anything is appended, so a refusal leaves out as it was.
    if (mensaje.size() > 0xFFFF)
        return false;
    appendBe16(out, quint16(mensaje.size()));
    out.append(mensaje);
    return true;
}

void ConsultaEstadoTransaction::getMensaje(QByteArray& salida) const
{
    salida = mensaje;
}
