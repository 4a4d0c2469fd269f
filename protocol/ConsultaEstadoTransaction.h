#pragma once

#include "protocol/VeltorDatosInterface.h"

// Payload of back-end command 7 (ConsultaEstado): empty in a request; in a
// response a Mensaje with its 16-bit length and nothing else.
class ConsultaEstadoTransaction : public VeltorDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoVeltor::ConsultaEstado;
    // Its layout differs between request and response: the frame makes it with its mode.
    static constexpr bool TomaModo = true;

    explicit ConsultaEstadoTransaction(quint32 modo);

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) override;
    void getMensaje(QByteArray& mensaje) const override;

private:
    bool esRespuesta() const { return modo == 1; }

    QByteArray mensaje;
    quint32 modo;
};
