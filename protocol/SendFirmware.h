#pragma once

#include "protocol/LumetraDatosInterface.h"

// Payload of reader command 11, one firmware chunk: the 8-byte
// SendFirmwareHeader, then the chunk's data. Len Datos travels as set; it is
// not compared with the data.
class SendFirmware : public LumetraDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoLumetra::EnvioFirmware;

    static constexpr quint32 LenHeader = 8;

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) const override;
    void setSendFirmware(SendFirmwareHeader header, const QByteArray& datos) override;
    void getSendFirmware(SendFirmwareHeader& header, QByteArray& datos) const override;

private:
    SendFirmwareHeader header;
    QByteArray datos;
};
