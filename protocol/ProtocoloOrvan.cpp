#include "protocol/ProtocoloOrvan.h"

#include "foundation/Crc32.h"
#include "foundation/Log.h"
#include "installation_settings.h"
#include "protocol/FrameDump.h"
#include "protocol/ProtocolLog.h"
#include "protocol/WireBytes.h"

#include <cstring>

using namespace WireBytes;

namespace
{

const quint8 VersionBase = 2;

} // namespace

ProtocoloOrvan::ProtocoloOrvan(quint32 modo)
    : modo(modo)
{
    // Only the header is made here. While a base constructor runs, virtual calls do not reach
    // derived classes, so crearDatos could not yet create their payload.
    crearHeader(VersionBase);
}

ProtocoloOrvan::~ProtocoloOrvan() = default;

// The class of the header must match modo, because requerimiento() and respuesta() cast without a
// runtime check. A change of modo must therefore be followed by a rebuild, as setModo and
// operator= do.
void ProtocoloOrvan::crearHeader(quint8 version)
{
    if (esRespuesta())
        header.reset(new HeaderRespuesta);
    else
        header.reset(new HeaderRequerimiento);
    header->versionProtocol = version;
}

HeaderRequerimiento* ProtocoloOrvan::requerimiento() const
{
    return esRespuesta() ? nullptr : static_cast<HeaderRequerimiento*>(header.get());
}

HeaderRespuesta* ProtocoloOrvan::respuesta() const
{
    return esRespuesta() ? static_cast<HeaderRespuesta*>(header.get()) : nullptr;
}

// Valid in both modes, since both header classes derive from HeaderTerminal. The pointer dies with
// the next reset(), so it must not be kept across a change of command or mode.
HeaderTerminal* ProtocoloOrvan::terminal() const
{
    return static_cast<HeaderTerminal*>(header.get());
}

ProtocoloOrvan& ProtocoloOrvan::operator=(const ProtocoloOrvan& otro)
{
    // Without this test, reset() would wipe the source before its fields were copied.
    if (this == &otro)
        return *this;
    // The mode comes first because reset() picks the header class from it. Only the identifying
    // header fields follow; the payload contents, response code and CRC are not copied.
    modo = otro.modo;
    reset();
    copiarHeader(otro);
    return *this;
}

// Compares five header fields and leaves out mode, length, response code, CRC and payload, so a
// request and its response can be equal.
bool ProtocoloOrvan::operator==(const ProtocoloOrvan& otro) const
{
    return getComando() == otro.getComando() && getIdSistema() == otro.getIdSistema() &&
           getVersionProtocol() == otro.getVersionProtocol() && getTipoTerminal() == otro.getTipoTerminal() &&
           getIdTerminal() == otro.getIdTerminal();
}

bool ProtocoloOrvan::operator!=(const ProtocoloOrvan& otro) const
{
    return !(*this == otro);
}

void ProtocoloOrvan::copiarHeader(const ProtocoloOrvan& otro)
{
    // The command goes first: a different one resets the header and would erase the fields copied
    // below.
    setComando(otro.getComando());
    header->idSistema = otro.getIdSistema();
    header->versionProtocol = otro.getVersionProtocol();
    setTipoTerminal(otro.getTipoTerminal());
    setIdTerminal(otro.getIdTerminal());
}

void ProtocoloOrvan::setComando(quint8 comando)
{
    // Setting the current command again keeps the payload and all header fields.
    if (header->commando == comando)
        return;
    // reset() leaves a header with command 0 and a payload chosen for that, so crearDatos must run
    // again once the new command is stored. The system id, terminal fields and response code fall
    // back to 0.
    reset();
    header->commando = comando;
    crearDatos();
    setLongitud(0);
}

quint8 ProtocoloOrvan::getVersion() const
{
    return VersionBase;
}

bool ProtocoloOrvan::checkVersion(quint8 version) const
{
    return version == VersionBase;
}

void ProtocoloOrvan::liberarHeader()
{
}

void ProtocoloOrvan::borrarDatos()
{
}

void ProtocoloOrvan::crearDatos()
{
}

void ProtocoloOrvan::setHeader(quint8 idSistema, quint8 comando, quint8 tipoTerminal, quint32 idTerminal)
{
    // Must precede the other assignments, which a change of command would wipe. With an unchanged
    // command the payload survives and just the header fields are replaced.
    setComando(comando);
    header->idSistema = idSistema;
    header->versionProtocol = getVersion();
    setTipoTerminal(tipoTerminal);
    setIdTerminal(idTerminal);
}

