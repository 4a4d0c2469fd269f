#pragma once

#include "protocol/LumetraDatosInterface.h"

// Payload of reader command 10, the start of a firmware transfer: the image's
// length and its uncompressed length, little-endian.
class StartFirmware : public LumetraDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoLumetra::InicioFirmware;

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) const override;
    void setStartFirmware(quint32 lenFirmware, quint32 lenFirmwareDescomprimido) override;
    void getStartFirmware(DatosStartFirmware& datos) const override;

private:
    DatosStartFirmware datos;
};
