/*
 * Sets and reads the typed values of the fare back-end's frames and writes them out as log lines.
 * The setters check their arguments first, then go through ponerDatos, which switches the frame to
 * the command and hands the values to its payload object; the getters take them back from that
 * object through tomarDatos. A result is built in two steps over the same payload object: the
 * fixed fields must be in place before the balances, because the balance setters read the stored
 * operation to decide whether they apply. The dump calls the same getters, so it can log misuse
 * lines of its own.
 */
#include "protocol/ProtocoloVeltor.h"

#include "protocol/ConsultaEstadoTransaction.h"
#include "protocol/DatosCommandosVeltor.h"
#include "protocol/InicioCommandos.h"
#include "protocol/ResultadoCommandos.h"
#include "protocol/WireBytes.h"

namespace
{

// Serves both getVersion and checkVersion, so the version this set reports is also the one it
// accepts.
const quint8 VersionVeltor = 6;
// The operation decides which values follow the fixed fields of a result: 1 goes with a single
// balance, 2 with the top-up balances and a ticket number.
const quint8 OperacionConsultaSaldo = 1;
const quint8 OperacionAplicarCarga = 2;

using Datos = VeltorDatosInterface;

// Logs nothing itself, so that getInicio and operacionAdmitida can each word their own misuse
// line.
bool operacionValida(quint8 codigo)
{
    return codigo == OperacionConsultaSaldo || codigo == OperacionAplicarCarga;
}

} // namespace

bool ProtocoloVeltor::tieneMensaje() const
{
    return true;
}

// This text belongs to the codec and is what the dump shows for an error response. The texts that
// the typed getters return come from the payload object instead, so setting one does not change
// the other.
QByteArray ProtocoloVeltor::getMensaje() const
{
    return mensaje;
}

void ProtocoloVeltor::setMensaje(const QByteArray& texto)
{
    mensaje = texto;
}

quint8 ProtocoloVeltor::getVersion() const
{
    return VersionVeltor;
}

// Exact match only: 5 and 7 are both refused.
bool ProtocoloVeltor::checkVersion(quint8 version) const
{
    return version == VersionVeltor;
}

// A new payload class has to be listed here. For a command that none of these classes claims,
// datos stays null, and leerDatos and the typed accessors then return false. The order of the list
// is free, since the commands must be distinct to compile.
void ProtocoloVeltor::crearDatos()
{
    crearDatosDe<InicioCommandos, DatosCommandosVeltor, ResultadoCommandos, ConsultaEstadoTransaction>();
}

bool ProtocoloVeltor::modoRespuestaValido() const
{
    return soloRespuesta("Estos datos no son validos como requerimiento");
}

bool ProtocoloVeltor::modoRequerimientoValido() const
{
    return soloRequerimiento("Estos datos no son validos en modo respuesta");
}

bool ProtocoloVeltor::comandoResultadoValido() const
{
    return comandoAdmitido(ComandoVeltor::Resultado, "El comando: ", " no tiene estos datos asociados");
}

bool ProtocoloVeltor::operacionAdmitida(quint8 codigo)
{
    if (operacionValida(codigo))
        return true;
    logMal("El codigo de operacion: " + QByteArray::number(codigo));
    return false;
}

// Stricter than operacionAdmitida: with 1 expected, a 2 is refused here although it is a valid
// operation.
bool ProtocoloVeltor::operacionEsperada(quint8 codigo, quint8 esperada)
{
    if (codigo == esperada)
        return true;
    logMal("En el codigo de operacion, no es el esperado.");
    return false;
}

// The checks stop at the first failure, so at most one misuse line is logged; a missing payload
// object gives false without any. True guarantees that datos is not null, and callers rely on that
// when they use datos directly afterwards.
bool ProtocoloVeltor::leerResultado(DatosResultado& resultado) const
{
    return modoRespuestaValido() && comandoResultadoValido() &&
           tomarDatos([&](const Datos& d) { d.getResultado(resultado); });
}