void ProtocoloOrvan::getHeader(quint8& idSistema, quint8& comando, quint8& tipoTerminal, quint32& idTerminal) const
{
    idSistema = getIdSistema();
    comando = getComando();
    tipoTerminal = getTipoTerminal();
    idTerminal = getIdTerminal();
}

quint8 ProtocoloOrvan::getComando() const
{
    return header->commando;
}

quint8 ProtocoloOrvan::getIdSistema() const
{
    return header->idSistema;
}

void ProtocoloOrvan::setIdSistema(quint8 idSistema)
{
    header->idSistema = idSistema;
}

quint8 ProtocoloOrvan::getTipoTerminal() const
{
    return terminal()->tipoTerminal;
}

void ProtocoloOrvan::setTipoTerminal(quint8 tipoTerminal)
{
    terminal()->tipoTerminal = tipoTerminal;
}

quint32 ProtocoloOrvan::getIdTerminal() const
{
    return terminal()->idTerminal;
}

void ProtocoloOrvan::setIdTerminal(quint32 idTerminal)
{
    terminal()->idTerminal = idTerminal;
}

quint8 ProtocoloOrvan::getVersionProtocol() const
{
    return header->versionProtocol;
}

quint16 ProtocoloOrvan::getLongitud() const
{
    return terminal()->longitud;
}

// crearPaquete overwrites this value with the length it works out whenever it builds a frame.
void ProtocoloOrvan::setLongitud(quint16 longitud)
{
    terminal()->longitud = longitud;
}

quint32 ProtocoloOrvan::getCrc() const
{
    return terminal()->crc;
}

void ProtocoloOrvan::setCrc(quint32 crc)
{
    terminal()->crc = crc;
}

quint32 ProtocoloOrvan::getModo() const
{
    return modo;
}

// Resets even when the mode stays the same, so payload and header fields are lost either way.
void ProtocoloOrvan::setModo(quint32 nuevoModo)
{
    modo = nuevoModo;
    reset();
}

quint32 ProtocoloOrvan::lenHeader() const
{
    return esRespuesta() ? HeaderRespuesta::getLen() : HeaderRequerimiento::getLen();
}

void ProtocoloOrvan::escribirHeader(quint8* bytes, quint16 room) const
{
    if (esRespuesta())
        HeaderRespuesta::toBuffer(bytes, *respuesta(), room);
    else
        HeaderRequerimiento::toBuffer(bytes, *requerimiento(), room);
}

bool ProtocoloOrvan::getCodigoRespuesta(quint16& codigo) const
{
    // Cleared first, so a caller that ignores the false result of a request reads 0.
    codigo = 0;
    if (esRespuesta()) {
        codigo = respuesta()->codigoRespuesta;
        return true;
    }
    logError("El requerimiento no tiene respuesta");
    ultimoError = ErrorProtocolo::WhitOutData;
    return false;
}

bool ProtocoloOrvan::setCodigoRespuesta(quint16 codigo)
{
    if (esRespuesta()) {
        respuesta()->codigoRespuesta = codigo;
        return true;
    }
    logError("El requerimiento no tiene respuesta");
    ultimoError = ErrorProtocolo::WhitOutData;
    return false;
}

quint32 ProtocoloOrvan::getCodigoErrorExpandido() const
{
    return codigoErrorExpandido;
}

bool ProtocoloOrvan::setCodigoErrorExpandido(quint32 codigo)
{
    if (esRespuesta()) {
        codigoErrorExpandido = codigo;
        return true;
    }
    logError("En modo requerimiento no hay codigo de erro");
    return false;
}

ErrorProtocolo ProtocoloOrvan::getUltimoError() const
{
    return ultimoError;
}

// borrarDatos and getVersion run while there is no header, so an override of either must not read
// header fields. crearDatos comes last because it may need the command, which is 0 at this point.
void ProtocoloOrvan::reset()
{
    header.reset();
    borrarDatos();
    crearHeader(getVersion());
    crearDatos();
}

void ProtocoloOrvan::logError(const QByteArray& texto)
{
    protocolLog("ProtocoloOrvan: **** ERROR *** " + texto, 0);
}

void ProtocoloOrvan::logWarning(const QByteArray& texto)
{
    protocolLog("ProtocoloOrvan: ==== Warning " + texto, 1);
}

