#pragma once

#include "protocol/LumetraDatosInterface.h"

// Payload of reader command 4: in a request the detection timeout in
// seconds (1 byte); in a response the Uid of the detected card, followed by
// the Encripted data.
class StartDetectCard : public LumetraDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoLumetra::DeteccionTarjeta;
    // Its layout differs between request and response: the frame makes it with its mode.
    static constexpr bool TomaModo = true;

    explicit StartDetectCard(quint32 modo);

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) const override;
    void setDeteccionTimeout(quint8 segundos) override;
    void getDeteccionTimeout(quint8& segundos) const override;
    void setUidDetectado(Uid uid) override;
    void getUidDetectado(Uid& uid) const override;

private:
    bool esRespuesta() const { return modo == 1; }

    quint8 deteccionTimeout = 0;
    Uid uidDetectado;
    quint32 modo;
};
