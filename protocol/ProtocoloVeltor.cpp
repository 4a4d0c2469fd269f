#include "protocol/ProtocoloVeltor.h"

#include "foundation/Log.h"
#include "protocol/ConsultaEstadoTransaction.h"
#include "protocol/DatosCommandosVeltor.h"
#include "protocol/InicioCommandos.h"
#include "protocol/FrameDump.h"
#include "protocol/ProtocolLog.h"
#include "protocol/ResultadoCommandos.h"
#include "protocol/TypedPayload.h"
#include "protocol/WireBytes.h"

namespace {

const quint8 VersionVeltor = 6;
const quint8 OperacionConsultaSaldo = 1;
const quint8 OperacionAplicarCarga = 2;

bool operacionValida(quint8 codigo)
{
    return codigo == OperacionConsultaSaldo || codigo == OperacionAplicarCarga;
}

} // namespace

ProtocoloVeltor::ProtocoloVeltor(quint32 modo) : ProtocoloOrvan(modo)
{
}

ProtocoloVeltor::~ProtocoloVeltor() = default;

void ProtocoloVeltor::logMal(const QByteArray &texto)
{
    protocolLog("Error ProtocoloVeltor **** " + texto, 0);
}

bool ProtocoloVeltor::tieneMensaje() const
{
    return true;
}

QByteArray ProtocoloVeltor::getMensaje() const
{
    return mensaje;
}

void ProtocoloVeltor::setMensaje(const QByteArray &texto)
{
    mensaje = texto;
}

quint32 ProtocoloVeltor::getLenDatos() const
{
    return calcularLenDatos();
}

quint32 ProtocoloVeltor::calcularLenDatos() const
{
    return TypedPayload::len(datos.get(), encriptedData);
}

bool ProtocoloVeltor::escribirDatos(quint8 *destino, quint16 len)
{
    return datos && TypedPayload::escribir(*datos, encriptedData, destino, len);
}

bool ProtocoloVeltor::leerDatos(const quint8 *origen, quint16 len)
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

quint8 ProtocoloVeltor::getVersion() const
{
    return VersionVeltor;
}

bool ProtocoloVeltor::checkVersion(quint8 version) const
{
    return version == VersionVeltor;
}

void ProtocoloVeltor::liberarHeader()
{
}

void ProtocoloVeltor::borrarDatos()
{
    datos.reset();
}

void ProtocoloVeltor::crearDatos()
{
    datos.reset();
    switch (getComando()) {
    case ComandoVeltor::Inicio:
        datos.reset(new InicioCommandos);
        break;
    case ComandoVeltor::Datos:
        datos.reset(new DatosCommandosVeltor);
        break;
    case ComandoVeltor::Resultado:
        datos.reset(new ResultadoCommandos);
        break;
    case ComandoVeltor::ConsultaEstado:
        datos.reset(new ConsultaEstadoTransaction(modo));
        break;
    default:
        break;
    }
}

bool ProtocoloVeltor::modoRespuestaValido() const
{
    if (esRespuesta())
        return true;
    logMal("Estos datos no son validos como requerimiento");
    return false;
}

bool ProtocoloVeltor::modoRequerimientoValido() const
{
    if (!esRespuesta())
        return true;
    logMal("Estos datos no son validos en modo respuesta");
    return false;
}

bool ProtocoloVeltor::comandoResultadoValido() const
{
    if (getComando() == ComandoVeltor::Resultado)
        return true;
    logMal("El comando: " + QByteArray::number(getComando()) + " no tiene estos datos asociados");
    return false;
}

bool ProtocoloVeltor::operacionAdmitida(quint8 codigo)
{
    if (operacionValida(codigo))
        return true;
    logMal("El codigo de operacion: " + QByteArray::number(codigo));
    return false;
}

bool ProtocoloVeltor::operacionEsperada(quint8 codigo, quint8 esperada)
{
    if (codigo == esperada)
        return true;
    logMal("En el codigo de operacion, no es el esperado.");
    return false;
}

bool ProtocoloVeltor::leerResultado(DatosResultado &resultado) const
{
    if (!modoRespuestaValido() || !comandoResultadoValido() || !datos)
        return false;
    datos->getResultado(resultado);
    return true;
}

bool ProtocoloVeltor::setInicio(quint32 idUsuario, DatosInicio inicio)
{
    if (esRespuesta()) {
        logMal("En modo respuesta este comando no esta habilitado");
        return false;
    }
    if (!operacionAdmitida(inicio.codigoOperacion))
        return false;
    if (getComando() != ComandoVeltor::Inicio)
        setComando(ComandoVeltor::Inicio);
    if (!datos)
        return false;
    datos->setInicio(idUsuario, inicio);
    return true;
}