void ProtocoloOrvan::logTrace(const QByteArray& texto)
{
    protocolLog("ProtocoloOrvan: " + texto, 4);
}

// Returns a pointer into bufferPaquete, which this object owns; the next call, and so also the
// next parse, replaces it. On failure the result is null, len is 0 and ok is false.
const quint8* ProtocoloOrvan::crearPaquete(quint16& len, bool& ok)
{
    ok = true;
    const quint32 h = lenHeader();
    // 64 bits: a message set may report any 32-bit payload length.
    quint64 total = 0;

    if (esRespuesta() && respuesta()->codigoRespuesta != 0) {
        bufferPaquete.reset();
        lenPaquete = 0;
        if (tieneMensaje()) {
            const QByteArray mensaje = getMensaje();
            // 12 bytes of header, 4 of expanded code, the text and 4 of CRC. A text of 10 bytes
            // gives a total of 30 and a longitud of 14, with the text at offset 16 and the CRC at
            // 26.
            total = 20 + quint64(mensaje.size());
            if (total <= LenMaximoPaquete) {
                bufferPaquete.reset(new quint8[total]());
                // The length must be set before escribirHeader, which writes the stored value.
                setLongitud(quint16(4 + mensaje.size()));
                escribirHeader(bufferPaquete.get(), quint16(total));
                writeBe32(bufferPaquete.get() + 12, codigoErrorExpandido);
                if (!mensaje.isEmpty())
                    std::memcpy(bufferPaquete.get() + 16, mensaje.constData(), size_t(mensaje.size()));
            }
        } else {
            total = codigoErrorExpandido != 0 ? 20 : 16;
            bufferPaquete.reset(new quint8[total]());
            logTrace("No hay datos, el protocolo tiene codigo de error");
            setLongitud(0);
            if (codigoErrorExpandido != 0) {
                logTrace("Tiene codigo de error expandido");
                setLongitud(4);
                writeBe32(bufferPaquete.get() + 12, codigoErrorExpandido);
            }
            escribirHeader(bufferPaquete.get(), quint16(total));
        }
        if (bufferPaquete) {
            // The CRC covers everything before its own four bytes and is written least significant
            // byte first, unlike the big-endian header fields.
            const quint32 crc = calcularCrc(bufferPaquete.get(), quint16(total - 4));
            writeLe32(bufferPaquete.get() + total - 4, crc);
        }
    } else {
        const quint32 n = getLenDatos();
        // The cast makes the sum 64 bits wide. In 32 bits, a response with n = 4294967295 would
        // wrap to 15 and pass the limit below.
        total = quint64(h) + n + 4;
        bufferPaquete.reset();
        lenPaquete = 0;
        if (total <= LenMaximoPaquete) {
            bufferPaquete.reset(new quint8[total]());
            setLongitud(quint16(n));
            escribirHeader(bufferPaquete.get(), quint16(total));
            if (escribirDatos(bufferPaquete.get() + h, quint16(n))) {
                const quint32 crc = calcularCrc(bufferPaquete.get(), quint16(h + n));
                writeLe32(bufferPaquete.get() + h + n, crc);
            } else {
                // The frame falls back to a bare header: length 0 is written over the first header
                // and the CRC follows it directly. For a request that makes 14 bytes; the rest of
                // the buffer is unused and ok stays true.
                logWarning("No pudo crear buffer de protocolo especifico");
                setLongitud(0);
                escribirHeader(bufferPaquete.get(), quint16(total));
                const quint32 crc = calcularCrc(bufferPaquete.get(), quint16(h));
                writeLe32(bufferPaquete.get() + h, crc);
                total = h + 4;
            }
        }
    }

    if (!bufferPaquete) {
        // 16-bit lengths cannot express this frame: nothing goes out.
        logError("El paquete supera el largo maximo de " + QByteArray::number(LenMaximoPaquete) +
                 " bytes: " + QByteArray::number(total));
        ok = false;
        len = 0;
        return nullptr;
    }
    lenPaquete = quint32(total);
    len = quint16(total);
    return bufferPaquete.get();
}

bool ProtocoloOrvan::getBuffer(QByteArray& frame)
{
    quint16 len = 0;
    bool ok = false;
    const quint8* bytes = crearPaquete(len, ok);
    // The bytes are copied, so frame outlives the internal buffer. It is emptied first and stays
    // empty when no frame could be built.
    frame.clear();
    if (bytes)
        frame.append(reinterpret_cast<const char*>(bytes), len);
    return ok;
}

