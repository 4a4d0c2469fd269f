#pragma once

// What every frame fuzzer does with one input: parse it, and when the codec
// accepts it, check that a rebuild gives back exactly the same bytes and run
// every typed getter and the dump over the parsed object.
//
// Hardly any random input carries the right CRC, so most would stop at the
// CRC check. A share of the inputs is therefore mended first the way a sender
// makes a frame: bits 1 and 2 of the first byte (Id Sistema, which the codec
// only copies) say how: 0 as it is, 1 and 2 with its CRC set, 3 with its
// length field set to the bytes present and then its CRC.

#include "installation_settings.h"
#include "protocol/ProtocoloLumetra.h"
#include "protocol/ProtocoloVeltor.h"

#include <QByteArray>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fuzzframes
{

[[noreturn]] inline void fail(const char* why)
{
    fprintf(stderr, "fuzz invariant broken: %s\n", why);
    abort();
}

inline void touchGetters(const ProtocoloVeltor& p)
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

inline void touchGetters(const ProtocoloLumetra& p)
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

// The frame CRC by zlib, not by the program's own routine.
inline void setCrc(QByteArray& frame)
{
    const int body = frame.size() - 4;
    const uLong crc =
        crc32(InstallationSettings::frameCrcStart, reinterpret_cast<const Bytef*>(frame.constData()), uInt(body));
    for (int i = 0; i < 4; ++i)
        frame[body + i] = char(crc >> (8 * i));
}

inline void mend(QByteArray& frame, int headerLen)
{
    if (frame.size() < 4)
        return;
    const int how = (quint8(frame[0]) >> 1) & 3;
    if (how == 0)
        return;
    const int payload = frame.size() - headerLen - 4;
    if (how == 3 && payload >= 0 && payload <= 0xFFFF) {
        frame[headerLen - 2] = char(payload >> 8);
        frame[headerLen - 1] = char(payload);
    }
    setCrc(frame);
}

template <typename P>
void fuzzFrame(quint32 modo, const uint8_t* data, size_t size)
{
    QByteArray frame(reinterpret_cast<const char*>(data), int(size));
    mend(frame, modo == 1 ? 12 : 10);

    // Some inputs go through the byte-array form, which must refuse what is
    // longer than a frame; the rest through the pointer form, from an exact
    // copy on the heap so that a read past the frame is caught.
    P p(modo);
    bool ok;
    if ((size > 0 && (data[0] & 1)) || size > 0xFFFF) {
        ok = p.setBuffer(frame);
    } else {
        uint8_t* copy = static_cast<uint8_t*>(malloc(size ? size : 1));
        memcpy(copy, frame.constData(), size);
        ok = p.setBuffer(copy, quint16(size));
        free(copy);
    }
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
    if (ProtocoloOrvan::getLenPaquete(reinterpret_cast<const quint8*>(frame.constData()), len, version, comando,
                                      modo == 1) != ErrorProtocolo::Ok ||
        len != size)
        fail("the frame-length rule disagrees with an accepted frame");

    P again(modo);
    if (!again.setBuffer(rebuilt))
        fail("a rebuilt frame does not parse");
}

} // namespace fuzzframes
