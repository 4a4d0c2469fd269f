// The reader message set: payload classes and their layouts (including the
// firmware commands), frames through the typed accessors, misuse, the state
// decoding and the frame dump.

#include "ProtocolTestSupport.h"
#include "protocol/DatosCommandosLumetra.h"
#include "protocol/FirmwareProx.h"
#include "protocol/ProtocoloLumetra.h"
#include "protocol/ResetProx.h"
#include "protocol/SendFirmware.h"
#include "protocol/StartDetectCard.h"
#include "protocol/StartFirmware.h"

#include <QtTest>

using pts::hx;
using pts::LogCapture;
using pts::snapshot;
using pts::statusAnswer;
using pts::withCrc;

namespace
{

// Log lines of the reader class start with this text, which separates them from the lines the
// common codec writes during the same call.
const QByteArray MisusePrefix = "Error ProtocoloLumetra **** ";
// Four different bytes, so a wrong byte order in the terminal id would show; in a frame it reads
// 0a0b0c0d.
const quint32 T = 0x0A0B0C0D;

// The pointer refers to the array's own storage and is valid while that array lives unchanged. For
// that reason the tests keep their bytes in named variables and do not pass a temporary.
const quint8* bytesOf(const QByteArray& a)
{
    return reinterpret_cast<const quint8*>(a.constData());
}

// Starts from an empty array, so the result holds exactly what the payload wrote, and an empty
// result means it has nothing to send.
QByteArray written(const LumetraDatosInterface& d)
{
    QByteArray out;
    d.toByteArray(out);
    return out;
}

} // namespace