bool ProtocoloVeltor::setInicio(quint32 idUsuario, DatosInicio inicio)
{
    if (esRespuesta()) {
        logMal("En modo respuesta este comando no esta habilitado");
        return false;
    }
    // The operation is checked before ponerDatos because that call may switch the command, which
    // replaces the header and the payload object; a refused operation thus leaves the frame
    // untouched.
    return operacionAdmitida(inicio.codigoOperacion) &&
           ponerDatos(ComandoVeltor::Inicio, [&](Datos& d) { d.setInicio(idUsuario, inicio); });
}

bool ProtocoloVeltor::setInicio(quint32 idUsuario, quint8 codigoOperacion, const Uid& uid)
{
    DatosInicio inicio;
    inicio.codigoOperacion = codigoOperacion;
    inicio.uid = uid;
    return setInicio(idUsuario, inicio);
}

// Has no mode check, so it works on requests and responses alike.
bool ProtocoloVeltor::setDatosCommandos(const Uid& uid)
{
    return ponerDatos(ComandoVeltor::Datos, [&](Datos& d) { d.setDatos(uid); });
}

bool ProtocoloVeltor::setConsultaEstado()
{
    // The request of command 7 has an empty payload: nothing to hand over.
    return ponerDatos(ComandoVeltor::ConsultaEstado, [](Datos&) {});
}

bool ProtocoloVeltor::getInicio(quint32& idUsuario, DatosInicio& inicio) const
{
    // The payload is read before the operation is checked, so a false result caused by an invalid
    // operation still leaves the values read in the arguments.
    if (!modoRequerimientoValido() ||
        !comandoAdmitido(ComandoVeltor::Inicio, "El comando asociado: ", " no tiene estoas datos asociados") ||
        !tomarDatos([&](const Datos& d) { d.getInicio(idUsuario, inicio); }))
        return false;
    if (!operacionValida(inicio.codigoOperacion)) {
        logMal("El codigo de operacion: " + QByteArray::number(inicio.codigoOperacion) + "no es valido");
        return false;
    }
    return true;
}

bool ProtocoloVeltor::getInicio(quint32& idUsuario, quint8& codigoOperacion, Uid& uid) const
{
    DatosInicio inicio;
    // Starting from the caller's values means that a read refused for its mode or command copies
    // the same values back below.
    inicio.codigoOperacion = codigoOperacion;
    inicio.uid = uid;
    const bool ok = getInicio(idUsuario, inicio);
    codigoOperacion = inicio.codigoOperacion;
    uid = inicio.uid;
    return ok;
}

// Another command gives false silently here, whereas getConsultaEstado logs it.
bool ProtocoloVeltor::getDatosCommandos(Uid& uid, QByteArray& texto) const
{
    return tomarDatos(ComandoVeltor::Datos, [&](const Datos& d) {
        d.getDatos(uid);
        d.getMensaje(texto);
    });
}

bool ProtocoloVeltor::getConsultaEstado(QByteArray& texto) const
{
    return comandoAdmitido(ComandoVeltor::ConsultaEstado, "El comando: ", " no tiene estos datos asociados") &&
           tomarDatos([&](const Datos& d) { d.getMensaje(texto); });
}

// With an unknown operation, say 9, the result is false but resultado has been filled; the dump
// uses this to show such a frame.
bool ProtocoloVeltor::getResultado(DatosResultado& resultado) const
{
    return leerResultado(resultado) && operacionAdmitida(resultado.codigoOperacion);
}

bool ProtocoloVeltor::getResultado(quint64& transId, Uid& uid, quint8& codigoOperacion, quint32& codigoResultado,
                                   quint32& codigoUsuario) const
{
    DatosResultado resultado;
    // Until this read succeeds the caller's arguments are untouched; after it all five are
    // written, even if the operation is then refused.
    if (!leerResultado(resultado))
        return false;
    transId = resultado.transId;
    uid = resultado.uid;
    codigoOperacion = resultado.codigoOperacion;
    codigoResultado = resultado.codigoResultado;
    codigoUsuario = resultado.codigoUsuario;
    return operacionAdmitida(resultado.codigoOperacion);
}

