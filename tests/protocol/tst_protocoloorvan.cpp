// The common frame codec, through the two message sets: golden frames, the
// CRC, the parse that accepts only what a rebuild gives back, the length
// limits, the frame-length peek, the header dump and the Id Sistema setter.

#include "ProtocolTestSupport.h"
#include "foundation/Crc32.h"
#include "foundation/LDateTime.h"
#include "protocol/ProtocoloLumetra.h"
#include "protocol/ProtocoloVeltor.h"

#include <QtTest>

#include <functional>

using pts::hx;
using pts::LogCapture;
using pts::statusAnswer;
using pts::withCrc;

namespace
{

// Ends after one blank. Some logged texts start with a blank of their own, which errorsOf then
// leaves in front.
const QByteArray ErrorPrefix = "ProtocoloOrvan: **** ERROR *** ";
// Written when a build finds no payload for the command; the frame is still built, from the header
// and CRC alone.
const QByteArray WarningLine = "ProtocoloOrvan: ==== Warning No pudo crear buffer de protocolo especifico";
const quint32 T = 0x0A0B0C0D;

// Which codec parses a row's bytes.
enum Parser
{
    // The tables keep these as int, which needs no meta-type registration, so rows cast with
    // int(...) and makeParser takes an int.
    LumetraRequest,
    LumetraResponse,
    VeltorRequest,
    VeltorResponse
};

// The caller owns the returned object and uses it through the base class. The constructor argument
// is 0 for requests and 1 for responses; the default branch serves VeltorResponse and would also
// take an unknown number.
std::unique_ptr<ProtocoloOrvan> makeParser(int which)
{
    switch (which) {
    case LumetraRequest:
        return std::make_unique<ProtocoloLumetra>(0);
    case LumetraResponse:
        return std::make_unique<ProtocoloLumetra>(1);
    case VeltorRequest:
        return std::make_unique<ProtocoloVeltor>(0);
    default:
        return std::make_unique<ProtocoloVeltor>(1);
    }
}

// Keeps the order of logging and cuts off the prefix, so trace and warning lines drop out and a
// table can list bare texts.
QList<QByteArray> errorsOf(const LogCapture& capture)
{
    QList<QByteArray> out;
    for (const QByteArray& line : capture.withPrefix(ErrorPrefix))
        out.append(line.mid(ErrorPrefix.size()));
    return out;
}

// Table cells join several expected texts with '|'. The empty case is handled apart because split
// on an empty array gives one empty element, which would stand for one expected line.
QList<QByteArray> splitTexts(const QByteArray& texts)
{
    return texts.isEmpty() ? QList<QByteArray>() : texts.split('|');
}

} // namespace