// The payload classes are tested alone first, then inside whole frames. The constructor argument
// is the mode, 0 for a request and 1 for a response, and it decides which layout is used and which
// accessors are accepted. Slots ending in _data fill the table that Qt Test feeds row by row to
// the slot of the same name.
class TestProtocoloLumetra : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others and runs none of them if it fails, so the log is
    // ready before the first LogCapture.
    void initTestCase() { QVERIFY(pts::prepareLog()); }

    void firmwareStatusPayload()
    {
        FirmwareProx response(1);
        // The ten bytes split into 3 for the firmware version, 4 for the terminal id, 2 for the
        // hardware version and 1 for the state. The id is read high byte first: 00 00 01 02 gives
        // 1 * 256 + 2 = 258.
        const QByteArray ten = hx("01 02 03 00 00 01 02 05 01 00");
        QVERIFY(response.fromBuffer(bytesOf(ten), 10));
        FirmwareInfo info;
        response.getFirmwareInfo(info);
        QCOMPARE(info.proxFirmwareVersion[0], quint8(1));
        QCOMPARE(info.proxFirmwareVersion[1], quint8(2));
        QCOMPARE(info.proxFirmwareVersion[2], quint8(3));
        QCOMPARE(info.idTerminal, 258u);
        QCOMPARE(info.versionHardware[0], quint8(5));
        QCOMPARE(info.versionHardware[1], quint8(1));
        QCOMPARE(info.estado, quint8(0));
        QCOMPARE(written(response), ten);
        QCOMPARE(response.getLen(), 10u);

        FirmwareProx nine(1);
        // One byte short is refused as a whole: the id read afterwards is 0 and not 258, although
        // its four bytes were present.
        QVERIFY(!nine.fromBuffer(bytesOf(ten), 9));
        FirmwareInfo untouched;
        nine.getFirmwareInfo(untouched);
        QCOMPARE(untouched.idTerminal, 0u);

        // In request mode the same class stands for a plain query, which writes nothing and has
        // length 0.
        FirmwareProx request(0);
        QVERIFY(written(request).isEmpty());
        QCOMPARE(request.getLen(), 0u);
    }

    void firmwareTransferPayloads()
    {
        StartFirmware start;
        // Firmware payloads put the low byte first, unlike the frame header: 300 is 0x012C and
        // goes out as 2C 01 00 00.
        start.setStartFirmware(300, 1);
        QCOMPARE(written(start), hx("2C 01 00 00 01 00 00 00"));
        QCOMPARE(start.getLen(), 8u);
        StartFirmware startBack;
        const QByteArray startBytes = hx("2C 01 00 00 01 00 00 00");
        QVERIFY(startBack.fromBuffer(bytesOf(startBytes), 8));
        DatosStartFirmware lens;
        startBack.getStartFirmware(lens);
        QCOMPARE(lens.lenFirmware, 300u);
        QCOMPARE(lens.lenFirmwareDescomprimido, 1u);
        QVERIFY(!startBack.fromBuffer(bytesOf(startBytes), 7));

        // A chunk is an 8-byte fixed part followed by the data: secuencia in 1 byte, offset in 4,
        // fin in 1 and lenDatos in 2. Offset 256 becomes 00 01 00 00 and lenDatos 2 becomes 02 00,
        // both low byte first.
        SendFirmware chunk;
        SendFirmwareHeader h;
        h.secuencia = 3;
        h.offset = 256;
        h.fin = 1;
        h.lenDatos = 2;
        chunk.setSendFirmware(h, hx("AA BB"));
        const QByteArray chunkBytes = hx("03 00 01 00 00 01 02 00 AA BB");
        QCOMPARE(written(chunk), chunkBytes);
        QCOMPARE(chunk.getLen(), 10u);

        SendFirmware back;
        QVERIFY(back.fromBuffer(bytesOf(chunkBytes), 10));
        SendFirmwareHeader hb;
        QByteArray data;
        back.getSendFirmware(hb, data);
        QCOMPARE(hb.secuencia, quint8(3));
        QCOMPARE(hb.offset, 256u);
        QCOMPARE(hb.fin, quint8(1));
        QCOMPARE(hb.lenDatos, quint16(2));
        QCOMPARE(data, hx("AA BB"));

        // The fixed part alone is accepted even though its lenDatos says 2. The object still held
        // AA BB from the parse before, so this also shows that a new parse drops the old data.
        QVERIFY(back.fromBuffer(bytesOf(chunkBytes), 8));
        back.getSendFirmware(hb, data);
        QVERIFY(data.isEmpty());
        QVERIFY(!back.fromBuffer(bytesOf(chunkBytes), 7));
    }

    void otherPayloads()
    {
        ResetProx reset;
        const QByteArray five = hx("05");
        QVERIFY(reset.fromBuffer(bytesOf(five), 1));
        quint8 flag = 0;
        reset.getReset(flag);
        // Parsing folds the 5 to 1, and writing the object then gives 01. The setter below does
        // not fold: a 7 is kept and written as 07.
        QCOMPARE(flag, quint8(1));
        QCOMPARE(written(reset), hx("01"));
        reset.setReset(7);
        QCOMPARE(written(reset), hx("07"));
        QVERIFY(!reset.fromBuffer(bytesOf(five), 0));

        // This payload has no uid, so getUid must leave its argument alone. The 99 pattern would
        // reveal a getter that writes zeros.
        Uid marker = Uid::fromByteArray(hx("99999999999999"));
        reset.getUid(marker);
        QCOMPARE(marker, Uid::fromByteArray(hx("99999999999999")));

        // One class covers both directions: a request carries a 1-byte timeout, a response the 7
        // bytes of the detected uid.
        StartDetectCard request(0);
        const QByteArray timeout = hx("04");
        QVERIFY(request.fromBuffer(bytesOf(timeout), 1));
        quint8 seconds = 0;
        request.getDeteccionTimeout(seconds);
        QCOMPARE(seconds, quint8(4));
        QCOMPARE(request.getLen(), 1u);

        StartDetectCard response(1);
        const QByteArray nine = hx("11 12 13 14 15 16 17 18 19");
        // Nine bytes are accepted but seven are used, and getLen says so. In a whole frame the two
        // left over come out through getEncriptedData, as the "card detected, 9 bytes" row below
        // shows.
        QVERIFY(response.fromBuffer(bytesOf(nine), 9));
        Uid uid;
        response.getUidDetectado(uid);
        QCOMPARE(uid, Uid::fromByteArray(hx("11121314151617")));
        QCOMPARE(response.getLen(), 7u);
        QVERIFY(!response.fromBuffer(bytesOf(nine), 6));

        DatosCommandosLumetra datos;
        // Relayed data has the same 7-byte minimum: six bytes are refused, and of seven or more
        // the first seven form the uid.
        QVERIFY(!datos.fromBuffer(bytesOf(nine), 6));
        QVERIFY(datos.fromBuffer(bytesOf(nine), 7));
        QCOMPARE(written(datos), hx("11121314151617"));
    }

    // The number in kind selects the setter calls made in requestFrames, so a new row needs a
    // matching case there. The body is grouped by field as idSistema, version, command, terminal
    // type, terminal id, longitud and payload, and withCrc adds the last four bytes. The warning
    // column says whether the build logs that it found no command-specific payload.
    void requestFrames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("warning");

        // No header was set, yet the version byte is 02: it comes from the class and not from
        // setHeader.
        QTest::newRow("fresh request") << 0 << hx("00 02 00 00 00000000 0000") << true;
        QTest::newRow("status query") << 1 << hx("01 02 05 01 0a0b0c0d 0000") << false;
        // Setting a timeout while the command is 5 changes it to 4 and clears the header on the
        // way, so system, terminal type and terminal id are 0 in the frame. Callers that need
        // those fields must set command 4 first, as the next row does.
        QTest::newRow("detection timeout switches command 5 to 4") << 2 << hx("00 02 04 00 00000000 0001 03") << false;
        QTest::newRow("card detection") << 3 << hx("01 02 04 01 0a0b0c0d 0001 04") << false;
        QTest::newRow("reset into the boot loader") << 4 << hx("01 02 06 01 0a0b0c0d 0001 01") << false;
        QTest::newRow("firmware start") << 5 << hx("01 02 0a 01 0a0b0c0d 0008 2c010000 01000000") << false;
        // longitud is 000a, the 8 fixed bytes plus 2 of data. It stands high byte first while
        // offset and lenDatos inside the payload stand low byte first.
        QTest::newRow("firmware chunk") << 6 << hx("01 02 0b 01 0a0b0c0d 000a 03 00010000 01 0200 aabb") << false;
        // Seven uid bytes and three bytes of Encripted data make the longitud of 10.
        QTest::newRow("relayed data") << 7 << hx("01 02 02 01 0a0b0c0d 000a 11121314151617 c0ffee") << false;
        // The three data bytes do not reach the frame: longitud is 0 and nothing follows it. The
        // build still succeeds, and the warning is the one sign of it in the log.
        QTest::newRow("command without payload class, with Encripted data")
            << 8 << hx("01 02 09 01 0a0b0c0d 0000") << true;
    }

    // Builds the message for one row, compares its frame with the expected bytes, then parses that
    // frame in a second object and builds it again. The second build must give the same bytes.
    void requestFrames()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        QFETCH(bool, warning);

        ProtocoloLumetra p(0);
        switch (kind) {
        case 1:
            p.setHeader(1, 5, 1, T);
            break;
        case 2:
            p.setHeader(1, 5, 1, T);
            QVERIFY(p.setDeteccionTimeout(3));
            break;
        case 3:
            p.setHeader(1, 4, 1, T);
            QVERIFY(p.setDeteccionTimeout(4));
            break;
        case 4:
            p.setHeader(1, 6, 1, T);
            QVERIFY(p.setResetProx(1));
            break;
        case 5:
            p.setHeader(1, 10, 1, T);
            QVERIFY(p.setStartFirmware(300, 1));
            break;
        case 6: {
            p.setHeader(1, 11, 1, T);
            SendFirmwareHeader h;
            h.secuencia = 3;
            h.offset = 256;
            h.fin = 1;
            h.lenDatos = 2;
            QVERIFY(p.setSendFirmware(h, hx("aabb")));
            break;
        }
        case 7:
            p.setHeader(1, 2, 1, T);
            QVERIFY(p.setDatosCommandos(Uid::fromByteArray(hx("11121314151617"))));
            QVERIFY(p.setEncriptedData(hx("c0ffee")));
            break;
        case 8:
            p.setHeader(1, 9, 1, T);
            QVERIFY(p.setEncriptedData(hx("c0ffee")));
            // The object counts the three bytes it holds, although the frame built below carries
            // none of them for command 9.
            QCOMPARE(p.getLenDatos(), 3u);
            break;
        default:
            break;
        }
        // Capturing starts after the setters, so the warning is looked for among the lines that
        // the build itself writes.
        LogCapture capture;
        QByteArray frame;
        QVERIFY(p.getBuffer(frame));
        // Both sides are turned into spaced hex so that a failure prints readable bytes.
        QCOMPARE(frame.toHex(' '), withCrc(body).toHex(' '));
        QCOMPARE(capture.contains("ProtocoloOrvan: ==== Warning No pudo crear buffer de protocolo especifico"),
                 warning);

        ProtocoloLumetra back(0);
        QVERIFY(back.setBuffer(frame));
        QByteArray again;
        QVERIFY(back.getBuffer(again));
        QCOMPARE(again, frame);
    }

    // One object is used for four commands in turn. Each setBuffer replaces the previous message
    // and command, which is why the getter for the new command works without a reset in between.
    void requestFramesReadBack()
    {
        ProtocoloLumetra p(0);
        // The two payload numbers are low byte first: 00010000 is offset 256 and 0200 is 2 data
        // bytes.
        QVERIFY(p.setBuffer(withCrc(hx("01 02 0b 01 0a0b0c0d 000a 03 00010000 01 0200 aabb"))));
        SendFirmwareHeader h;
        QByteArray data;
        QVERIFY(p.getSendFirmware(h, data));
        QCOMPARE(h.offset, 256u);
        QCOMPARE(data, hx("aabb"));

        QVERIFY(p.setBuffer(withCrc(hx("01 02 0a 01 0a0b0c0d 0008 2c010000 01000000"))));
        DatosStartFirmware lens;
        QVERIFY(p.getStartFirmware(lens));
        QCOMPARE(lens.lenFirmware, 300u);

        QVERIFY(p.setBuffer(withCrc(hx("01 02 06 01 0a0b0c0d 0001 01"))));
        quint8 flag = 0;
        QVERIFY(p.getResetProx(flag));
        QCOMPARE(flag, quint8(1));

        QVERIFY(p.setBuffer(withCrc(hx("01 02 04 01 0a0b0c0d 0001 04"))));
        quint8 seconds = 0;
        QVERIFY(p.getDeteccionTimeout(seconds));
        QCOMPARE(seconds, quint8(4));
        quint8 viaPointer = 0;
        QVERIFY(p.getDeteccionTimeout(&viaPointer));
        QCOMPARE(viaPointer, quint8(4));
        // The pointer overload answers false for a null pointer and does not write through it.
        QVERIFY(!p.getDeteccionTimeout(static_cast<quint8*>(nullptr)));

        // A reset flag that is not 0 or 1 is read as 1 and so cannot come back.
        QVERIFY(!p.setBuffer(withCrc(hx("01 02 06 01 0a0b0c0d 0001 05"))));
    }

    // In the misuse column stands the text after MisusePrefix. It is empty both for accepted
    // frames and for a refusal that the reader class does not comment on in the log.
    void responseFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("uid");
        QTest::addColumn<QByteArray>("encripted");
        QTest::addColumn<QByteArray>("misuse");

        // longitud 0x14 is 20: the first 7 bytes are the uid and the other 13 become the Encripted
        // data.
        QTest::newRow("data answer, 20 bytes")
            << withCrc(hx("01 02 02 0000 01 0a0b0c0d 0014 11121314151617 21222324252627282920212223")) << true
            << hx("11121314151617") << hx("21222324252627282920212223") << QByteArray();
        QTest::newRow("data answer, 7 bytes") << withCrc(hx("01 02 02 0000 01 0a0b0c0d 0007 11121314151617")) << true
                                              << hx("11121314151617") << QByteArray() << QByteArray();
        // Six bytes cannot hold a uid. The checksum is valid here, so the refusal comes from the
        // payload and not from the CRC.
        QTest::newRow("data answer, 6 bytes") << withCrc(hx("01 02 02 0000 01 0a0b0c0d 0006 111213141516")) << false
                                              << QByteArray() << QByteArray() << QByteArray("NO pudo crear el buffer");
        QTest::newRow("card detected, 9 bytes") << withCrc(hx("01 02 04 0000 01 0a0b0c0d 0009 11121314151617 a1a2"))
                                                << true << hx("11121314151617") << hx("a1a2") << QByteArray();
        // Command 9 has no payload class, so a frame that brings bytes for it is refused, without
        // a line from the reader class.
        QTest::newRow("command 9 with a payload") << withCrc(hx("01 02 09 0000 01 0a0b0c0d 0002 0102")) << false
                                                  << QByteArray() << QByteArray() << QByteArray();
    }

    void responseFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, ok);
        QFETCH(QByteArray, uid);
        QFETCH(QByteArray, encripted);
        QFETCH(QByteArray, misuse);

        ProtocoloLumetra p(1);
        LogCapture capture;
        QCOMPARE(p.setBuffer(frame), ok);
        QList<QByteArray> expected;
        if (!misuse.isEmpty())
            expected.append(MisusePrefix + misuse);
        // Filtering by prefix is needed because setBuffer also makes the common codec write its
        // own trace lines.
        QCOMPARE(capture.withPrefix(MisusePrefix), expected);
        if (!ok) {
            QVERIFY(capture.contains("ProtocoloOrvan: **** ERROR ***  no pudo parsear el buffer"));
            return;
        }
        Uid got;
        // The uid is fetched by the getter that belongs to the command: getUidDetectado for 4,
        // getDatosCommandos for 2. The other one would refuse.
        if (p.getComando() == 4)
            QVERIFY(p.getUidDetectado(got));
        else
            QVERIFY(p.getDatosCommandos(got));
        QCOMPARE(got.toByteArray(), uid);
        QByteArray enc;
        // Data that is absent is not an error: with a 7-byte payload the getter returns true and
        // an empty array.
        QVERIFY(p.getEncriptedData(enc));
        QCOMPARE(enc, encripted);
    }

    void statusAnswerThroughTheGetter()
    {
        ProtocoloLumetra p(1);
        QVERIFY(p.setBuffer(statusAnswer()));
        FirmwareInfo info;
        QVERIFY(p.getFirmwareProx(info));
        // Two terminal ids travel in this frame: 258 inside the firmware payload and T in the
        // header. They are independent and must not be mixed up.
        QCOMPARE(info.idTerminal, 258u);
        QCOMPARE(info.versionHardware[0], quint8(5));
        quint8 idSistema, comando, tipo;
        quint32 id;
        p.getHeader(idSistema, comando, tipo, id);
        QCOMPARE(id, T);
        QCOMPARE(comando, quint8(5));
    }

    // With a response code other than 0, here 9001, the payload is no longer read in the layout of
    // the command. Its four bytes are the expanded error code, high byte first, so 11223344 gives
    // 0x11223344.
    void errorResponses()
    {
        ProtocoloLumetra withCode(1);
        QVERIFY(withCode.setBuffer(withCrc(hx("01 02 04 9001 01 0a0b0c0d 0004 11223344"))));
        QCOMPARE(withCode.getCodigoErrorExpandido(), 0x11223344u);
        Uid uid;
        LogCapture capture;
        // The uid getter refuses an error answer without logging, because an error answer is a
        // normal outcome and not a wrong call.
        QVERIFY(!withCode.getUidDetectado(uid));
        QVERIFY(capture.lines().isEmpty());

        ProtocoloLumetra without(1);
        // The expanded code is optional for the reader; without it the getter reports 0, so 0 does
        // not tell an absent code from a zero one.
        QVERIFY(without.setBuffer(withCrc(hx("01 02 04 9001 01 0a0b0c0d 0000"))));
        QCOMPARE(without.getCodigoErrorExpandido(), 0u);
    }

    // The row number ties a table line to three places in misuse: the list of rows that use a
    // response object, the switch that prepares it and the switch that makes the call. An empty
    // line means that the call is refused silently.
    void misuse_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("setResetProx on a response") << 0 << QByteArray("Estos datos no son validos en modo respuesta");
        // Expected texts are compared whole, so they must match the logged ones character for
        // character, and the number in them is the current command.
        QTest::newRow("getUidDetectado on a status answer") << 1 << QByteArray("El comando: 5 no tiene estos datos");
        QTest::newRow("getFirmwareProx on a request")
            << 2 << QByteArray("Estos datos no son validos en modo requerimiento");
        QTest::newRow("setDeteccionTimeout on a response")
            << 3 << QByteArray("En modo respuesta este dato no es valido");
        QTest::newRow("getDeteccionTimeout on a response")
            << 4 << QByteArray("Estos datos no son validos en modo respuesta");
        QTest::newRow("getDeteccionTimeout on a status query")
            << 5 << QByteArray("El comando asociado: 5 no tiene estoas datos asociados");
        QTest::newRow("setUidDetectado on a request")
            << 6 << QByteArray("Estos datos no son validos en modo requerimiento");
        QTest::newRow("getUidDetectado on a request")
            << 7 << QByteArray("Estos datos no son validos en modo requerimiento");
        QTest::newRow("getFirmwareProx on a detection answer")
            << 8 << QByteArray("El comando asociado: 4 no tiene estoas datos.");
        // Asking for data of another request command returns false but logs nothing here, in
        // contrast to getDeteccionTimeout in row 5.
        QTest::newRow("getResetProx on a detection request") << 9 << QByteArray();
        QTest::newRow("getResetProx on a response") << 10 << QByteArray("Estos datos no son validos en modo respuesta");
        QTest::newRow("setStartFirmware on a response")
            << 11 << QByteArray("Estos datos no son validos en modo respuesta");
        QTest::newRow("getStartFirmware on a firmware chunk") << 12 << QByteArray();
        QTest::newRow("setSendFirmware on a response")
            << 13 << QByteArray("Estos datos no son validos en modo respuesta");
        QTest::newRow("getSendFirmware on a response")
            << 14 << QByteArray("Estos datos no son validos en modo respuesta");
        QTest::newRow("getSendFirmware on a firmware start") << 15 << QByteArray();
        QTest::newRow("getDatosCommandos on a status answer") << 16 << QByteArray();
        QTest::newRow("getStartFirmware on a response")
            << 17 << QByteArray("Estos datos no son validos en modo respuesta");
        // A new object has command 0, which is what the message then names.
        QTest::newRow("getFirmwareProx on a fresh response")
            << 18 << QByteArray("El comando asociado: 0 no tiene estoas datos.");
    }

    // Prepares an object, makes one call that does not fit its mode or command, and checks three
    // things: the call returns false, it logs exactly the expected line or none, and the object is
    // unchanged.
    void misuse()
    {
        QFETCH(int, row);
        QFETCH(QByteArray, line);

        // These rows run on a response object; the remaining ones, 2, 5, 6, 7, 9, 12 and 15, run
        // on a request.
        const bool respuesta = row == 0 || row == 1 || row == 3 || row == 4 || row == 8 || row == 10 || row == 11 ||
                               row == 13 || row == 14 || row == 16 || row == 17 || row == 18;
        ProtocoloLumetra p(respuesta ? 1 : 0);
        switch (row) {
        case 1:
        case 16:
            QVERIFY(p.setBuffer(statusAnswer()));
            break;
        case 2:
        case 5:
            p.setHeader(1, 5, 1, T);
            break;
        case 8:
            QVERIFY(p.setBuffer(withCrc(hx("01 02 04 0000 01 0a0b0c0d 0009 11121314151617 a1a2"))));
            break;
        case 9:
            p.setHeader(1, 4, 1, T);
            QVERIFY(p.setDeteccionTimeout(2));
            break;
        // No setHeader is needed here or in row 15: the firmware setters are accepted on a new
        // request object.
        case 12: {
            SendFirmwareHeader h;
            QVERIFY(p.setSendFirmware(h, hx("01")));
            break;
        }
        case 15:
            QVERIFY(p.setStartFirmware(1, 2));
            break;
        default:
            break;
        }

        // Taken before the capture opens and compared again after the captured lines are checked,
        // so nothing that snapshot may log gets into that comparison.
        const QByteArray before = snapshot(p);
        LogCapture capture;
        // Starts as true so that a row without a call in the switch fails below and does not pass
        // unnoticed.
        bool result = true;
        quint8 byte = 0;
        Uid uid;
        FirmwareInfo info;
        DatosStartFirmware lens;
        SendFirmwareHeader h;
        QByteArray data;
        switch (row) {
        case 0:
            result = p.setResetProx(1);
            break;
        case 1:
        case 7:
            result = p.getUidDetectado(uid);
            break;
        case 2:
        case 8:
        case 18:
            result = p.getFirmwareProx(info);
            break;
        case 3:
            result = p.setDeteccionTimeout(3);
            break;
        case 4:
        case 5:
            result = p.getDeteccionTimeout(byte);
            break;
        case 6:
            result = p.setUidDetectado(uid);
            break;
        case 9:
        case 10:
            result = p.getResetProx(byte);
            break;
        case 11:
            result = p.setStartFirmware(1, 2);
            break;
        case 12:
        case 17:
            result = p.getStartFirmware(lens);
            break;
        case 13:
            result = p.setSendFirmware(h, data);
            break;
        case 14:
        case 15:
            result = p.getSendFirmware(h, data);
            break;
        case 16:
            result = p.getDatosCommandos(uid);
            break;
        }
        QVERIFY(!result);
        QList<QByteArray> expected;
        if (!line.isEmpty())
            expected.append(MisusePrefix + line);
        // Compares the complete log and not just lines with the prefix, so an extra line from
        // elsewhere in the codec fails the row too.
        QCOMPARE(capture.lines(), expected);
        QCOMPARE(snapshot(p), before);
    }

    // Setters for the answering side work in response mode. No response code was set, so it goes
    // out as 0000, and longitud 9 is the 7-byte uid plus 2 data bytes.
    void readerSideSetters()
    {
        ProtocoloLumetra p(1);
        p.setHeader(1, 4, 1, T);
        QVERIFY(p.setUidDetectado(Uid::fromByteArray(hx("11121314151617"))));
        QVERIFY(p.setEncriptedData(hx("a1a2")));
        QByteArray frame;
        QVERIFY(p.getBuffer(frame));
        QCOMPARE(frame, withCrc(hx("01 02 04 0000 01 0a0b0c0d 0009 11121314151617 a1a2")));
        Uid back;
        QVERIFY(p.getUidDetectado(&back));
        QCOMPARE(back, Uid::fromByteArray(hx("11121314151617")));
    }

    // The reader messages have no text field. A text is logged and dropped, an empty one is
    // dropped without a line, and afterwards the object still reports that it has no message.
    void messagesAreNotStored()
    {
        ProtocoloLumetra p(1);
        LogCapture capture;
        p.setMensaje("hola");
        p.setMensaje(QByteArray());
        QVERIFY(p.getMensaje().isEmpty());
        QVERIFY(!p.tieneMensaje());
        QCOMPARE(capture.lines(), QList<QByteArray>{MisusePrefix + "LLEGO PARA SETEAR UN MENSAJE: hola"});
    }

    // The expected 7 and 9 in the last rows are the values the outputs hold before the call, so
    // they mean that nothing was written.
    void decodeEstado_data()
    {
        QTest::addColumn<int>("estado");
        QTest::addColumn<int>("enBootLoader");
        QTest::addColumn<int>("aplicacionValida");
        QTest::newRow("0: application running") << 0 << 0 << 1;
        QTest::newRow("1: boot loader, valid application") << 1 << 1 << 1;
        QTest::newRow("3: boot loader, no application") << 3 << 1 << 0;
        QTest::newRow("2: not decoded") << 2 << 7 << 9;
        QTest::newRow("255: not decoded") << 255 << 7 << 9;
    }

    void decodeEstado()
    {
        QFETCH(int, estado);
        QFETCH(int, enBootLoader);
        QFETCH(int, aplicacionValida);
        // Start values outside 0 and 1 make an output that was left alone distinguishable from a
        // decoded one. A caller must likewise preset both variables, since there is no return
        // value to test.
        quint8 boot = 7;
        quint8 valida = 9;
        ProtocoloLumetra::decodeEstado(quint8(estado), boot, valida);
        QCOMPARE(int(boot), enBootLoader);
        QCOMPARE(int(valida), aplicacionValida);
    }

    // The dump of a message starts with the header lines, 8 for a response and 7 for a request,
    // which has no response code. What follows depends on the command, and the mid calls cut away
    // the part common to all.
    void dumps()
    {
        ProtocoloLumetra error(1);
        QVERIFY(error.setBuffer(withCrc(hx("01 02 04 9001 01 0a0b0c0d 0004 11223344"))));
        QStringList lines = pts::dumpLines(error);
        QCOMPARE(lines.size(), 9);
        // 287454020 is 0x11223344 in decimal. The line is compared whole because it carries no
        // time stamp.
        QCOMPARE(lines.last(), QString("Codigo de error expandido: 287454020"));

        ProtocoloLumetra plainError(1);
        QVERIFY(plainError.setBuffer(withCrc(hx("01 02 04 9001 01 0a0b0c0d 0000"))));
        // An expanded code of 0 adds no line, so just the 8 header lines remain.
        QCOMPARE(pts::dumpLines(plainError).size(), 8);

        ProtocoloLumetra status(1);
        QVERIFY(status.setBuffer(statusAnswer()));
        // Skips the 8 header lines; the loop below then drops the 18 characters of "dd-MM-yy
        // hh:mm:ss " that open a payload line.
        lines = pts::dumpLines(status).mid(8);
        for (QString& line : lines)
            line = line.mid(18);
        QCOMPARE(lines, (QStringList{" Prox Firmware Version:1 2 3", " Id Terminal: 258", " Version Hardware:5.1"}));

        // Runs with both values of fin, as the dump prints the number itself. The data bytes are
        // printed in hex with a space after each one, the last included.
        for (quint8 fin : {quint8(0), quint8(1)}) {
            ProtocoloLumetra chunk(0);
            SendFirmwareHeader h;
            h.secuencia = 4;
            h.offset = 512;
            h.fin = fin;
            h.lenDatos = 2;
            QVERIFY(chunk.setSendFirmware(h, hx("0a1b")));
            lines = pts::dumpLines(chunk).mid(7);
            for (QString& line : lines)
                line = line.mid(18);
            QCOMPARE(lines, (QStringList{" Secuencia:4", " Offset:512", " Fin: " + QString::number(fin),
                                         " Len Datos: 2", " Datos: 0a 1b "}));
        }

        ProtocoloLumetra detected(1);
        QVERIFY(detected.setBuffer(withCrc(hx("01 02 04 0000 01 0a0b0c0d 0009 11121314151617 0a1b"))));
        lines = pts::dumpLines(detected).mid(8);
        for (QString& line : lines)
            line = line.mid(18);
        QCOMPARE(lines, (QStringList{" Uid: 11 12 13 14 15 16 17 ", " Encripted data: 0a 1b "}));

        ProtocoloLumetra ping(0);
        // A command 5 request has no payload, and the dump says so in a line of its own.
        ping.setHeader(1, 5, 1, T);
        QCOMPARE(pts::dumpLines(ping).last().mid(18), QString(" Ping, sin datos adicionales."));

        ProtocoloLumetra reset(0);
        QVERIFY(reset.setResetProx(0));
        QCOMPARE(pts::dumpLines(reset).last().mid(18), QString(" Resetear en modo Applicacion:"));
        // The value 2 shows that the dump tests for non-zero and not for 1; the setter stores the
        // 2 as given.
        QVERIFY(reset.setResetProx(2));
        QCOMPARE(pts::dumpLines(reset).last().mid(18), QString(" Resetear en modo BootLoader:"));

        ProtocoloLumetra start(0);
        QVERIFY(start.setStartFirmware(300, 1));
        lines = pts::dumpLines(start).mid(7);
        for (QString& line : lines)
            line = line.mid(18);
        QCOMPARE(lines, (QStringList{" Len firmware:300", " Len firmware Descomprimido: 1"}));

        // An answer to command 0b carries no payload and gets a different text from the status
        // query above.
        ProtocoloLumetra ack(1);
        QVERIFY(ack.setBuffer(withCrc(hx("01 02 0b 0000 01 0a0b0c0d 0000"))));
        QCOMPARE(pts::dumpLines(ack).last().mid(18), QString(" sin datos adicionales."));

        ProtocoloLumetra fresh(0);
        // With command 0 the last line is fixed text without a time stamp, so nothing is cut off
        // before comparing.
        QCOMPARE(pts::dumpLines(fresh).last(), QString("Comando no seteado"));
    }
};

QTEST_GUILESS_MAIN(TestProtocoloLumetra)
#include "tst_protocololumetra.moc"
