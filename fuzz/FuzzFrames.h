#pragma once

// What every frame fuzzer does with one input: parse it, and when the codec
// accepts it, check that a rebuild gives back exactly the same bytes and run
// every typed getter and the dump over the parsed object.

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "protocol/ProtocoloLumetra.h"
#include "protocol/ProtocoloVeltor.h"

namespace fuzzframes {

[[noreturn]] inline void fail(const char *why)
{
    fprintf(stderr, "fuzz invariant broken: %s\n", why);
    abort();
}

inline void touchGetters(const ProtocoloVeltor &p)
{
    quint32 n32 = 0;
    quint64 n64 = 0;
    quint8 n8 = 0;
    quint32 a = 0, b = 0;
    DatosInicio inicio;
    DatosResultado resultado;
    SaldosCarga saldos;
    Uid uid;
    QByteArray t1, t2, t3;
    p.getInicio(n32, inicio);
    p.getInicio(n32, n8, uid);
    p.getDatosCommandos(uid, t1);
    p.getEncriptedData(t1);
    p.getConsultaEstado(t1);
    p.getResultado(resultado);
    p.getResultado(n64, uid, n8, a, b);
    p.getResultadoSaldo(n32, t1, t2);
    p.getResultadoCarga(saldos, t1, t2, t3);
    (void)p.getMensaje();
}

inline void touchGetters(const ProtocoloLumetra &p)
{
    quint8 n8 = 0;
    Uid uid;
    FirmwareInfo info;
    DatosStartFirmware lens;
    SendFirmwareHeader header;
    QByteArray data;
    p.getDatosCommandos(uid);
    p.getEncriptedData(data);
    p.getDeteccionTimeout(n8);
    p.getUidDetectado(uid);
    p.getFirmwareProx(info);
    p.getResetProx(n8);
    p.getStartFirmware(lens);
    p.getSendFirmware(header, data);
    quint8 boot = 0, valida = 0;
    ProtocoloLumetra::decodeEstado(info.estado, boot, valida);
}

template <typename P>
void fuzzFrame(quint32 modo, const uint8_t *data, size_t size)
{
    // Some inputs go through the byte-array form, which must refuse what is
    // longer than a frame; the rest through the pointer form.
    const QByteArray frame(reinterpret_cast<const char *>(data), int(size));
    P p(modo);
    const bool ok = (size > 0 && (data[0] & 1)) || size > 0xFFFF ? p.setBuffer(frame)
                                                                 : p.setBuffer(data, quint16(size));
    if (size > 0xFFFF && ok)
        fail("a buffer longer than a frame was accepted");

    std::ostringstream dump;
    dump << p;
    touchGetters(p);

    if (!ok)
        return;
    if (p.getUltimoError() != ErrorProtocolo::Ok)
        fail("accepted with an error recorded");
    QByteArray rebuilt;
    if (!p.getBuffer(rebuilt) || rebuilt != frame)
        fail("an accepted frame does not rebuild to the same bytes");

    quint16 len = quint16(size);
    quint8 version = 0, comando = 0;
    if (ProtocoloOrvan::getLenPaquete(data, len, version, comando, modo == 1) != ErrorProtocolo::Ok
        || len != size)
        fail("the frame-length rule disagrees with an accepted frame");

    P again(modo);
    if (!again.setBuffer(rebuilt))
        fail("a rebuilt frame does not parse");
}

} // namespace fuzzframes
