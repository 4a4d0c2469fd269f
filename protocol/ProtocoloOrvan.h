#pragma once

#include "protocol/ErrorProtocolo.h"
#include "protocol/Header.h"

#include <QByteArray>
#include <QtGlobal>

#include <iosfwd>
#include <memory>

// Abstract codec of the common frame shared by the back-end and the card
// reader: a header of the object's mode, a payload whose meaning the message
// set gives, and a CRC-32 (least significant byte first) over every byte
// before it. The object owns its header and the buffer of the last frame it
// built; the derived message sets own the payload object.
//
// An object serves one frame: it is made in mode 0 (request) or 1 (response),
// then either builds a frame (setHeader, the typed setters, getBuffer) or
// parses one (setBuffer, getCodigoRespuesta, the typed getters). It is used by
// one thread only and takes no lock.
//
// No frame is ever longer than 65,535 bytes: a build whose frame would be
// longer is refused, and a parse refuses a longer buffer.
class ProtocoloOrvan
{
public:
    static constexpr quint32 ModoRequerimiento = 0;
    static constexpr quint32 ModoRespuesta = 1;
    static constexpr quint32 LenMaximoPaquete = 65535;

    explicit ProtocoloOrvan(quint32 modo);
    ProtocoloOrvan(const ProtocoloOrvan&) = delete;
    virtual ~ProtocoloOrvan();

    // Takes the other codec's mode and header values after a reset.
    ProtocoloOrvan& operator=(const ProtocoloOrvan& otro);
    // Compare Commando, Id Sistema, Version Protocol, Tipo de terminal and
    // Id de terminal, each read from its own mode's header.
    bool operator==(const ProtocoloOrvan& otro) const;
    bool operator!=(const ProtocoloOrvan& otro) const;

    // Switches the frame to a command: when it differs from the current one
    // the header is rebuilt (all values zero but the version) and the payload
    // object of the new command is made.
    virtual void setComando(quint8 comando);

    // True when an error response of the message set carries a message text.
    virtual bool tieneMensaje() const = 0;
    virtual QByteArray getMensaje() const = 0;
    virtual void setMensaje(const QByteArray& mensaje) = 0;
    // Writes exactly len payload bytes at destino; false when it cannot.
    virtual bool escribirDatos(quint8* destino, quint16 len) = 0;
    // Parses the len payload bytes of a received frame.
    virtual bool leerDatos(const quint8* origen, quint16 len) = 0;
    // Exact number of bytes escribirDatos will write for the current values.
    virtual quint32 getLenDatos() const = 0;
    virtual quint8 getVersion() const;
    virtual bool checkVersion(quint8 version) const;
    virtual void liberarHeader();
    virtual void borrarDatos();
    virtual void crearDatos();

    void setHeader(quint8 idSistema, quint8 comando, quint8 tipoTerminal, quint32 idTerminal);
    void getHeader(quint8& idSistema, quint8& comando, quint8& tipoTerminal, quint32& idTerminal) const;
    quint8 getComando() const;

    quint8 getIdSistema() const;
    void setIdSistema(quint8 idSistema);
    quint8 getTipoTerminal() const;
    void setTipoTerminal(quint8 tipoTerminal);
    quint32 getIdTerminal() const;
    void setIdTerminal(quint32 idTerminal);
    // The header's Version Protocol byte as it stands.
    quint8 getVersionProtocol() const;
    // The header's longitud and CRC field as last built or parsed.
    quint16 getLongitud() const;
    quint32 getCrc() const;

    quint32 getModo() const;
    // Sets the mode, then resets the object.
    void setModo(quint32 modo);

    // Gives 0 and false (recording WhitOutData) in request mode.
    bool getCodigoRespuesta(quint16& codigo) const;
    bool setCodigoRespuesta(quint16 codigo);
    quint32 getCodigoErrorExpandido() const;
    bool setCodigoErrorExpandido(quint32 codigo);
    ErrorProtocolo getUltimoError() const;

    // Takes Commando, Id Sistema, Version Protocol, Tipo de terminal and
    // Id de terminal over from another codec of either mode.
    void copiarHeader(const ProtocoloOrvan& otro);

    // Builds the frame and copies it into frame. False, with frame empty, only
    // when the frame would be longer than 65,535 bytes.
    bool getBuffer(QByteArray& frame);
    // Parse a received frame. Only the exact bytes that this codec would build
    // for the parsed values are accepted.
    bool setBuffer(const QByteArray& frame);
    bool setBuffer(const quint8* bytes, quint16 len);

    // Length of the whole frame that begins at bytes, from its header alone.
    // len holds the count of bytes at hand and receives the frame length.
    static ErrorProtocolo getLenPaquete(const quint8* bytes, quint16& len, quint8& version, quint8& comando,
                                        bool respuesta);
    static quint32 getLenHeaderBase();
    static quint32 lenHeaderBase();
    // Version and Commando from the first 3 bytes; BufferVeryLittle when fewer.
    static ErrorProtocolo getVersionComando(const quint8* bytes, quint16 len, quint8& version, quint8& comando);
    // "Ok", "BufferInadequate", ...; "UndefinedError" for any other value.
    static const char* nombreError(quint32 error);

    // Builds the frame into the codec's own buffer, which stays valid until
    // the next build or the codec's destruction. A frame that the message set
    // cannot write goes out as a header-only frame (ok stays true); a frame
    // longer than 65,535 bytes is not built: null, len 0 and ok false.
    const quint8* crearPaquete(quint16& len, bool& ok);
    // Frame CRC of the bytes, also kept in the header's CRC field.
    quint32 calcularCrc(const quint8* bytes, quint16 len);
    // Whether the CRC of all but the last 4 of the bytes equals recibido.
    static bool checkCrc(const quint8* bytes, quint16 len, quint32 recibido);
    // New header of the mode (version from getVersion), payload object
    // remade; the expanded error code and the frame buffer stay.
    void reset();

    // Header lines of the frame dump, all with one time stamp, for the application log.
    friend std::ostream& operator<<(std::ostream& stream, const ProtocoloOrvan& protocolo);

protected:
    bool esRespuesta() const { return modo == ModoRespuesta; }
    quint32 lenHeader() const;
    void setLongitud(quint16 longitud);
    void setCrc(quint32 crc);
    void escribirHeader(quint8* bytes, quint16 room) const;
    bool parsear(const quint8* bytes, quint32 n);

    static void logError(const QByteArray& texto);
    static void logWarning(const QByteArray& texto);
    static void logTrace(const QByteArray& texto);

    std::unique_ptr<Header> header;
    quint32 codigoErrorExpandido = 0;
    mutable ErrorProtocolo ultimoError = ErrorProtocolo::Ok;
    std::unique_ptr<quint8[]> bufferPaquete;
    quint32 lenPaquete = 0;
    quint32 modo;

private:
    HeaderRequerimiento* requerimiento() const;
    HeaderRespuesta* respuesta() const;
    // The header's terminal fields, length and CRC, the same in either mode.
    HeaderTerminal* terminal() const;
    void crearHeader(quint8 version);
};