class TestProtocoloOrvan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(pts::prepareLog()); }

    // Two numbers steer a row: kind picks the setter calls that build the message, parser the
    // class and mode that read it back. They must agree, or the second half of goldenFrames
    // refuses the frame.
    void goldenFrames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("parser");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("warning");

        QTest::newRow("reader status query") << 0 << int(LumetraRequest) << hx("01 02 05 01 0a0b0c0d 0000") << false;
        // Command 3 is sent without a payload setter, so the frame is just header and CRC and the
        // warning is expected. The next row calls setConsultaEstado and logs none, although its
        // longitud is 0 as well.
        QTest::newRow("end packet to the reader") << 1 << int(VeltorRequest) << hx("01 06 03 01 0a0b0c0d 0000") << true;
        QTest::newRow("back-end status query") << 2 << int(VeltorRequest) << hx("01 06 07 01 0a0b0c0d 0000") << false;
        // The payload is the 4-byte expanded code followed by the message text, so longitud is 4 +
        // 3 = 7 and the frame 12 + 7 + 4 = 23 bytes.
        QTest::newRow("back-end error response, 23 bytes")
            << 3 << int(VeltorResponse) << hx("01 06 02 9304 01 0a0b0c0d 0007 00000bad 616263") << false;
        // The back-end form writes the expanded code even when it was not set, as four zero bytes:
        // 12 + 4 + 4 = 20.
        QTest::newRow("back-end error response, 20 bytes")
            << 4 << int(VeltorResponse) << hx("01 06 01 9001 01 0a0b0c0d 0004 00000000") << false;
        // The reader form leaves an unset expanded code out, giving 12 + 4 = 16 bytes. This
        // difference between the two classes also decides what the parser accepts.
        QTest::newRow("reader error response, 16 bytes")
            << 5 << int(LumetraResponse) << hx("01 02 04 9001 01 0a0b0c0d 0000") << false;
        QTest::newRow("reader error response, 20 bytes")
            << 6 << int(LumetraResponse) << hx("01 02 04 9001 01 0a0b0c0d 0004 11223344") << false;
        QTest::newRow("response without payload, 16 bytes")
            << 7 << int(LumetraResponse) << hx("01 02 03 0000 01 0a0b0c0d 0000") << true;
        QTest::newRow("request with a 1-byte payload")
            << 8 << int(LumetraRequest) << hx("01 02 06 01 0a0b0c0d 0001 01") << false;
    }

    void goldenFrames()
    {
        QFETCH(int, kind);
        QFETCH(int, parser);
        QFETCH(QByteArray, body);
        QFETCH(bool, warning);

        // Stays null until a case fills it, so a new row in the table needs its own case here
        // before getBuffer is called.
        std::unique_ptr<ProtocoloOrvan> p;
        switch (kind) {
        case 0:
            p = std::make_unique<ProtocoloLumetra>(0);
            p->setHeader(1, 5, 1, T);
            break;
        case 1:
            p = std::make_unique<ProtocoloVeltor>(0);
            p->setHeader(1, 3, 1, T);
            break;
        case 2: {
            auto v = std::make_unique<ProtocoloVeltor>(0);
            v->setHeader(1, 7, 1, T);
            QVERIFY(v->setConsultaEstado());
            // The object is built through its own class to reach the command's setter, then
            // ownership moves to the base pointer.
            p = std::move(v);
            break;
        }
        case 3:
            p = std::make_unique<ProtocoloVeltor>(1);
            p->setHeader(1, 2, 1, T);
            QVERIFY(p->setCodigoRespuesta(0x9304));
            QVERIFY(p->setCodigoErrorExpandido(0x0BAD));
            p->setMensaje("abc");
            break;
        case 4:
            p = std::make_unique<ProtocoloVeltor>(1);
            p->setHeader(1, 1, 1, T);
            QVERIFY(p->setCodigoRespuesta(0x9001));
            break;
        case 5:
        case 6:
            p = std::make_unique<ProtocoloLumetra>(1);
            p->setHeader(1, 4, 1, T);
            QVERIFY(p->setCodigoRespuesta(0x9001));
            if (kind == 6)
                QVERIFY(p->setCodigoErrorExpandido(0x11223344));
            break;
        case 7:
            p = std::make_unique<ProtocoloLumetra>(1);
            p->setHeader(1, 3, 1, T);
            break;
        case 8: {
            auto l = std::make_unique<ProtocoloLumetra>(0);
            l->setHeader(1, 6, 1, T);
            QVERIFY(l->setResetProx(1));
            p = std::move(l);
            break;
        }
        }

        const QByteArray expected = withCrc(body);
        LogCapture capture;
        QByteArray frame;
        QVERIFY(p->getBuffer(frame));
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
        QCOMPARE(capture.contains(WarningLine), warning);
        // After a build getCrc holds the checksum of the frame, taken over the body without its
        // last four bytes.
        QCOMPARE(p->getCrc(), pts::zlibCrc(body));

        // The codec accepts its own frame and gives back the same bytes.
        std::unique_ptr<ProtocoloOrvan> back = makeParser(parser);
        QVERIFY(back->setBuffer(expected));
        QCOMPARE(back->getUltimoError(), ErrorProtocolo::Ok);
        QByteArray again;
        QVERIFY(back->getBuffer(again));
        QCOMPARE(again, expected);
        QCOMPARE(back->getComando(), p->getComando());
        QCOMPARE(back->getIdTerminal(), T);
        QCOMPARE(back->getCodigoErrorExpandido(), p->getCodigoErrorExpandido());
        QCOMPARE(back->getMensaje(), p->getMensaje());
    }

    // The four CRC bytes are written out here and not computed by a helper, so a change of start
    // value or byte order that hit codec and helper alike would still show. They stand low byte
    // first: 7164c22b is 0x2BC26471.
    void goldenCrcForTheDefaultStartValue()
    {
        // The literal holds for this one start value; an installation with another value skips the
        // slot and does not fail it.
        if (InstallationSettings::frameCrcStart != 0x4B49524Fu)
            QSKIP("the installation uses another frame CRC start value");
        ProtocoloLumetra p(0);
        p.setHeader(1, 5, 1, 0x01020304);
        QByteArray frame;
        QVERIFY(p.getBuffer(frame));
        QCOMPARE(frame, hx("01 02 05 01 01020304 0000 7164c22b"));
    }

    void crcMatchesZlib_data()
    {
        QTest::addColumn<int>("dataLen");
        QTest::newRow("empty chunk") << 0;
        QTest::newRow("one byte") << 1;
        QTest::newRow("128 bytes") << 128;
        QTest::newRow("4000 bytes") << 4000;
        // Header, fixed chunk part and CRC take 10 + 8 + 4 = 22 bytes, so 65513 data bytes give
        // 65535, the largest length a quint16 can hold.
        QTest::newRow("largest frame") << 65513;
    }

    void crcMatchesZlib()
    {
        QFETCH(int, dataLen);
        QByteArray data(dataLen, 0);
        for (int i = 0; i < dataLen; ++i)
            data[i] = char((i * 131 + 7) & 0xFF);
        ProtocoloLumetra p(0);
        SendFirmwareHeader h;
        h.secuencia = 1;
        h.lenDatos = quint16(dataLen);
        QVERIFY(p.setSendFirmware(h, data));
        QByteArray frame;
        QVERIFY(p.getBuffer(frame));
        QCOMPARE(frame.size(), 22 + dataLen);
        const QByteArray body = frame.left(frame.size() - 4);
        QCOMPARE(frame, withCrc(body));
        QCOMPARE(p.getCrc(), pts::zlibCrc(body));

        const quint8* bytes = reinterpret_cast<const quint8*>(frame.constData());
        // checkCrc takes the length of the whole frame including the CRC, while CalculateCrc32 on
        // the next line gets the body length alone. Swapping the two would shift the range by four
        // bytes.
        QVERIFY(ProtocoloOrvan::checkCrc(bytes, quint16(frame.size()), pts::zlibCrc(body)));
        QCOMPARE(CalculateCrc32(bytes, InstallationSettings::frameCrcStart, quint16(body.size())), pts::zlibCrc(body));
    }

    // Ties the routine to the well-known CRC-32: with start 0, the digits 1 to 9 give the
    // published check value 0xCBF43926.
    void crcRoutineIsTheStandardOne()
    {
        const QByteArray digits = "123456789";
        const quint8* bytes = reinterpret_cast<const quint8*>(digits.constData());
        QCOMPARE(CalculateCrc32(bytes, 0, 9), 0xCBF43926u);
        QCOMPARE(CalculateCrc32(bytes, InstallationSettings::frameCrcStart, 9), pts::zlibCrc(digits));
        // The result for the first four digits is passed as start value for the other five and
        // gives the same checksum as one pass, so a long buffer can be processed in pieces.
        const quint32 firstPart = CalculateCrc32(bytes, InstallationSettings::frameCrcStart, 4);
        QCOMPARE(CalculateCrc32(bytes + 4, firstPart, 5), pts::zlibCrc(digits));
    }

    // A refused frame does not always set an error: several rows expect result false with
    // lastError Ok. Code that calls setBuffer must therefore test its return value and cannot rely
    // on getUltimoError.
    void rejection_data()
    {
        QTest::addColumn<int>("parser");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("lastError");
        QTest::addColumn<QByteArray>("errors");

        const QByteArray good = statusAnswer();
        QByteArray flipped = good;
        // Changes one bit in the third of the four CRC bytes and leaves the body intact.
        flipped[flipped.size() - 2] = char(flipped.at(flipped.size() - 2) ^ 0x01);
        QByteArray padded = good;
        // Fills up to exactly 65536 bytes, one more than a quint16 can hold; narrowed to 16 bits
        // that length would be 0.
        padded.append(QByteArray(65536 - good.size(), '\0'));
        QByteArray validFirst = withCrc(hx("01 02 03 0000 01 0a0b0c0d 0000"));
        // The frame has 16 bytes, so the total is 65552, which narrowed to 16 bits is 16 again. A
        // parser that cut the length before checking it would accept the leading frame.
        validFirst.append(QByteArray(65536, '\0'));

        QTest::newRow("a valid status answer")
            << int(LumetraResponse) << good << true << int(ErrorProtocolo::Ok) << QByteArray();
        // The CRC is looked for in the last four bytes, so one extra byte shifts it and the frame
        // fails on the checksum and not on its length.
        QTest::newRow("one byte too many")
            << int(LumetraResponse) << good + hx("00") << false << int(ErrorProtocolo::CrcError)
            << QByteArray("No coincide el crc:|fallo en comparacion de crc");
        // The checksum is right and the payload has its ten bytes, but longitud says 9. The
        // mismatch surfaces when the parsed message is built again and does not give the received
        // bytes.
        QTest::newRow("longitud one short")
            << int(LumetraResponse) << withCrc(hx("01 02 05 0000 01 0a0b0c0d 0009  010203 00000102 0501 00")) << false
            << int(ErrorProtocolo::Ok) << QByteArray("No se pudo crear el paquete");
        QTest::newRow("longitud one too many")
            << int(LumetraResponse) << withCrc(hx("01 02 05 0000 01 0a0b0c0d 000b  010203 00000102 0501 00")) << false
            << int(ErrorProtocolo::Ok) << QByteArray("No se pudo crear el paquete");
        QTest::newRow("a flipped CRC byte") << int(LumetraResponse) << flipped << false << int(ErrorProtocolo::CrcError)
                                            << QByteArray("No coincide el crc:|fallo en comparacion de crc");
        // The bytes are fine for the other message set, whose version is 6; the reader class
        // accepts 2.
        QTest::newRow("a wrong version") << int(LumetraResponse)
                                         << withCrc(hx("01 06 05 0000 01 0a0b0c0d 000a  010203 00000102 0501 00"))
                                         << false << int(ErrorProtocolo::UnequalProtocolVersion)
                                         << QByteArray("No concuerda la version de protocolo");
        // Too short for the 3-byte base header, yet the error is the one for the version, since no
        // version could be read.
        QTest::newRow("2 bytes") << int(LumetraResponse) << hx("01 02") << false
                                 << int(ErrorProtocolo::UnequalProtocolVersion)
                                 << QByteArray("No concuerda la version de protocolo");
        // The version passes here, so the length rule is reached: 13 bytes are one less than a
        // 10-byte header and a 4-byte CRC.
        QTest::newRow("13 bytes of a request") << int(VeltorRequest) << hx("01 06 07 01 0a0b0c0d 0000 000000") << false
                                               << int(ErrorProtocolo::BufferInadequate)
                                               << QByteArray("El len del buffer Recivido es menor que el len del "
                                                             "header de requerimiento");
        // The reader leaves a zero expanded code out when it builds, so the rebuilt frame has 16
        // bytes against the 20 received and is refused.
        QTest::newRow("a reader error with an explicit zero code")
            << int(LumetraResponse) << withCrc(hx("01 02 04 9001 01 0a0b0c0d 0004 00000000")) << false
            << int(ErrorProtocolo::Ok) << QByteArray("No se pudo crear el paquete");
        QTest::newRow("a buffer of 65,536 bytes")
            << int(LumetraResponse) << padded << false << int(ErrorProtocolo::BufferInadequate)
            << QByteArray("El len del buffer Recivido supera el largo maximo de un paquete: 65536");
        QTest::newRow("65,552 bytes whose first 16 are a frame")
            << int(LumetraResponse) << validFirst << false << int(ErrorProtocolo::BufferInadequate)
            << QByteArray("El len del buffer Recivido supera el largo maximo de un paquete: 65552");
        // The text starts with a blank because the logged line has two after the asterisks and
        // ErrorPrefix covers one.
        QTest::newRow("a payload that does not parse")
            << int(LumetraResponse) << withCrc(hx("01 02 02 0000 01 0a0b0c0d 0006 111213141516")) << false
            << int(ErrorProtocolo::Ok) << QByteArray(" no pudo parsear el buffer");
        // Three bytes cannot hold the 4-byte expanded code, so the frame is refused, here without
        // an error line.
        QTest::newRow("a back-end error response with longitud 3")
            << int(VeltorResponse) << withCrc(hx("01 06 02 9304 01 0a0b0c0d 0003 000000")) << false
            << int(ErrorProtocolo::Ok) << QByteArray();
        // longitud 0x20 announces 32 payload bytes where four are present.
        QTest::newRow("a back-end error response longer than its bytes")
            << int(VeltorResponse) << withCrc(hx("01 06 02 9304 01 0a0b0c0d 0020 00000bad")) << false
            << int(ErrorProtocolo::Ok) << QByteArray();
        // longitud 9 asks for a 5-byte message, but after the code there is one byte, 61; the
        // other four would be the CRC. The count just fits the buffer, so parsing goes through,
        // and it is the rebuild, 25 bytes against 21, that exposes it.
        QTest::newRow("a back-end error response whose message runs into the CRC")
            << int(VeltorResponse) << withCrc(hx("01 06 02 9304 01 0a0b0c0d 0009 00000bad 61")) << false
            << int(ErrorProtocolo::Ok) << QByteArray("No se pudo crear el paquete");
    }

    void rejection()
    {
        QFETCH(int, parser);
        QFETCH(QByteArray, frame);
        QFETCH(bool, result);
        QFETCH(int, lastError);
        QFETCH(QByteArray, errors);

        std::unique_ptr<ProtocoloOrvan> p = makeParser(parser);
        LogCapture capture;
        QCOMPARE(p->setBuffer(frame), result);
        QCOMPARE(int(p->getUltimoError()), lastError);
        QCOMPARE(errorsOf(capture), splitTexts(errors));
        // The trace line depends on the mode and is written for refused buffers too, even for
        // those that are too long.
        const QByteArray trace = p->getModo() == 1
                                     ? "ProtocoloOrvan: Creando protocolo desde buffer como respuesta"
                                     : "ProtocoloOrvan: Creando protocolo desde buffer como requerimiento";
        QVERIFY(capture.contains(trace));
    }

    void crcMismatchTraceLines()
    {
        QByteArray frame = statusAnswer();
        const QByteArray body = frame.left(frame.size() - 4);
        frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 0x80);
        // Puts the checksum together from offsets 22 to 25, low byte first, behind 12 header and
        // 10 payload bytes. The cast to quint8 comes first because a plain char may be negative
        // and would spread its sign into the upper bits.
        const quint32 received = quint32(quint8(frame.at(22))) | quint32(quint8(frame.at(23))) << 8 |
                                 quint32(quint8(frame.at(24))) << 16 | quint32(quint8(frame.at(25))) << 24;
        ProtocoloLumetra p(1);
        LogCapture capture;
        QVERIFY(!p.setBuffer(frame));
        QCOMPARE(capture.withPrefix("ProtocoloOrvan: calculado: "),
                 QList<QByteArray>{"ProtocoloOrvan: calculado: " + QByteArray::number(pts::zlibCrc(body))});
        QCOMPARE(capture.withPrefix("ProtocoloOrvan: recivido: "),
                 QList<QByteArray>{"ProtocoloOrvan: recivido: " + QByteArray::number(received)});
        QCOMPARE(capture.withPrefix("ProtocoloOrvan: len: "), QList<QByteArray>{"ProtocoloOrvan: len: 26"});
        // After a mismatch the object keeps the checksum that was received, not the one it
        // calculated.
        QCOMPARE(p.getCrc(), received);
    }

    // A buffer shorter than four bytes has no room for a CRC, and subtracting 4 from its unsigned
    // length would wrap. The value passed is the start value, the checksum of zero bytes, so an
    // empty body cannot count as a match.
    void checkCrcNeedsRoomForTheCrc()
    {
        const QByteArray three = hx("010203");
        const quint8* bytes = reinterpret_cast<const quint8*>(three.constData());
        QVERIFY(!ProtocoloOrvan::checkCrc(bytes, 3, InstallationSettings::frameCrcStart));
        QVERIFY(!ProtocoloOrvan::checkCrc(bytes, 0, InstallationSettings::frameCrcStart));
    }

    void pointerFormParsesTheGivenCount()
    {
        QByteArray frame = statusAnswer();
        frame.append(hx("ffff"));
        ProtocoloLumetra p(1);
        // The two trailing bytes lie outside the given count and are ignored. The array overload
        // below takes the whole array, looks for the CRC two bytes too late and refuses.
        QVERIFY(p.setBuffer(reinterpret_cast<const quint8*>(frame.constData()), quint16(frame.size() - 2)));
        QVERIFY(!p.setBuffer(frame));
    }

    // The total length has to fit in 16 bits, so 65535 is the last size that works. The sizes go
    // from one form of message to the next, with that limit, the first value past it and values
    // where a 16-bit sum would come out small.
    void lengthLimitsOfABuild_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("frameLen"); // 0: refused

        // Inicio request: 10 + 12 + k + 4 bytes.
        QTest::newRow("Inicio, 65,535 bytes") << 0 << 65509 << 65535;
        QTest::newRow("Inicio, 65,536 bytes") << 0 << 65510 << 0;
        // The payload would be 12 + 65530 = 65542 bytes, which is 6 in 16 bits, so the sum must be
        // made in a wider type before it is compared.
        QTest::newRow("Inicio whose 16-bit payload length would wrap") << 0 << 65530 << 0;
        // Back-end error response: 20 + L bytes.
        QTest::newRow("error message, 65,535 bytes") << 1 << 65515 << 65535;
        QTest::newRow("error message, 65,536 bytes") << 1 << 65516 << 0;
        QTest::newRow("error message far too long") << 1 << 200000 << 0;
        // Firmware chunk: 10 + 8 + d + 4 bytes.
        QTest::newRow("firmware chunk, 65,535 bytes") << 2 << 65513 << 65535;
        QTest::newRow("firmware chunk, 65,536 bytes") << 2 << 65514 << 0;
        // 22 + 65530 = 65552, or 16 when cut to 16 bits: a plausible length for a far larger
        // message.
        QTest::newRow("firmware chunk whose frame length would wrap") << 2 << 65530 << 0;
    }

    void lengthLimitsOfABuild()
    {
        QFETCH(int, kind);
        QFETCH(int, size);
        QFETCH(int, frameLen);

        const QByteArray filler(size, '\x5a');
        std::unique_ptr<ProtocoloOrvan> p;
        std::unique_ptr<ProtocoloOrvan> back;
        if (kind == 0) {
            auto v = std::make_unique<ProtocoloVeltor>(0);
            v->setHeader(1, 1, 1, T);
            DatosInicio inicio;
            inicio.codigoOperacion = 1;
            // The setters accept the oversized content and return true; the limit is applied when
            // the frame is built.
            QVERIFY(v->setInicio(0, inicio));
            QVERIFY(v->setEncriptedData(filler));
            p = std::move(v);
            back = std::make_unique<ProtocoloVeltor>(0);
        } else if (kind == 1) {
            p = std::make_unique<ProtocoloVeltor>(1);
            p->setHeader(1, 2, 1, T);
            QVERIFY(p->setCodigoRespuesta(0x9304));
            p->setMensaje(filler);
            back = std::make_unique<ProtocoloVeltor>(1);
        } else {
            auto l = std::make_unique<ProtocoloLumetra>(0);
            SendFirmwareHeader h;
            QVERIFY(l->setSendFirmware(h, filler));
            p = std::move(l);
            back = std::make_unique<ProtocoloLumetra>(0);
        }

        LogCapture capture;
        // A refused build must empty the caller's array, and the old content proves that it does.
        QByteArray frame = "stale";
        const bool ok = p->getBuffer(frame);
        if (frameLen == 0) {
            QVERIFY(!ok);
            QVERIFY(frame.isEmpty());
            const QList<QByteArray> errors = errorsOf(capture);
            QCOMPARE(errors.size(), 1);
            // Just the start is compared, because the text goes on with a value that differs from
            // row to row.
            QVERIFY(errors.first().startsWith("El paquete supera el largo maximo de 65535 bytes: "));
            quint16 len = 99;
            bool built = true;
            // The lower-level call reports the refusal in three ways: a null pointer, length 0 and
            // the flag false. Both variables start with other values to show that they are
            // written.
            QVERIFY(p->crearPaquete(len, built) == nullptr);
            QCOMPARE(len, quint16(0));
            QVERIFY(!built);
        } else {
            QVERIFY(ok);
            QCOMPARE(frame.size(), frameLen);
            QCOMPARE(frame, withCrc(frame.left(frame.size() - 4)));
            QVERIFY(back->setBuffer(frame));
            QByteArray again;
            QVERIFY(back->getBuffer(again));
            QCOMPARE(again, frame);
        }
    }

    // What len means depends on the result: with Ok it is the length of the whole frame, with
    // BufferVeryLittle the count that was passed in, and with BadLen the size of the header, 10 or
    // 12.
    void frameLengthPeek_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("respuesta");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("comando");

        // Equals the start value of both outputs in frameLengthPeek, so it stands for "not
        // written".
        const int untouched = 0xAA;
        QTest::newRow("2 bytes") << hx("0102") << true << int(ErrorProtocolo::BufferVeryLittle) << 2 << untouched
                                 << untouched;
        // Five bytes are too few for the header but enough for its base part, so version and
        // command are filled in although the call fails.
        QTest::newRow("5 bytes of a request")
            << hx("01 06 07 01 0a") << false << int(ErrorProtocolo::BufferVeryLittle) << 5 << 6 << 7;
        QTest::newRow("11 bytes of a response")
            << hx("01 02 05 0000 01 0a0b0c0d 00") << true << int(ErrorProtocolo::BufferVeryLittle) << 11 << 2 << 5;
        // Header, payload and CRC: 10 + 6 + 4 = 20. The bytes after the header need not have
        // arrived yet.
        QTest::newRow("request header, longitud 6")
            << hx("01 06 07 01 0a0b0c0d 0006") << false << int(ErrorProtocolo::Ok) << 20 << 6 << 7;
        // longitud is read high byte first, so 0100 is 256 and the frame 12 + 256 + 4 = 272.
        QTest::newRow("response header, longitud 0x0100")
            << hx("01 02 05 0000 01 0a0b0c0d 0100 ffff") << true << int(ErrorProtocolo::Ok) << 272 << 2 << 5;
        // fff1 is 65521, and with 14 bytes of header and CRC that is 65535, the last length that
        // fits; one more in the next row gives BadLen.
        QTest::newRow("request, longest frame")
            << hx("01 06 01 01 0a0b0c0d fff1") << false << int(ErrorProtocolo::Ok) << 65535 << 6 << 1;
        QTest::newRow("request one byte past the longest frame")
            << hx("01 06 01 01 0a0b0c0d fff2") << false << int(ErrorProtocolo::BadLen) << 10 << 6 << 1;
        QTest::newRow("response announcing 0xffff payload bytes")
            << hx("01 06 03 0000 01 0a0b0c0d ffff") << true << int(ErrorProtocolo::BadLen) << 12 << 6 << 3;
    }

    void frameLengthPeek()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, respuesta);
        QFETCH(int, result);
        QFETCH(int, len);
        QFETCH(int, version);
        QFETCH(int, comando);

        // Goes in as the number of bytes at hand and comes back as the length found, so a caller
        // that still needs the count must keep a copy.
        quint16 n = quint16(bytes.size());
        quint8 v = 0xAA;
        quint8 c = 0xAA;
        QCOMPARE(
            int(ProtocoloOrvan::getLenPaquete(reinterpret_cast<const quint8*>(bytes.constData()), n, v, c, respuesta)),
            result);
        QCOMPARE(int(n), len);
        QCOMPARE(int(v), version);
        QCOMPARE(int(c), comando);
    }

    // Needs the three bytes of the base header; with two the call fails and leaves the version as
    // it was.
    void versionAndCommandPeek()
    {
        const QByteArray bytes = hx("01 02 05");
        quint8 v = 0;
        quint8 c = 0;
        QCOMPARE(ProtocoloOrvan::getVersionComando(reinterpret_cast<const quint8*>(bytes.constData()), 2, v, c),
                 ErrorProtocolo::BufferVeryLittle);
        QCOMPARE(v, quint8(0));
        QCOMPARE(ProtocoloOrvan::getVersionComando(reinterpret_cast<const quint8*>(bytes.constData()), 3, v, c),
                 ErrorProtocolo::Ok);
        QCOMPARE(v, quint8(2));
        QCOMPARE(c, quint8(5));
        QCOMPARE(ProtocoloOrvan::getLenHeaderBase(), 3u);
        QCOMPARE(ProtocoloOrvan::lenHeaderBase(), 3u);
    }

    // Setting the command already in force changes nothing, while a different one clears system,
    // terminal type and terminal id. The version survives because it belongs to the class: 2 for
    // the reader set, 6 for the other.
    void setComandoKeepsOrClearsTheHeader()
    {
        ProtocoloLumetra p(0);
        p.setHeader(7, 5, 3, T);
        p.setComando(5);
        QCOMPARE(p.getIdSistema(), quint8(7));
        QCOMPARE(p.getTipoTerminal(), quint8(3));
        QCOMPARE(p.getIdTerminal(), T);
        p.setComando(4);
        QCOMPARE(p.getComando(), quint8(4));
        QCOMPARE(p.getIdSistema(), quint8(0));
        QCOMPARE(p.getTipoTerminal(), quint8(0));
        QCOMPARE(p.getIdTerminal(), 0u);
        QCOMPARE(p.getVersionProtocol(), quint8(2));

        ProtocoloVeltor v(0);
        v.setComando(2);
        QCOMPARE(v.getVersionProtocol(), quint8(6));
    }

    void idSistemaSetterReachesTheFrame_data()
    {
        QTest::addColumn<quint32>("modo");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("request") << 0u << withCrc(hx("42 02 05 03 0a0b0c0d 0000"));
        QTest::newRow("error response") << 1u << withCrc(hx("42 02 05 0009 03 0a0b0c0d 0000"));
    }

    void idSistemaSetterReachesTheFrame()
    {
        QFETCH(quint32, modo);
        QFETCH(QByteArray, frame);
        ProtocoloLumetra p(modo);
        p.setHeader(1, 5, 3, T);
        if (modo == 1)
            QVERIFY(p.setCodigoRespuesta(9));
        p.setIdSistema(0x42);
        QCOMPARE(p.getIdSistema(), quint8(0x42));
        QByteArray built;
        QVERIFY(p.getBuffer(built));
        QCOMPARE(built, frame);

        ProtocoloLumetra parsed(modo);
        QVERIFY(parsed.setBuffer(built));
        QCOMPARE(parsed.getIdSistema(), quint8(0x42));
    }

    void freshObjectBuildsAHeaderOnlyFrame()
    {
        ProtocoloLumetra p(0);
        LogCapture capture;
        QByteArray frame;
        QVERIFY(p.getBuffer(frame));
        // Ten header bytes and the CRC, with zeros except for the version. The build returns true,
        // so success does not prove that a command was set.
        QCOMPARE(frame, withCrc(hx("00 02 00 00 00000000 0000")));
        QVERIFY(capture.contains(WarningLine));
    }

    // Requests have no response code. The getter writes 0 over the caller's 77 and sets
    // WhitOutData, and the setters refuse; three of the four calls log an error, while
    // getCodigoErrorExpandido returns 0 quietly.
    void responseCodeInRequestMode()
    {
        ProtocoloVeltor p(0);
        LogCapture capture;
        quint16 code = 77;
        QVERIFY(!p.getCodigoRespuesta(code));
        QCOMPARE(code, quint16(0));
        QCOMPARE(p.getUltimoError(), ErrorProtocolo::WhitOutData);
        QVERIFY(!p.setCodigoRespuesta(5));
        QVERIFY(!p.setCodigoErrorExpandido(5));
        QCOMPARE(p.getCodigoErrorExpandido(), 0u);
        QCOMPARE(errorsOf(capture),
                 (QList<QByteArray>{"El requerimiento no tiene respuesta", "El requerimiento no tiene respuesta",
                                    "En modo requerimiento no hay codigo de erro"}));

        ProtocoloVeltor r(1);
        QVERIFY(r.setCodigoRespuesta(0x9304));
        QVERIFY(r.getCodigoRespuesta(code));
        QCOMPARE(code, quint16(0x9304));
    }

    void headerDump()
    {
        ProtocoloLumetra request(0);
        request.setHeader(1, 5, 1, T);
        QByteArray frame;
        QVERIFY(request.getBuffer(frame));
        // The cast to the base class selects the dump of the header alone, so no payload lines
        // follow.
        QStringList lines = pts::dumpLines(static_cast<const ProtocoloOrvan&>(request));
        QCOMPARE(lines.size(), 7);
        // The stamp is 18 characters long with its last blank. It is checked for its form once,
        // then the other lines must repeat it.
        const QString prefix = lines.first().left(18);
        QVERIFY(QRegularExpression("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d $").match(prefix).hasMatch());
        QStringList expected = {"Id Sistema: 1",
                                "Version Protocol: 2",
                                "Commando: 5",
                                "Tipo de terminal: 1",
                                "Id de terminal: " + QString::number(T),
                                "longitud: 0",
                                "CRC: " + QString::number(request.getCrc())};
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], prefix + expected[i]);

        ProtocoloLumetra response(1);
        QVERIFY(response.setBuffer(statusAnswer()));
        lines = pts::dumpLines(static_cast<const ProtocoloOrvan&>(response));
        // One line more than for a request, the response code, placed between command and terminal
        // type as in the frame itself.
        QCOMPARE(lines.size(), 8);
        const QString p2 = lines.first().left(18);
        expected = QStringList{"Id Sistema: 1",       "Version Protocol: 2",
                               "Commando: 5",         "Codigo de respuesta: 0",
                               "Tipo de terminal: 1", "Id de terminal: " + QString::number(T),
                               "longitud: 10",        "CRC: " + QString::number(response.getCrc())};
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i], p2 + expected[i]);

        ProtocoloVeltor fresh(1);
        // Before a build or a parse there is no checksum, and the dump shows 0.
        QVERIFY(pts::dumpLines(static_cast<const ProtocoloOrvan&>(fresh)).last().endsWith("CRC: 0"));
    }

    // Every dump line opens with the time of the clock the logs read, so a test that moves that clock
    // moves the dumps too.
    void dumpsReadTheLogClock()
    {
        constexpr qint32 when = 1000000000;
        // The value is constexpr, so the lambda can use it without a capture.
        LDateTime::setClock([] { return when; });
        const QString stamp = QDateTime::fromSecsSinceEpoch(when).toString("dd-MM-yy hh:mm:ss ");
        ProtocoloVeltor balance(1);
        // longitud 0x21 is 33, the sum of the payload groups: 8 + 7 + 1 + 4 + 4 in the first row
        // and 2 + 2 + 4 + 1 in the second.
        QVERIFY(balance.setBuffer(withCrc(hx("01 06 03 0000 01 0a0b0c0d 0021"
                                             "0000000000012345 04a1b2c3d4e5f6 01 00000000 00000007"
                                             "0000 0004 00001388 00"))));
        ProtocoloLumetra status(1);
        QVERIFY(status.setBuffer(statusAnswer()));
        const QStringList lines = pts::dumpLines(balance) + pts::dumpLines(status);
        // The clock is shared by the whole process. It is put back before the comparisons because
        // a failing QCOMPARE leaves the slot at once and later slots would keep the fixed time.
        LDateTime::setClock(nullptr);
        // The second dump has 8 header lines and 3 for the firmware status; the first adds 10
        // payload lines to its 8. A fixed count keeps the loop below from passing on an empty
        // list.
        QCOMPARE(lines.size(), 18 + 11);
        for (const QString& line : lines)
            QVERIFY2(line.startsWith(stamp), qPrintable(line));
    }

    void errorNames()
    {
        // The position in the array is the number of the error, so the order must follow the enum,
        // and a new name also changes the 13 in the loop and the first undefined number below.
        const char* names[] = {"Ok",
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
                               "SinMemoriaAsignada"};
        for (quint32 i = 0; i < 13; ++i)
            QCOMPARE(QByteArray(ProtocoloOrvan::nombreError(i)), QByteArray(names[i]));
        QCOMPARE(QByteArray(ProtocoloOrvan::nombreError(13)), QByteArray("UndefinedError"));
        QCOMPARE(QByteArray(ProtocoloOrvan::nombreError(0xFFFFFFFF)), QByteArray("UndefinedError"));
    }

    // Two ways of copying are compared: copiarHeader, which takes over the header fields of
    // another message, and assignment through the base class, which also takes over the mode.
    void copyingAndComparingHeaders()
    {
        ProtocoloVeltor response(1);
        QVERIFY(response.setBuffer(withCrc(hx("03 06 07 0000 09 0a0b0c0d 0002 0000"))));
        ProtocoloVeltor request(0);
        QVERIFY(request != response);
        request.copiarHeader(response);
        // Equality holds although one object was created as a request and the other parsed from a
        // response with a payload.
        QVERIFY(request == response);
        QCOMPARE(request.getComando(), quint8(7));
        QCOMPARE(request.getIdSistema(), quint8(3));
        QCOMPARE(request.getTipoTerminal(), quint8(9));
        QCOMPARE(request.getIdTerminal(), T);
        QVERIFY(request.setConsultaEstado());

        ProtocoloLumetra a(0);
        a.setHeader(1, 4, 2, 5);
        ProtocoloLumetra b(1);
        // The cast makes the base class assignment run on the subclass object. The response object
        // becomes a request, and setDeteccionTimeout, which responses refuse, then works on it.
        static_cast<ProtocoloOrvan&>(b) = a;
        QCOMPARE(b.getModo(), 0u);
        QVERIFY(b == a);
        QVERIFY(b.setDeteccionTimeout(3));

        // Changing the mode also resets the command to 0, so the mode has to be set before the
        // header.
        b.setModo(1);
        QCOMPARE(b.getModo(), 1u);
        QCOMPARE(b.getComando(), quint8(0));
    }
};

QTEST_GUILESS_MAIN(TestProtocoloOrvan)
#include "tst_protocoloorvan.moc"
