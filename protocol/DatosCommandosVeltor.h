#pragma once

#include "protocol/VeltorDatosInterface.h"

// Payload of back-end command 2 (Datos): Uid, a Mensaje with its 16-bit
// length, then the Encripted data. The program's requests carry an empty
// Mensaje; it has no setter.
class DatosCommandosVeltor : public VeltorDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoVeltor::Datos;

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) override;
    void setDatos(const Uid& uid) override;
    void getDatos(Uid& uid) const override;
    void getMensaje(QByteArray& mensaje) const override;

private:
    Uid uid;
    quint16 lenMensaje = 0; // as last parsed or written
    QByteArray mensaje;
};
