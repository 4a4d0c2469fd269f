#pragma once

#include "protocol/LumetraDatosInterface.h"

// Payload of reader command 2 in both directions: the card's Uid; the
// Encripted data follow.
class DatosCommandosLumetra : public LumetraDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoLumetra::Datos;

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) const override;
    void setUid(Uid uid) override;
    void getUid(Uid& uid) const override;

private:
    Uid uid;
};