bool ProtocoloVeltor::getResultadoSaldo(quint32& saldo, QByteArray& texto, QByteArray& numeroLogico) const
{
    DatosResultado resultado;
    if (!leerResultado(resultado) || !operacionEsperada(resultado.codigoOperacion, OperacionConsultaSaldo))
        return false;
    datos->getSaldo(saldo);
    datos->getNumeroLogico(numeroLogico);
    datos->getMensaje(texto);
    return true;
}

bool ProtocoloVeltor::getResultadoCarga(SaldosCarga& saldos, QByteArray& texto, QByteArray& numeroLogico,
                                        QByteArray& numeroTicket) const
{
    DatosResultado resultado;
    if (!leerResultado(resultado) || !operacionEsperada(resultado.codigoOperacion, OperacionAplicarCarga))
        return false;
    datos->getSaldos(saldos);
    datos->getNumeroLogico(numeroLogico);
    datos->getNumeroTicket(numeroTicket);
    datos->getMensaje(texto);
    return true;
}

bool ProtocoloVeltor::setResultado(DatosResultado resultado)
{
    return modoRespuestaValido() && operacionAdmitida(resultado.codigoOperacion) &&
           ponerDatos(ComandoVeltor::Resultado, [&](Datos& d) { d.setResultado(resultado); });
}

bool ProtocoloVeltor::setResultado(quint64 transId, const Uid& uid, quint8 codigoOperacion, quint32 codigoResultado,
                                   quint32 codigoUsuario)
{
    DatosResultado resultado;
    resultado.transId = transId;
    resultado.uid = uid;
    resultado.codigoOperacion = codigoOperacion;
    resultado.codigoResultado = codigoResultado;
    resultado.codigoUsuario = codigoUsuario;
    return setResultado(resultado);
}

// Works only on a response that already holds a result with operation 1, so setResultado has to
// come first.
bool ProtocoloVeltor::setResultadoSaldo(quint32 saldo)
{
    DatosResultado resultado;
    if (!leerResultado(resultado) || !operacionEsperada(resultado.codigoOperacion, OperacionConsultaSaldo))
        return false;
    // The fields just read are written back with only the length changed, which keeps the
    // transaction, card and user values. The length is 4 because the balance is one quint32.
    resultado.lenDatos = 4;
    datos->setResultado(resultado);
    datos->setSaldo(saldo);
    return true;
}

bool ProtocoloVeltor::setResultadoCarga(SaldosCarga saldos)
{
    DatosResultado resultado;
    if (!leerResultado(resultado) || !operacionEsperada(resultado.codigoOperacion, OperacionAplicarCarga))
        return false;
    // Same read and write back as for the balance query, but the top-up data count 16 bytes.
    resultado.lenDatos = 16;
    datos->setResultado(resultado);
    datos->setSaldos(saldos);
    return true;
}

bool ProtocoloVeltor::setResultadoSaldo(DatosResultado resultado, quint32 saldo)
{
    // Checked before anything is stored: operation 2 would pass setResultado and switch the frame,
    // only to be refused by the balance step.
    if (!modoRespuestaValido() || !operacionEsperada(resultado.codigoOperacion, OperacionConsultaSaldo))
        return false;
    if (!setResultado(resultado))
        return false;
    // Reads back the fixed fields stored just above, which is why the order of the two calls
    // matters.
    return setResultadoSaldo(saldo);
}

bool ProtocoloVeltor::setResultadoCarga(DatosResultado resultado, SaldosCarga saldos)
{
    // Refuses a balance query (operation 1) before setResultado can replace the frame's current
    // content.
    if (!modoRespuestaValido() || !operacionEsperada(resultado.codigoOperacion, OperacionAplicarCarga))
        return false;
    if (!setResultado(resultado))
        return false;
    return setResultadoCarga(saldos);
}

