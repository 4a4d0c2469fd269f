/*
 * Converts a back-end result between its fields and big-endian wire bytes. A fixed part and a
 * message with its 16-bit length come first; the operation code then selects one of two tails, an
 * amount with the card number, or four amounts with card number and ticket. fromBuffer and
 * toByteArray share this layout, and getLen has to agree with it, because TypedPayload sizes and
 * slices frames by that length. The texts of the tail carry no length, only a terminator.
 */
#include "protocol/ResultadoCommandos.h"

#include "protocol/WireBytes.h"

using namespace WireBytes;

namespace
{

const quint8 OperacionConsultaSaldo = 1;
const quint8 OperacionAplicarCarga = 2;

} // namespace

quint32 ResultadoCommandos::getLen() const
{
    // 28 is the 26 bytes before the message plus the 2 of lenDatos; the final 1 is the card
    // number's terminator. A balance query with no message and a 10-digit number gives 28 + 0 + 4
    // + 10 + 1 = 43.
    quint32 len = 28 + quint32(mensaje.size()) + resultado.lenDatos + quint32(numeroLogico.size()) + 1;
    if (resultado.codigoOperacion == OperacionAplicarCarga)
        len += quint32(numeroTicket.size()) + 1;
    return len;
}

bool ResultadoCommandos::fromBuffer(const quint8* bytes, quint16 len16)
{
    // All offsets are 32-bit: a length field near 65,535 must not wrap.
    const quint32 len = len16;
    if (len < 28)
        return false;
    resultado.transId = readBe64(bytes);
    resultado.uid = Uid::fromBytes(bytes + 8);
    resultado.codigoOperacion = bytes[15];
    resultado.codigoResultado = readBe32(bytes + 16);
    resultado.codigoUsuario = readBe32(bytes + 20);
    resultado.lenMensaje = readBe16(bytes + 24);
    const quint32 lm = resultado.lenMensaje;
    // Also covers the two bytes of lenDatos that follow the message, so the read at 26 + lm stays
    // inside.
    if (len < 28 + lm)
        return false;
    mensaje = QByteArray(reinterpret_cast<const char*>(bytes + 26), int(lm));
    resultado.lenDatos = readBe16(bytes + 26 + lm);
    const quint32 ld = resultado.lenDatos;

    if (resultado.codigoOperacion == OperacionConsultaSaldo) {
        if (!(len > 28 + lm + ld && len > 32 + lm))
            return false;
        saldo = readBe32(bytes + 28 + lm);
        // The last byte is the terminator, whatever its value.
        numeroLogico = QByteArray(reinterpret_cast<const char*>(bytes + 32 + lm), int(len - 1 - (32 + lm)));
        return true;
    }
    if (resultado.codigoOperacion == OperacionAplicarCarga) {
        if (!(len > 28 + lm + ld && len > 44 + lm))
            return false;
        saldos.saldoActual = readBe32(bytes + 28 + lm);
        saldos.saldoAnterior = readBe32(bytes + 32 + lm);
        saldos.saldoCargado = readBe32(bytes + 36 + lm);
        saldos.saldoPendiente = readBe32(bytes + 40 + lm);
        const quint32 inicioNumero = 44 + lm;
        if (bytes[inicioNumero] == 0)
            return false;
        // The search can start one byte on, since the first is known to be non-zero. With no
        // message and a 3-byte card number, fin goes from 45 to 47 and the ticket starts at 48.
        quint32 fin = inicioNumero + 1;
        while (fin < len && bytes[fin] != 0)
            ++fin;
        if (fin >= len)
            return false;
        // At least one ticket byte and its terminator after the card number's 0.
        if (len - (fin + 1) < 2)
            return false;
        numeroLogico = QByteArray(reinterpret_cast<const char*>(bytes + inicioNumero), int(fin - inicioNumero));
        numeroTicket = QByteArray(reinterpret_cast<const char*>(bytes + fin + 1), int(len - 1 - (fin + 1)));
        return true;
    }
    return false;
}

bool ResultadoCommandos::toByteArray(QByteArray& out)
{
    const bool saldoSimple = resultado.codigoOperacion == OperacionConsultaSaldo && resultado.lenDatos == 4;
    const bool carga = resultado.codigoOperacion == OperacionAplicarCarga && resultado.lenDatos == 16;
    // Checked before anything is appended, so a refusal leaves out unchanged; the message limit is
    // what its 16-bit length field can hold.
    if ((!saldoSimple && !carga) || mensaje.size() > 0xFFFF)
        return false;

    appendBe64(out, resultado.transId);
    appendBytes(out, resultado.uid.bytes, Uid::Len);
    appendByte(out, resultado.codigoOperacion);
    appendBe32(out, resultado.codigoResultado);
    appendBe32(out, resultado.codigoUsuario);
    // The length is taken from the message itself and replaces whatever setResultado stored, so
    // the method cannot be const.
    resultado.lenMensaje = quint16(mensaje.size());
    appendBe16(out, resultado.lenMensaje);
    out.append(mensaje);
    appendBe16(out, resultado.lenDatos);
    if (saldoSimple) {
        appendBe32(out, saldo);
        out.append(numeroLogico);
        appendByte(out, 0);
    } else {
        appendBe32(out, saldos.saldoActual);
        appendBe32(out, saldos.saldoAnterior);
        appendBe32(out, saldos.saldoCargado);
        appendBe32(out, saldos.saldoPendiente);
        out.append(numeroLogico);
        appendByte(out, 0);
        out.append(numeroTicket);
        appendByte(out, 0);
    }
    return true;
}

void ResultadoCommandos::setResultado(DatosResultado valor)
{
    resultado = valor;
}

void ResultadoCommandos::getResultado(DatosResultado& salida) const
{
    salida = resultado;
}

void ResultadoCommandos::setSaldos(SaldosCarga valor)
{
    saldos = valor;
}

void ResultadoCommandos::getSaldos(SaldosCarga& salida) const
{
    salida = saldos;
}

void ResultadoCommandos::setSaldo(quint32 valor)
{
    saldo = valor;
}

void ResultadoCommandos::getSaldo(quint32& salida) const
{
    salida = saldo;
}

// Like the ticket and the message, this has no setter: fromBuffer is what fills it.
void ResultadoCommandos::getNumeroLogico(QByteArray& salida) const
{
    salida = numeroLogico;
}

void ResultadoCommandos::getNumeroTicket(QByteArray& salida) const
{
    salida = numeroTicket;
}

void ResultadoCommandos::getMensaje(QByteArray& salida) const
{
    salida = mensaje;
}
