#pragma once

#include "protocol/VeltorDatosInterface.h"

// Payload of back-end command 3 (Resultado): the final result of a card
// operation, with the Saldo and card number of a balance query or the four
// amounts, card number and ticket number of a top-up. A result of any other
// operation has no serial form; a new object (operation 0) is what the end
// packet to the reader is built from.
class ResultadoCommandos : public VeltorDatosInterface
{
public:
    // The command whose payload this is.
    static constexpr quint8 Comando = ComandoVeltor::Resultado;

    quint32 getLen() const override;
    bool fromBuffer(const quint8* bytes, quint16 len) override;
    bool toByteArray(QByteArray& out) override;
    void setResultado(DatosResultado resultado) override;
    void getResultado(DatosResultado& resultado) const override;
    void setSaldos(SaldosCarga saldos) override;
    void getSaldos(SaldosCarga& saldos) const override;
    void setSaldo(quint32 saldo) override;
    void getSaldo(quint32& saldo) const override;
    void getNumeroLogico(QByteArray& numeroLogico) const override;
    void getNumeroTicket(QByteArray& numeroTicket) const override;
    void getMensaje(QByteArray& mensaje) const override;

private:
    DatosResultado resultado;
    SaldosCarga saldos;
    quint32 saldo = 0;
    QByteArray numeroLogico;
    QByteArray numeroTicket;
    QByteArray mensaje;
};
