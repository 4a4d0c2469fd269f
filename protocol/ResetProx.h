#pragma once

#include "protocol/LumetraDatosInterface.h"

// Payload of reader command 6: non-zero restarts the reader into its boot
// loader, 0 into its application.
class ResetProx : public LumetraDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoLumetra::Reset;

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) const override;
    void setReset(quint8 bootLoader) override;
    void getReset(quint8& bootLoader) const override;

private:
    quint8 bootLoader = 0;
};