// The getters' results are ignored on purpose of printing whatever is there: after a refused read
// the local defaults appear. A response holding Inicio, for example, logs the mode misuse line and
// shows user 0.
void ProtocoloVeltor::volcarCampos(const FrameDump::Lines& lineas, quint8 comando) const
{
    using WireBytes::hexWithBlanks;

    switch (comando) {
    case ComandoVeltor::Inicio: {
        quint32 idUsuario = 0;
        DatosInicio inicio;
        getInicio(idUsuario, inicio);
        lineas.number(" Id de usuario: ", idUsuario);
        lineas.number(" Codigo de operacion: ", inicio.codigoOperacion);
        lineas.text(" Uid: ", hexWithBlanks(inicio.uid.bytes, Uid::Len));
        break;
    }
    case ComandoVeltor::Datos: {
        Uid uid;
        QByteArray texto;
        getDatosCommandos(uid, texto);
        lineas.text(" Uid: ", hexWithBlanks(uid.bytes, Uid::Len));
        lineas.text(" Mensaje: ", texto);
        break;
    }
    case ComandoVeltor::Resultado: {
        DatosResultado resultado;
        getResultado(resultado);
        lineas.number(" Trans Id: ", resultado.transId);
        lineas.text(" Uid: ", hexWithBlanks(resultado.uid.bytes, Uid::Len));
        lineas.number(" Codigo operacion: ", resultado.codigoOperacion);
        lineas.number(" Codigo resultado: ", resultado.codigoResultado);
        lineas.number(" Codigo Usuario: ", resultado.codigoUsuario);
        lineas.number(" Len Mensaje: ", resultado.lenMensaje);
        lineas.number(" Len datos: ", resultado.lenDatos);
        // Only the two known operations have further lines; with any other the dump ends at the
        // fixed fields.
        if (resultado.codigoOperacion == OperacionConsultaSaldo) {
            quint32 saldo = 0;
            QByteArray texto;
            QByteArray numeroLogico;
            getResultadoSaldo(saldo, texto, numeroLogico);
            lineas.text(" mensaje: ", texto);
            lineas.number(" Saldo: ", saldo);
            lineas.text(" numero Logico: ", numeroLogico);
        } else if (resultado.codigoOperacion == OperacionAplicarCarga) {
            SaldosCarga saldos;
            QByteArray texto;
            QByteArray numeroLogico;
            QByteArray numeroTicket;
            getResultadoCarga(saldos, texto, numeroLogico, numeroTicket);
            lineas.text(" mensaje: ", texto);
            lineas.number(" Saldo actual: ", saldos.saldoActual);
            lineas.number(" Saldo anterior: ", saldos.saldoAnterior);
            lineas.number(" Saldo cargado: ", saldos.saldoCargado);
            lineas.number(" Saldo pendiente: ", saldos.saldoPendiente);
            lineas.text(" Numero Logico: ", numeroLogico);
            lineas.text(" Numero Ticket: ", numeroTicket);
        }
        break;
    }
    case ComandoVeltor::ConsultaEstado: {
        QByteArray texto;
        getConsultaEstado(texto);
        lineas.text(" mensaje: ", texto);
        break;
    }
    // A command without a case adds no payload lines; command 0 does not get here, as volcar
    // handles it.
    default:
        break;
    }
}

std::ostream& operator<<(std::ostream& stream, const ProtocoloVeltor& protocolo)
{
    // An error response shows its expanded code and its Mensaje, both with the time stamp.
    const auto error = [&](const FrameDump::Lines& lineas) {
        lineas.number("Codigo de error expandido: ", protocolo.getCodigoErrorExpandido());
        lineas.text("Mensaje: ", protocolo.getMensaje());
    };
    // volcar calls one of the two functions at most: error for a response with a non-zero code,
    // which then ends the dump, or the payload lines for a command other than 0.
    protocolo.volcar(stream, error,
                     [&](const FrameDump::Lines& lineas, quint8 comando) { protocolo.volcarCampos(lineas, comando); });
    return stream;
}