// Also stores the result in the header, so getCrc() reports the value of the last frame built.
quint32 ProtocoloOrvan::calcularCrc(const quint8* bytes, quint16 len)
{
    const quint32 crc = CalculateCrc32(bytes, InstallationSettings::frameCrcStart, len);
    setCrc(crc);
    return crc;
}

bool ProtocoloOrvan::checkCrc(const quint8* bytes, quint16 len, quint32 recibido)
{
    // Fewer than 4 bytes hold no CRC at all; the count must not wrap.
    const quint32 calculado = len < 4 ? InstallationSettings::frameCrcStart
                                      : CalculateCrc32(bytes, InstallationSettings::frameCrcStart, quint16(len - 4));
    // The length is tested again because for a short buffer calculado holds just the start value,
    // which recibido could happen to equal.
    if (len >= 4 && calculado == recibido)
        return true;
    logError("No coincide el crc:");
    logTrace("calculado: " + QByteArray::number(calculado));
    logTrace("recivido: " + QByteArray::number(recibido));
    logTrace("len: " + QByteArray::number(len));
    return false;
}

bool ProtocoloOrvan::setBuffer(const QByteArray& frame)
{
    // The whole size is kept: a buffer longer than a frame can be is refused,
    // not cut down to its first bytes.
    return parsear(bytesOf(frame), quint32(frame.size()));
}

bool ProtocoloOrvan::setBuffer(const quint8* bytes, quint16 len)
{
    return parsear(bytes, len);
}

// Fills the object step by step, so a failed parse leaves it reset or partly filled; its contents
// count only after true.
bool ProtocoloOrvan::parsear(const quint8* b, quint32 n)
{
    reset();
    logTrace(esRespuesta() ? "Creando protocolo desde buffer como respuesta"
                           : "Creando protocolo desde buffer como requerimiento");

    // Must come before the casts to quint16 below, which would silently cut a larger size.
    if (n > LenMaximoPaquete) {
        logError("El len del buffer Recivido supera el largo maximo de un paquete: " + QByteArray::number(n));
        ultimoError = ErrorProtocolo::BufferInadequate;
        return false;
    }

    Header base;
    // With fewer than 3 bytes base keeps version 0, which the checkVersion of this class refuses,
    // so such input is reported as a version mismatch and not as a short buffer.
    Header::fromBuffer(base, b, quint16(n));
    if (!checkVersion(base.versionProtocol)) {
        logError("No concuerda la version de protocolo");
        ultimoError = ErrorProtocolo::UnequalProtocolVersion;
        return false;
    }
    ultimoError = ErrorProtocolo::Ok;

    const quint32 h = lenHeader();
    // The smallest frame is header plus CRC, 14 bytes for a request and 16 for a response. Past
    // this point n - h - 4 cannot wrap, and four bytes can be read at b + h.
    if (n < h + 4) {
        logError("El len del buffer Recivido es menor que el len del header de requerimiento");
        ultimoError = ErrorProtocolo::BufferInadequate;
        return false;
    }

    if (esRespuesta())
        HeaderRespuesta::fromBuffer(*respuesta(), b, quint16(n));
    else
        HeaderRequerimiento::fromBuffer(*requerimiento(), b, quint16(n));

    const quint32 longitud = getLongitud();
    const quint16 codigo = esRespuesta() ? respuesta()->codigoRespuesta : 0;
    if (codigo == 0) {
        // The payload size comes from the buffer, not from longitud: a request of 30 bytes gives
        // 16. If longitud says otherwise, the comparison with the rebuilt frame fails.
        if (longitud != 0 && !leerDatos(b + h, quint16(n - h - 4))) {
            logError(" no pudo parsear el buffer");
            return false;
        }
    } else if (tieneMensaje()) {
        if (longitud < 4)
            return false;
        codigoErrorExpandido = readBe32(b + h);
        // Keeps the copy of the text inside the buffer. The text is what follows the four bytes of
        // code, so longitud 14 yields 10 bytes.
        if (n < h + longitud)
            return false;
        setMensaje(QByteArray(reinterpret_cast<const char*>(b + h + 4), int(longitud - 4)));
    } else if (longitud == 4) {
        codigoErrorExpandido = readBe32(b + h);
    }

    // The CRC is taken from the end of the buffer, wherever longitud would place it.
    const quint32 crcRecibido = readLe32(b + n - 4);
    setCrc(crcRecibido);
    if (!checkCrc(b, quint16(n), crcRecibido)) {
        logError("fallo en comparacion de crc");
        ultimoError = ErrorProtocolo::CrcError;
        return false;
    }

    // The frame is accepted if the parsed fields reproduce it byte for byte. This catches a wrong
    // longitud, surplus bytes and values the payload class does not keep, so each payload class
    // must write exactly what it read.
    quint16 lenRearmado = 0;
    bool ok = false;
    const quint8* rearmado = crearPaquete(lenRearmado, ok);
    if (!rearmado || lenRearmado != n || std::memcmp(rearmado, b, n) != 0) {
        logError("No se pudo crear el paquete");
        return false;
    }
    return true;
}