bool ProtocoloVeltor::setInicio(quint32 idUsuario, quint8 codigoOperacion, const Uid &uid)
{
    DatosInicio inicio;
    inicio.codigoOperacion = codigoOperacion;
    inicio.uid = uid;
    return setInicio(idUsuario, inicio);
}

bool ProtocoloVeltor::setDatosCommandos(const Uid &uid)
{
    if (getComando() != ComandoVeltor::Datos)
        setComando(ComandoVeltor::Datos);
    if (!datos)
        return false;
    datos->setDatos(uid);
    return true;
}

bool ProtocoloVeltor::setEncriptedData(const QByteArray &valor)
{
    encriptedData = valor;
    return true;
}

bool ProtocoloVeltor::setConsultaEstado()
{
    if (getComando() != ComandoVeltor::ConsultaEstado)
        setComando(ComandoVeltor::ConsultaEstado);
    return datos != nullptr;
}

bool ProtocoloVeltor::getInicio(quint32 &idUsuario, DatosInicio &inicio) const
{
    if (!modoRequerimientoValido())
        return false;
    if (getComando() != ComandoVeltor::Inicio) {
        logMal("El comando asociado: " + QByteArray::number(getComando()) + " no tiene estoas datos asociados");
        return false;
    }
    if (!datos)
        return false;
    datos->getInicio(idUsuario, inicio);
    if (!operacionValida(inicio.codigoOperacion)) {
        logMal("El codigo de operacion: " + QByteArray::number(inicio.codigoOperacion) + "no es valido");
        return false;
    }
    return true;
}

bool ProtocoloVeltor::getInicio(quint32 &idUsuario, quint8 &codigoOperacion, Uid &uid) const
{
    DatosInicio inicio;
    inicio.codigoOperacion = codigoOperacion;
    inicio.uid = uid;
    const bool ok = getInicio(idUsuario, inicio);
    codigoOperacion = inicio.codigoOperacion;
    uid = inicio.uid;
    return ok;
}

bool ProtocoloVeltor::getDatosCommandos(Uid &uid, QByteArray &texto) const
{
    if (getComando() != ComandoVeltor::Datos || !datos)
        return false;
    datos->getDatos(uid);
    datos->getMensaje(texto);
    return true;
}

bool ProtocoloVeltor::getEncriptedData(QByteArray &valor) const
{
    valor = encriptedData;
    return true;
}

bool ProtocoloVeltor::getConsultaEstado(QByteArray &texto) const
{
    if (getComando() != ComandoVeltor::ConsultaEstado) {
        logMal("El comando: " + QByteArray::number(getComando()) + " no tiene estos datos asociados");
        return false;
    }
    if (!datos)
        return false;
    datos->getMensaje(texto);
    return true;
}

bool ProtocoloVeltor::getResultado(DatosResultado &resultado) const
{
    return leerResultado(resultado) && operacionAdmitida(resultado.codigoOperacion);
}

bool ProtocoloVeltor::getResultado(quint64 &transId, Uid &uid, quint8 &codigoOperacion, quint32 &codigoResultado,
                                   quint32 &codigoUsuario) const
{
    DatosResultado resultado;
    if (!leerResultado(resultado))
        return false;
    transId = resultado.transId;
    uid = resultado.uid;
    codigoOperacion = resultado.codigoOperacion;
    codigoResultado = resultado.codigoResultado;
    codigoUsuario = resultado.codigoUsuario;
    return operacionAdmitida(resultado.codigoOperacion);
}

bool ProtocoloVeltor::getResultadoSaldo(quint32 &saldo, QByteArray &texto, QByteArray &numeroLogico) const
{
    DatosResultado resultado;
    if (!leerResultado(resultado) || !operacionEsperada(resultado.codigoOperacion, OperacionConsultaSaldo))
        return false;
    datos->getSaldo(saldo);
    datos->getNumeroLogico(numeroLogico);
    datos->getMensaje(texto);
    return true;
}

bool ProtocoloVeltor::getResultadoCarga(SaldosCarga &saldos, QByteArray &texto, QByteArray &numeroLogico,
                                        QByteArray &numeroTicket) const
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
    if (!modoRespuestaValido() || !operacionAdmitida(resultado.codigoOperacion))
        return false;
    if (getComando() != ComandoVeltor::Resultado)
        setComando(ComandoVeltor::Resultado);
    if (!datos)
        return false;
    datos->setResultado(resultado);
    return true;
}

