#pragma once

#include "protocol/LumetraDatosInterface.h"

// Payload of reader command 5, the status query: empty in a request; the
// 10-byte FirmwareInfo in a response.
class FirmwareProx : public LumetraDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoLumetra::Estado;
    // Its layout differs between request and response: the frame makes it with its mode.
    static constexpr bool TomaModo = true;

    static constexpr quint32 LenInfo = 10;

    explicit FirmwareProx(quint32 modo);

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) const override;
    void setFirmwareInfo(FirmwareInfo info) override;
    void getFirmwareInfo(FirmwareInfo& info) const override;

private:
    bool esRespuesta() const { return modo == 1; }

    quint32 modo;
    FirmwareInfo info;
};
