// Transaction: the card-operation state machine between the reader and the back-end.

#include "engine/Transaction.h"

#include "engine/EngineClock.h"
#include "engine/ProxR0.h"
#include "engine/TransactionInternal.h"
#include "foundation/Config.h"

using namespace TransactionLog;

void Transaction::ejecutarTransaccion(const ServerEndpoint& endpoint)
{
    tarjetaValida = true;

    bool preparado = false;
    for (int i = 0; i < 5 && !preparado; ++i) {
        preparado = prepararProx(true);
    }
    if (!preparado) {
        return;
    }

    QByteArray tramaProx;
    if (!detectarTarjeta(tramaProx)) {
        prox->cerrar();
        return;
    }
    setTiempoActividad();
    estate = EstateEnviarProx;
    conexionIniciada = false;
    proxRetirado = false;

    QByteArray respuestaProx;
    QByteArray peticionServer;
    QByteArray copiaPeticion;
    QByteArray respuestaServer;
    quint8 comandoEsperado = 4;
    qint8 reintentosConsulta = 5;
    quint32 estadoAnterior = EstateEnviarProx;
    bool primerPaquete = true;
    bool reintentoPermitido = true;
    bool redetectar = false;
    bool primerIntentoConexion = true;
    bool respuestaPendiente = false;
    bool respuestaTomada = false;
    QByteArray mensaje;
    bool ultimo = false;

    const auto pasado = [this](quint32 segundos) { return EngineClock::now() > tiempoActividad.load() + segundos; };

    for (;;) {
        if (salir) {
            break;
        }
        if (proxRetirado) {
            estate = EstateFinaliza;
        }
        if (estate != estadoAnterior) {
            trace("ESTATE: " + num(estate.load()));
            estadoAnterior = estate;
        }

        switch (estate.load()) {
        case EstateConectarServer:
            logEnvioPendiente = true;
            if (mainMenu->waitConnected(esperaCanal())) {
                setTiempoActividad();
                estate = EstateEnviarServer;
            } else if (!pasado(2)) {
                // still connecting
            } else if (primerIntentoConexion && endpoint.webServiceMode && Config::instance()->getUseProxy()) {
                trace("Timeout conectando con webServices, es el primer intento, reintenta con el mismo", 1);
                conectarServer(endpoint.ip, endpoint.port, endpoint.webServiceMode);
                conexionIniciada = true;
                if (peticionServer.isEmpty()) {
                    peticionServer = copiaPeticion;
                }
                primerIntentoConexion = false;
                setTiempoActividad();
                EngineClock::sleepSeconds(1);
            } else {
                codigoError = ERR_SIN_CONEXION_SERVER;
                estate = EstateFinaliza;
                setTiempoActividad();
                EngineClock::sleepSeconds(1);
            }
            break;

        case EstateEnviarProx:
            if (redetectar) {
                trace("Redetectando tarjeta");
                detectarTarjeta(tramaProx);
                comandoEsperado = 4;
            }
            if (sendTransactionToProx(tramaProx)) {
                setTiempoActividad();
                respuestaProx.clear();
                estate = EstateLeerProx;
            } else {
                error("En sendTransactionToProx");
                estate = EstateFinaliza;
            }
            respuestaPendiente = true;
            break;

        case EstateLeerProx: {
            const quint32 espera = quint32(segundosEsperaTarjeta.load()) + 1;
            const quint32 nota = EngineClock::now();
            if (leerProx(respuestaProx, 200, comandoEsperado)) {
                if (!redetectar) {
                    setTiempoActividad();
                    estate = EstateProxAServer;
                } else {
                    QByteArray descartada;
                    if (invertHeaderFromProx(respuestaProx, descartada, false)) {
                        estate = EstateServerAProx;
                        setTiempoActividad();
                        redetectar = false;
                    } else {
                        tarjetaValida = false;
                        estate = EstateFinaliza;
                        redetectar = false;
                        respuestaPendiente = false;
                    }
                }
            } else if (nota > tiempoActividad.load() + espera) {
                deteccionFinalizada = true;
                sinTarjetaNueva = true;
                codigoError = ERR_SIN_TARJETA_NUEVA;
                error("Timeout en lectura de puerto serie");
                estate = EstateFinaliza;
            }
            break;
        }

        case EstateProxAServer:
            peticionServer.clear();
            if (invertHeaderFromProx(respuestaProx, peticionServer, true)) {
                if (!conexionIniciada) {
                    estate = EstateConectarServer;
                    conectarServer(endpoint.ip, endpoint.port, endpoint.webServiceMode);
                    copiaPeticion = peticionServer;
                    conexionIniciada = true;
                    primerIntentoConexion = true;
                } else {
                    copiaPeticion = peticionServer;
                    estate = EstateEnviarServer;
                    logEnvioPendiente = true;
                }
                setTiempoActividad();
            } else if (reintentoPermitido && codigoError == ERR_PROX_PRIMER_COMANDO) {
                trace("Timeout de lumetra en primer comando, reintenta con mismos datos");
                estate = EstateEnviarProx;
                setTiempoActividad();
                redetectar = true;
                reintentoPermitido = false;
            } else {
                error("En invertHeaderFromProx");
                estate = EstateFinaliza;
            }
            respuestaTomada = true;
            respuestaPendiente = false;
            break;

        case EstateEnviarServer:
            if (enviarServer(peticionServer, primerPaquete)) {
                estate = EstateLeerServer;
                respuestaServer.clear();
                setTiempoActividad();
                logEnvioPendiente = false;
            } else if (codigoError == 0) {
                if (pasado(5)) {
                    codigoError = ERR_TIMEOUT_ESCRITURA_SERVER;
                    estate = EstateFinaliza;
                    trace("Timeout en escritura con servidor", 1);
                }
                logEnvioPendiente = false;
            } else if (primerPaquete && codigoError == ERR_SIN_CONEXION_SERVER) {
                codigoError = 0;
                estate = EstateConectarServer;
            } else {
                estate = EstateFinaliza;
                logEnvioPendiente = false;
            }
            break;

        case EstateLeerServer:
            logEnvioPendiente = true;
            if (leerServer(respuestaServer)) {
                estate = EstateServerAProx;
                primerPaquete = false;
            } else if (pasado(5)) {
                error("Timeout en lectura con servidor");
                --reintentosConsulta;
                if (reintentosConsulta >= 0) {
                    trace("Consulta estado de transaccion.  Reintetos restantes: " + num(reintentosConsulta));
                    if (consultarEstadoTransaccion(peticionServer)) {
                        estate = EstateEnviarServer;
                        setTiempoActividad();
                    } else {
                        estate = EstateFinaliza;
                        error("Creando paquete de consulta de estado de transaccion.");
                        codigoError = ERR_DATOS_PROTOCOLO;
                    }
                } else if (primerPaquete && endpoint.webServiceMode) {
                    mainMenu->abortConnection();
                    estate = EstateConectarServer;
                } else {
                    codigoError = ERR_RESPUESTA_SERVER;
                    estate = EstateFinaliza;
                }
            } else {
                const quint16 codigo = codigoError;
                if (codigo == 0) {
                    // keep waiting
                } else if (codigo == ERR_SIN_CONEXION_SERVER && endpoint.webServiceMode && primerPaquete) {
                    codigoError = 0;
                    estate = EstateConectarServer;
                } else {
                    error("CodError informado por server: " + num(codigo));
                    estate = EstateFinaliza;
                }
            }
            break;

        case EstateServerAProx:
            ultimo = false;
            tramaProx.clear();
            mensaje.clear();
            if (!generatePaqueteForProx(respuestaServer, tramaProx, ultimo, comandoEsperado, mensaje)) {
                error("En generatePaqueteForProx");
                estate = EstateFinaliza;
                break;
            }
            if (comandoEsperado == 7) {
                trace("El paquete recibido informa que la transaccion esta en progreso. Pasa a estado de lectura a "
                      "esperar un comando.");
                estate = EstateLeerServer;
                respuestaServer.clear();
                setTiempoActividad();
            } else if (ultimo) {
                estate = EstateFinaliza;
                trace("ULTIMO PAQUETE RECIBIDO");
                reintentosConsulta = 5;
            } else {
                estate = EstateEnviarProx;
                reintentosConsulta = 5;
            }
            if (!mensaje.isEmpty()) {
                mainMenu->newMessage(mensaje.toStdString());
            }
            break;

        case EstateFinaliza:
        default:
            salir = true;
            trace("Finaliza");
            break;
        }
    }

    // Closing.
    if (conexionIniciada) {
        mainMenu->disconnectFromHost();
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (cancelada) {
        lock.unlock();
        respuestaProx.clear();
        if (respuestaPendiente) {
            trace("leyendo ultimo dato");
            leerProx(respuestaProx, 200, comandoEsperado);
            respuestaProx.clear();
        }
        crearPaqueteFin(tramaProx);
        const bool enviado = sendTransactionToProx(tramaProx);
        setTiempoActividad();
        if (enviado) {
            respuestaProx.clear();
            while (!pasado(2)) {
                if (leerProx(respuestaProx, 200, 3)) {
                    break;
                }
            }
        }
        codigoError = ERR_CANCELADA;
        prox->cerrar();
        return;
    }
    if (proxRetirado) {
        codigoError = ERR_ESCRITURA_PROX;
    }
    const quint16 codigoGuardado = codigoError;
    const quint32 expandidoGuardado = codigoErrorExpandido;
    setTiempoActividad();
    lock.unlock();

    if (respuestaPendiente && respuestaTomada) {
        while (!pasado(2)) {
            if (leerProx(respuestaProx, 200, comandoEsperado)) {
                QByteArray descartada;
                invertHeaderFromProx(respuestaProx, descartada, true);
                break;
            }
        }
    }
    respuestaProx.clear();
    tramaProx.clear();
    if (!errorInformadoPorProx) {
        crearPaqueteFin(tramaProx);
        const bool enviado = sendTransactionToProx(tramaProx);
        setTiempoActividad();
        if (enviado) {
            while (!pasado(2)) {
                if (leerProx(respuestaProx, 200, 3)) {
                    break;
                }
            }
        }
    }
    codigoError = codigoGuardado;
    codigoErrorExpandido = expandidoGuardado;
    prox->cerrar();
}