// On entry len is the number of bytes at hand, on success the size of the whole frame, which may
// be larger; the caller must compare the two. On error len is unchanged, though version and
// comando are already set once 3 bytes are present.
ErrorProtocolo ProtocoloOrvan::getLenPaquete(const quint8* bytes, quint16& len, quint8& version, quint8& comando,
                                             bool respuesta)
{
    if (len < 3)
        return ErrorProtocolo::BufferVeryLittle;
    version = bytes[1];
    comando = bytes[2];
    const quint32 h = respuesta ? HeaderRespuesta::getLen() : HeaderRequerimiento::getLen();
    if (len < h)
        return ErrorProtocolo::BufferVeryLittle;
    // The payload length sits in the last two header bytes. A request holding 16 there gives 10 +
    // 16 + 4 = 30. The sum can reach 65551 for a response, beyond 16 bits, so the limit is checked
    // before the cast.
    const quint32 total = h + readBe16(bytes + h - 2) + 4;
    // A header announcing more than a frame can hold never completes a frame.
    if (total > LenMaximoPaquete)
        return ErrorProtocolo::BadLen;
    len = quint16(total);
    return ErrorProtocolo::Ok;
}

quint32 ProtocoloOrvan::getLenHeaderBase()
{
    return Header::getLen();
}

quint32 ProtocoloOrvan::lenHeaderBase()
{
    return Header::getLen();
}

ErrorProtocolo ProtocoloOrvan::getVersionComando(const quint8* bytes, quint16 len, quint8& version, quint8& comando)
{
    // Needs just the 3 base bytes, so it works before the rest of the header has arrived and in
    // either mode.
    if (len < Header::getLen())
        return ErrorProtocolo::BufferVeryLittle;
    version = bytes[1];
    comando = bytes[2];
    return ErrorProtocolo::Ok;
}

const char* ProtocoloOrvan::nombreError(quint32 error)
{
    // Indexed by the error number, so the order of the names must follow the values of
    // ErrorProtocolo. The 13 names cover 0 to 12; 13 and above give the text at the end.
    static const char* const nombres[] = {
        "Ok",
        "UnknowedCommand",
        "BufferInadequate",
        "CommandWhitOutBuffer",
        "UnequalProtocolVersion",
        "UndefinedIntrepretation",
        "WhitOutData",
        "BadLen",
        "ExtraData",
        "CrcError",
        "BadIndex",
        "BufferVeryLittle",
        "SinMemoriaAsignada",
    };
    if (error < sizeof(nombres) / sizeof(nombres[0]))
        return nombres[error];
    return "UndefinedError";
}

std::ostream& operator<<(std::ostream& stream, const ProtocoloOrvan& protocolo)
{
    // Taken once, so all lines of one dump carry the same time.
    const QByteArray t = Log::stamp();
    // Widening to quint64 fits the 8, 16 and 32 bit fields alike and prints the byte fields as
    // numbers, not characters.
    auto linea = [&](const char* etiqueta, quint64 valor) {
        FrameDump::line(stream, t + etiqueta + QByteArray::number(valor));
    };
    linea("Id Sistema: ", protocolo.getIdSistema());
    linea("Version Protocol: ", protocolo.getVersionProtocol());
    linea("Commando: ", protocolo.getComando());
    // The mode test is required, as respuesta() is null for a request.
    if (protocolo.esRespuesta())
        linea("Codigo de respuesta: ", protocolo.respuesta()->codigoRespuesta);
    linea("Tipo de terminal: ", protocolo.getTipoTerminal());
    linea("Id de terminal: ", protocolo.getIdTerminal());
    linea("longitud: ", protocolo.getLongitud());
    linea("CRC: ", protocolo.getCrc());
    return stream;
}
