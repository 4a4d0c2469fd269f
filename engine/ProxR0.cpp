/*
 * Wraps one USB transport and turns its byte queue into whole answers. A successful recibir
 * replaces the stored answer, which getRespuesta then hands out as often as asked, so only
 * recibir's result tells a new answer from an old one.
 */
#include "engine/ProxR0.h"

namespace
{
constexpr quint16 TimeoutPorDefecto = 200;
constexpr quint16 TimeoutMaximo = 5000;
constexpr quint16 TamanoBloque = 100;
} // namespace

ProxR0::ProxR0() = default;

ProxR0::~ProxR0() = default;

bool ProxR0::abrir()
{
    const bool abierto = hid.open();
    hid.clearQueue();
    return abierto;
}

void ProxR0::cerrar()
{
    hid.clearQueue();
    hid.close();
}

qint16 ProxR0::enviar(const quint8* datos, quint16 longitud)
{
    // Counts up to 32767 survive the narrowing to a signed 16-bit value, and -1 and -2 pass
    // unchanged.
    return static_cast<qint16>(hid.write(longitud, datos));
}

quint16 ProxR0::timeoutEfectivo(quint16 milisegundos)
{
    if (milisegundos == 0)
        return TimeoutPorDefecto;
    if (milisegundos > TimeoutMaximo)
        return TimeoutMaximo;
    return milisegundos;
}

bool ProxR0::recibir(quint16 milisegundos)
{
    if (!hid.read(timeoutEfectivo(milisegundos)))
        return false;
    if (hid.queueSize() == 0)
        return false;
    respuesta.clear();
    quint8 bloque[TamanoBloque];
    while (hid.queueSize() > 0) {
        const quint16 n = hid.pop(bloque, TamanoBloque);
        respuesta.append(reinterpret_cast<const char*>(bloque), n);
    }
    return true;
}

bool ProxR0::getRespuesta(QByteArray& salida) const
{
    salida = respuesta;
    return true;
}

bool ProxR0::hayDispositivo()
{
    CHidCom prueba;
    return prueba.isPresent();
}
