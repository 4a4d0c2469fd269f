#pragma once

#include "protocol/FrameDump.h"
#include "protocol/ProtocoloTipado.h"
#include "protocol/VeltorDatosInterface.h"

#include <QByteArray>
#include <QtGlobal>

#include <iosfwd>

// Frame class of the messages exchanged with the fare back-end (protocol
// version 6). Error responses carry a Mensaje after the expanded error code.
// The back-end's commands choose the typed payload object (crearDatos); the
// payload and the opaque Encripted data behind it, which are only copied,
// never interpreted, are kept as in every message set (ProtocoloTipado).
//
// Made fresh by the transaction engine for each frame, as a request (mode 0)
// or a response (mode 1), and used on that thread only. The response-mode
// setters (setResultado...) are the back-end's side of the exchange.
//
// Typed accessors return false on misuse (wrong mode, wrong command, an
// unexpected Codigo de operacion) after logging "Error ProtocoloVeltor **** "
// and the reason at level 0, and leave the object as it was.
class ProtocoloVeltor : public ProtocoloTipado<ProtocoloVeltor, VeltorDatosInterface>
{
public:
    static constexpr const char* Nombre = "ProtocoloVeltor";

    using ProtocoloTipado::ProtocoloTipado;

    // True: an error response carries the Mensaje.
    bool tieneMensaje() const override;
    QByteArray getMensaje() const override;
    void setMensaje(const QByteArray& mensaje) override;
    quint8 getVersion() const override;
    bool checkVersion(quint8 version) const override;
    void crearDatos() override;

    // Requests.
    bool setInicio(quint32 idUsuario, DatosInicio inicio);
    bool setInicio(quint32 idUsuario, quint8 codigoOperacion, const Uid& uid);
    bool setDatosCommandos(const Uid& uid);
    bool setConsultaEstado();

    bool getInicio(quint32& idUsuario, DatosInicio& inicio) const;
    bool getInicio(quint32& idUsuario, quint8& codigoOperacion, Uid& uid) const;

    // Either mode (the Encripted data: setEncriptedData, getEncriptedData).
    bool getDatosCommandos(Uid& uid, QByteArray& mensaje) const;
    bool getConsultaEstado(QByteArray& mensaje) const;

    // Responses.
    bool getResultado(DatosResultado& resultado) const;
    bool getResultado(quint64& transId, Uid& uid, quint8& codigoOperacion, quint32& codigoResultado,
                      quint32& codigoUsuario) const;
    bool getResultadoSaldo(quint32& saldo, QByteArray& mensaje, QByteArray& numeroLogico) const;
    bool getResultadoCarga(SaldosCarga& saldos, QByteArray& mensaje, QByteArray& numeroLogico,
                           QByteArray& numeroTicket) const;

    bool setResultado(DatosResultado resultado);
    bool setResultado(quint64 transId, const Uid& uid, quint8 codigoOperacion, quint32 codigoResultado,
                      quint32 codigoUsuario);
    bool setResultadoSaldo(quint32 saldo);
    bool setResultadoCarga(SaldosCarga saldos);
    bool setResultadoSaldo(DatosResultado resultado, quint32 saldo);
    bool setResultadoCarga(DatosResultado resultado, SaldosCarga saldos);

    // The whole frame as log lines: the header lines, then the payload's. Texts from the back-end
    // (Mensaje, card and ticket numbers) are written byte for byte, as they came.
    friend std::ostream& operator<<(std::ostream& stream, const ProtocoloVeltor& protocolo);

private:
    bool modoRespuestaValido() const;
    bool modoRequerimientoValido() const;
    bool comandoResultadoValido() const;
    // Each logs why it refuses: an operation other than balance query or
    // top-up; an operation other than the one expected.
    static bool operacionAdmitida(quint8 codigo);
    static bool operacionEsperada(quint8 codigo, quint8 esperada);
    // The fixed fields of a result response; false (logged) on any other frame.
    bool leerResultado(DatosResultado& resultado) const;
    void volcarCampos(const FrameDump::Lines& lineas, quint8 comando) const;

    QByteArray mensaje;
};
