#pragma once

#include "protocol/VeltorDatosInterface.h"

// Payload of back-end command 1 (Inicio): Id de usuario, Codigo de operacion
// and the card's Uid, 12 bytes; the Encripted data follow.
class InicioCommandos : public VeltorDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoVeltor::Inicio;

    static constexpr quint32 Len = 12;

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) override;
    void setInicio(quint32 idUsuario, DatosInicio inicio) override;
    void getInicio(quint32& idUsuario, DatosInicio& inicio) const override;

private:
    quint32 idUsuario = 0;
    DatosInicio inicio;
};
