#pragma once

#include "foundation/Log.h"
#include "protocol/FrameDump.h"
#include "protocol/ProtocolLog.h"
#include "protocol/ProtocoloOrvan.h"
#include "protocol/TypedPayload.h"
#include "protocol/WireBytes.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <ostream>
#include <type_traits>

// What the back-end and the reader message sets do alike over the common
// frame: the payload object of the frame's current command (Datos is the
// set's payload interface) followed by the opaque Encripted data, the payload
// operations the codec calls, the making of the payload object for a command
// from the set's payload classes, the misuse line "Error <class> **** ", the
// mode and command checks of the typed accessors, and the frame of the dump
// around the payload's lines. Clase is the message set itself
// (ProtocoloVeltor, ProtocoloLumetra), whose Nombre opens its misuse lines;
// what its own commands, payload classes, version, error responses, accessors
// and dump lines make different stays in it.
//
// An object serves one frame on one thread, as ProtocoloOrvan says.
template <typename Clase, typename Datos>
class ProtocoloTipado : public ProtocoloOrvan
{
public:
    // The message sets construct through it (the back-end's set takes it over as its own).
    explicit ProtocoloTipado(quint32 modo)
        : ProtocoloOrvan(modo)
    {
    }
    ~ProtocoloTipado() override = default;

    // Writes the payload object's bytes and then the Encripted data: false,
    // with nothing written, without a payload object, when the object has no
    // serial form, or when the two are not exactly len bytes.
    bool escribirDatos(quint8* destino, quint16 len) override
    {
        return datos && TypedPayload::escribir(*datos, encriptedData, destino, len);
    }

    // Makes the payload object of the parsed command and reads it from the
    // start of the bytes; what it does not claim is the Encripted data. False
    // without a payload class (nothing logged) or when the bytes do not hold
    // the payload (logged).
    bool leerDatos(const quint8* origen, quint16 len) override
    {
        crearDatos();
        if (!datos)
            return false;
        if (!TypedPayload::leer(*datos, origen, len, encriptedData)) {
            logMal("NO pudo crear el buffer");
            return false;
        }
        return true;
    }

    quint32 getLenDatos() const override { return calcularLenDatos(); }
    void liberarHeader() override {}
    void borrarDatos() override { datos.reset(); }

    // Same value as getLenDatos.
    quint32 calcularLenDatos() const { return TypedPayload::len(datos.get(), encriptedData); }

    // The whole Encripted data, in or out; any mode and command.
    bool setEncriptedData(const QByteArray& valor)
    {
        encriptedData = valor;
        return true;
    }
    bool getEncriptedData(QByteArray& valor) const
    {
        valor = encriptedData;
        return true;
    }

protected:
    static void logMal(const QByteArray& texto)
    {
        protocolLog(QByteArray("Error ") + Clase::Nombre + " **** " + texto, 0);
    }

    // True in the one mode an accessor is for; otherwise the misuse line with texto.
    bool soloRequerimiento(const char* texto) const { return modoAdmitido(!esRespuesta(), texto); }
    bool soloRespuesta(const char* texto) const { return modoAdmitido(esRespuesta(), texto); }

    // True when the frame holds the command; otherwise the misuse line
    // antes + the frame's command in decimal + despues.
    bool comandoAdmitido(quint8 comando, const char* antes, const char* despues) const
    {
        if (getComando() == comando)
            return true;
        logMal(antes + QByteArray::number(getComando()) + despues);
        return false;
    }

    // crearDatos of a message set whose payload classes are Payloads: the old
    // payload object goes, and the one of the class whose Comando the frame
    // holds is made (with the frame's mode for the classes marked TomaModo);
    // none for a command without a payload class.
    template <typename... Payloads>
    void crearDatosDe()
    {
        static_assert(comandosDistintos<Payloads...>(), "two payload classes of the set claim the same command");
        datos.reset();
        const quint8 comando = getComando();
        // Tries the classes one after the other until one is the command's; as the
        // commands are distinct, at most one is.
        (void)(crearSiEs<Payloads>(comando) || ...);
    }

    // Switches the frame to a command it does not hold yet (a new header and
    // payload object); the same command keeps both.
    void asegurarComando(quint8 comando)
    {
        if (getComando() != comando)
            setComando(comando);
    }

    // A setter's last step: hands the values to the payload object of the
    // command the frame is switched to; false when there is none.
    template <typename Poner>
    bool ponerDatos(quint8 comando, Poner poner)
    {
        asegurarComando(comando);
        if (!datos)
            return false;
        poner(*datos);
        return true;
    }

    // A getter's last step: takes the values from the payload object; false,
    // nothing logged, when there is none.
    template <typename Tomar>
    bool tomarDatos(Tomar tomar) const
    {
        if (!datos)
            return false;
        tomar(*datos);
        return true;
    }

    // The same when the frame must hold the command, which is not logged either.
    template <typename Tomar>
    bool tomarDatos(quint8 comando, Tomar tomar) const
    {
        return getComando() == comando && tomarDatos(tomar);
    }

    // The frame dump: the header lines, then with one time stamp for the rest
    // either the lines of an error response (error(lineas)) or "Comando no
    // seteado" for command 0, else the payload's lines (campos(lineas,
    // comando)), and then the Encripted data.
    template <typename Error, typename Campos>
    void volcar(std::ostream& stream, Error error, Campos campos) const
    {
        stream << static_cast<const ProtocoloOrvan&>(*this);
        const FrameDump::Lines lineas(stream, Log::stamp());
        quint16 codigo = 0;
        if (esRespuesta() && getCodigoRespuesta(codigo) && codigo != 0) {
            error(lineas);
            return;
        }
        if (getComando() == 0)
            lineas.line("Comando no seteado");
        else
            campos(lineas, getComando());
        if (!encriptedData.isEmpty())
            lineas.text(" Encripted data: ", WireBytes::hexWithBlanks(encriptedData));
    }

    QByteArray encriptedData;
    std::unique_ptr<Datos> datos;

private:
    // Whether a payload class is made with the frame's mode: those whose layout
    // depends on it say so with `static constexpr bool TomaModo = true;`, the
    // others are made without arguments.
    template <typename Payload, typename = void>
    struct TomaModo : std::false_type
    {
    };
    template <typename Payload>
    struct TomaModo<Payload, std::void_t<decltype(Payload::TomaModo)>> : std::bool_constant<Payload::TomaModo>
    {
    };

    template <typename... Payloads>
    static constexpr bool comandosDistintos()
    {
        const quint8 comandos[] = {Payloads::Comando...};
        for (std::size_t i = 0; i < sizeof...(Payloads); ++i)
            for (std::size_t j = i + 1; j < sizeof...(Payloads); ++j)
                if (comandos[i] == comandos[j])
                    return false;
        return true;
    }

    // Makes the payload object of Payload when the command is its own; true then.
    template <typename Payload>
    bool crearSiEs(quint8 comando)
    {
        if (comando != Payload::Comando)
            return false;
        if constexpr (TomaModo<Payload>::value)
            datos.reset(new Payload(modo));
        else
            datos.reset(new Payload);
        return true;
    }

    static bool modoAdmitido(bool admitido, const char* texto)
    {
        if (!admitido)
            logMal(texto);
        return admitido;
    }
};
