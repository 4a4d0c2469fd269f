#pragma once

#include "protocol/FrameDump.h"
#include "protocol/LumetraDatosInterface.h"
#include "protocol/ProtocoloTipado.h"

#include <QByteArray>
#include <QtGlobal>

#include <iosfwd>

// Frame class of the messages exchanged with the USB card reader (protocol
// version 2). Error responses carry no message, at most the expanded error
// code. The reader's commands choose the payload object (crearDatos); the
// payload and the opaque Encripted data behind it are kept as in every
// message set (ProtocoloTipado).
//
// Made fresh for each frame, as a request (mode 0, to the reader) or a
// response (mode 1, from the reader), by the engine's worker thread or the
// updater thread while it flashes firmware; used on that thread only.
//
// Typed accessors return false on misuse after logging
// "Error ProtocoloLumetra **** " and the reason at level 0, and leave the
// object as it was. Setters switch the object to their command.
class ProtocoloLumetra : public ProtocoloTipado<ProtocoloLumetra, LumetraDatosInterface>
{
public:
    static constexpr const char* Nombre = "ProtocoloLumetra";

    // A new frame holds command 0 and no payload object.
    explicit ProtocoloLumetra(quint32 modo);

    // False: an error response carries at most the expanded error code.
    bool tieneMensaje() const override;
    QByteArray getMensaje() const override;
    // Stores nothing; logs a non-empty text.
    void setMensaje(const QByteArray& mensaje) override;
    void crearDatos() override;

    // Command 2, either mode (the Encripted data: setEncriptedData, getEncriptedData).
    bool setDatosCommandos(const Uid& uid);
    bool getDatosCommandos(Uid& uid) const;

    // Command 4.
    bool setDeteccionTimeout(quint8 segundos);
    bool getDeteccionTimeout(quint8& segundos) const;
    bool getDeteccionTimeout(quint8* segundos) const;
    bool setUidDetectado(const Uid& uid);
    bool getUidDetectado(Uid& uid) const;
    bool getUidDetectado(Uid* uid) const;

    // Command 5.
    bool getFirmwareProx(FirmwareInfo& info) const;

    // Command 6.
    bool setResetProx(quint8 bootLoader);
    bool getResetProx(quint8& bootLoader) const;

    // Commands 10 and 11.
    bool setStartFirmware(quint32 lenFirmware, quint32 lenFirmwareDescomprimido);
    bool getStartFirmware(DatosStartFirmware& datos) const;
    bool setSendFirmware(SendFirmwareHeader header, const QByteArray& datos);
    bool getSendFirmware(SendFirmwareHeader& header, QByteArray& datos) const;

    // The reader's state byte as two flags: 0 application running, 1 boot
    // loader with a valid application, 3 boot loader without one. Any other
    // value leaves both outputs as the caller set them.
    static void decodeEstado(quint8 estado, quint8& enBootLoader, quint8& aplicacionValida);

    // The whole frame as log lines: the header lines, then the payload's.
    friend std::ostream& operator<<(std::ostream& stream, const ProtocoloLumetra& protocolo);

private:
    void volcarCampos(const FrameDump::Lines& lineas, quint8 comando) const;
};
