#pragma once

#include "engine/CHidCom.h"

#include <QByteArray>
#include <QtGlobal>

// The reader port: the small object through which the transaction engine talks to the card reader. It
// wraps one CHidCom, applies the engine's read time-out limits, gathers one read into a byte array and
// offers a presence test that leaves the open port alone. Owned by the engine; used by its worker thread
// or, while the engine is locked, by the updater thread. Knows nothing of frames.
class ProxR0
{
public:
    ProxR0();
    virtual ~ProxR0();

    // Opens the reader; the receive queue is emptied whatever the result.
    bool abrir();
    // Empties the receive queue and closes the reader.
    void cerrar();
    // Bytes handed to the reader, -1 when not open, -2 when a report failed.
    qint16 enviar(const quint8* datos, quint16 longitud);
    // One read of at most one report; 0 ms reads for 200 ms, more than 5000 ms for 5000 ms. True when
    // bytes arrived; they replace the previous answer. Otherwise the previous answer stays.
    bool recibir(quint16 milisegundos);
    // Copies the last answer; always true.
    bool getRespuesta(QByteArray& respuesta) const;
    // Whether a reader is attached, through a short-lived transport of its own.
    static bool hayDispositivo();

    // The time-out that recibir uses for a requested one.
    static quint16 timeoutEfectivo(quint16 milisegundos);

private:
    CHidCom hid;
    QByteArray respuesta;
};
