#pragma once

#include "protocol/Uid.h"

#include <QByteArray>
#include <QtGlobal>

// Commands of the back-end message set (the header's Commando byte).
namespace ComandoVeltor
{
enum : quint8
{
    NoSeteado = 0,
    Inicio = 1,
    Datos = 2,
    Resultado = 3,
    ConsultaEstado = 7,
};
} // namespace ComandoVeltor

// Records through which the back-end message set is filled and read.

// Start of a card operation: the operation and the card.
struct DatosInicio
{
    quint8 codigoOperacion = 0; // 1 balance query, 2 top-up
    Uid uid;
};

// The fixed fields of the back-end's final result.
struct DatosResultado
{
    quint64 transId = 0;
    Uid uid;
    quint8 codigoOperacion = 0; // 1 balance query, 2 top-up
    quint32 codigoResultado = 0;
    quint32 codigoUsuario = 0;
    quint16 lenMensaje = 0;
    quint16 lenDatos = 0; // 4 for a balance query, 16 for a top-up
};

// The four amounts of a top-up result, in wire order. 32-bit words as the
// back-end sends them; not interpreted here.
struct SaldosCarga
{
    quint32 saldoActual = 0;
    quint32 saldoAnterior = 0;
    quint32 saldoCargado = 0;
    quint32 saldoPendiente = 0;
};

// Typed payload of one back-end command: the fields at the start of a frame's
// payload, before the opaque Encripted data. Owned by the frame class of its
// command, which reaches it only through this interface. An operation that a
// class does not provide does nothing and leaves its outputs untouched.
class VeltorDatosInterface
{
public:
    // Length of the serialised payload.
    virtual quint32 getLen() const = 0;
    // Parses the payload from the start of the bytes; false when they do not
    // hold it (the fields read so far stay).
    virtual bool fromBuffer(const quint8* bytes, quint16 len) = 0;
    // Appends the serialised payload; false when the values have no serial form.
    virtual bool toByteArray(QByteArray& out) = 0;
    virtual void setInicio(quint32, DatosInicio) {}
    virtual void getInicio(quint32&, DatosInicio&) const {}
    virtual void setSinUso(quint64) {}
    virtual void getSinUso(quint64&) const {}
    virtual void setDatos(const Uid&) {}
    virtual void getDatos(Uid&) const {}
    virtual void setResultado(DatosResultado) {}
    virtual void getResultado(DatosResultado&) const {}
    virtual void setSaldos(SaldosCarga) {}
    virtual void getSaldos(SaldosCarga&) const {}
    virtual void setSaldo(quint32) {}
    virtual void getSaldo(quint32&) const {}
    virtual void getNumeroLogico(QByteArray&) const {}
    virtual void getNumeroTicket(QByteArray&) const {}
    virtual void getMensaje(QByteArray&) const {}
    virtual ~VeltorDatosInterface() = default;
};