bool ProtocoloVeltor::setResultado(quint64 transId, const Uid &uid, quint8 codigoOperacion, quint32 codigoResultado,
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

bool ProtocoloVeltor::setResultadoSaldo(quint32 saldo)
{
    DatosResultado resultado;
    if (!leerResultado(resultado) || !operacionEsperada(resultado.codigoOperacion, OperacionConsultaSaldo))
        return false;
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
    resultado.lenDatos = 16;
    datos->setResultado(resultado);
    datos->setSaldos(saldos);
    return true;
}

bool ProtocoloVeltor::setResultadoSaldo(DatosResultado resultado, quint32 saldo)
{
    if (!modoRespuestaValido() || !operacionEsperada(resultado.codigoOperacion, OperacionConsultaSaldo))
        return false;
    if (!setResultado(resultado))
        return false;
    return setResultadoSaldo(saldo);
}

bool ProtocoloVeltor::setResultadoCarga(DatosResultado resultado, SaldosCarga saldos)
{
    if (!modoRespuestaValido() || !operacionEsperada(resultado.codigoOperacion, OperacionAplicarCarga))
        return false;
    if (!setResultado(resultado))
        return false;
    return setResultadoCarga(saldos);
}

std::ostream &operator<<(std::ostream &stream, const ProtocoloVeltor &protocolo)
{
    using WireBytes::hexWithBlanks;

    stream << static_cast<const ProtocoloOrvan &>(protocolo);

    const QByteArray t = Log::stamp();
    auto texto = [&](const char *etiqueta, const QByteArray &valor) { FrameDump::line(stream, t + etiqueta + valor); };
    auto numero = [&](const char *etiqueta, quint64 valor) {
        FrameDump::line(stream, t + etiqueta + QByteArray::number(valor));
    };

    quint8 idSistema = 0;
    quint8 comando = 0;
    quint8 tipoTerminal = 0;
    quint32 idTerminal = 0;
    protocolo.getHeader(idSistema, comando, tipoTerminal, idTerminal);

    quint16 codigo = 0;
    if (protocolo.getModo() == ProtocoloOrvan::ModoRespuesta && protocolo.getCodigoRespuesta(codigo) && codigo != 0) {
        numero("Codigo de error expandido: ", protocolo.getCodigoErrorExpandido());
        texto("Mensaje: ", protocolo.getMensaje());
        return stream;
    }

    switch (comando) {
    case ComandoVeltor::NoSeteado:
        FrameDump::line(stream, "Comando no seteado");
        break;
    case ComandoVeltor::Inicio: {
        quint32 idUsuario = 0;
        DatosInicio inicio;
        protocolo.getInicio(idUsuario, inicio);
        numero(" Id de usuario: ", idUsuario);
        numero(" Codigo de operacion: ", inicio.codigoOperacion);
        texto(" Uid: ", hexWithBlanks(inicio.uid.bytes, Uid::Len));
        break;
    }
    case ComandoVeltor::Datos: {
        Uid uid;
        QByteArray mensaje;
        protocolo.getDatosCommandos(uid, mensaje);
        texto(" Uid: ", hexWithBlanks(uid.bytes, Uid::Len));
        texto(" Mensaje: ", mensaje);
        break;
    }
    case ComandoVeltor::Resultado: {
        DatosResultado resultado;
        protocolo.getResultado(resultado);
        numero(" Trans Id: ", resultado.transId);
        texto(" Uid: ", hexWithBlanks(resultado.uid.bytes, Uid::Len));
        numero(" Codigo operacion: ", resultado.codigoOperacion);
        numero(" Codigo resultado: ", resultado.codigoResultado);
        numero(" Codigo Usuario: ", resultado.codigoUsuario);
        numero(" Len Mensaje: ", resultado.lenMensaje);
        numero(" Len datos: ", resultado.lenDatos);
        if (resultado.codigoOperacion == OperacionConsultaSaldo) {
            quint32 saldo = 0;
            QByteArray mensaje;
            QByteArray numeroLogico;
            protocolo.getResultadoSaldo(saldo, mensaje, numeroLogico);
            texto(" mensaje: ", mensaje);
            numero(" Saldo: ", saldo);
            texto(" numero Logico: ", numeroLogico);
        } else if (resultado.codigoOperacion == OperacionAplicarCarga) {
            SaldosCarga saldos;
            QByteArray mensaje;
            QByteArray numeroLogico;
            QByteArray numeroTicket;
            protocolo.getResultadoCarga(saldos, mensaje, numeroLogico, numeroTicket);
            texto(" mensaje: ", mensaje);
            numero(" Saldo actual: ", saldos.saldoActual);
            numero(" Saldo anterior: ", saldos.saldoAnterior);
            numero(" Saldo cargado: ", saldos.saldoCargado);
            numero(" Saldo pendiente: ", saldos.saldoPendiente);
            texto(" Numero Logico: ", numeroLogico);
            texto(" Numero Ticket: ", numeroTicket);
        }
        break;
    }
    case ComandoVeltor::ConsultaEstado: {
        QByteArray mensaje;
        protocolo.getConsultaEstado(mensaje);
        texto(" mensaje: ", mensaje);
        break;
    }
    default:
        break;
    }

    if (!protocolo.encriptedData.isEmpty())
        texto(" Encripted data: ", hexWithBlanks(protocolo.encriptedData));
    return stream;
}
