// The back-end message set: payload layouts and their boundaries, results
// built byte by byte and read through the typed getters, misuse of the typed
// accessors, the end packet and the frame dump.

#include "ProtocolTestSupport.h"
#include "protocol/ConsultaEstadoTransaction.h"
#include "protocol/DatosCommandosVeltor.h"
#include "protocol/InicioCommandos.h"
#include "protocol/ProtocoloVeltor.h"
#include "protocol/ResultadoCommandos.h"

#include <QtTest>

using pts::hx;
using pts::LogCapture;
using pts::snapshot;
using pts::withCrc;

namespace
{

// The text the typed accessors put before their misuse messages. setBuffer and getBuffer log under
// a different prefix, "ProtocoloOrvan: ", and framesThatOnlyTheExactLayoutPasses relies on the two
// being distinguishable.
const QByteArray MisusePrefix = "Error ProtocoloVeltor **** ";
// Written into frames as 0a 0b 0c 0d, most significant byte first. Four different bytes make a
// wrong byte order show up in a frame comparison.
const quint32 T = 0x0A0B0C0D;
// A Uid takes exactly these 7 bytes on the wire. The hand-written frames below repeat them as
// 04a1b2c3d4e5f6, so a change here has to be made there too.
const QByteArray UidBytes = hx("04 a1 b2 c3 d4 e5 f6");

Uid testUid()
{
    return Uid::fromByteArray(UidBytes);
}

// Balance result: Trans Id 0x12345, Codigo Usuario 7, Mensaje "Hola!",
// Saldo 5000, card number "0123456789".
QByteArray balanceResult()
{
    // The length field counts the payload only, without header or CRC. Up to and including Len
    // datos a result takes 8 + 7 + 1 + 4 + 4 + 2 + 2 = 28 bytes plus Mensaje. Here 28 + 5 + 4 for
    // Saldo + 11 for the card number with its closing 0 gives 48 = 0x30.
    return withCrc(hx("01 06 03 0000 01 0a0b0c0d 0030"
                      "0000000000012345 04a1b2c3d4e5f6 01 00000000 00000007"
                      "0005 486f6c6121 0004 00001388 30313233343536373839 00"));
}

// Top-up result: Saldo actual 10000, anterior 5000, cargado 5000, pendiente
// 1000, card number "0123456789", ticket "T-000042".
QByteArray topUpResult()
{
    // Four balances of 4 bytes give Len datos 0x10, which does not count the two texts behind
    // them. The total is 28 + 16 + 11 + 9 = 64 = 0x40, with a closing 0 after each text.
    return withCrc(hx("01 06 03 0000 01 0a0b0c0d 0040"
                      "0000000000000099 04a1b2c3d4e5f6 02 00000000 00000007"
                      "0000 0010 00002710 00001388 00001388 000003e8"
                      "30313233343536373839 00 542d303030303432 00"));
}

// Datos response: Uid, Mensaje "abc", Encripted data ee ff.
QByteArray datosResponse()
{
    // Encripted data have no length of their own: they are what remains after Mensaje. Of the 14
    // payload bytes, 7 + 2 + 3 = 12 belong to the layout, which leaves ee ff.
    return withCrc(hx("01 06 02 0000 01 0a0b0c0d 000e 04a1b2c3d4e5f6 0003 616263 eeff"));
}

// A result payload of operation 5: the payload class refuses it.
QByteArray operation5Result()
{
    // The result code 1 and Trans Id 0x42 differ from zero so that
    // refusedOperationCodesStillFillTheOutputs can tell that they were really read from the frame.
    return withCrc(hx("01 06 03 0000 01 0a0b0c0d 001d"
                      "0000000000000042 04a1b2c3d4e5f6 05 00000001 00000002 0000 0004 00"));
}

// Inicio request with Codigo de operacion 9 and 8 bytes of Encripted data.
QByteArray inicioOperation9()
{
    // Unlike the result above, this frame passes setBuffer: the Inicio parser does not look at the
    // operation code, and the refusal comes later from getInicio.
    return withCrc(hx("01 06 01 01 0a0b0c0d 0014 00000000 09 04a1b2c3d4e5f6 0102030405060708"));
}

// Returns the captured lines unfiltered, so an additional line under a different prefix also makes
// the comparison in misuse() fail.
QList<QByteArray> misuseLines(const LogCapture& capture)
{
    return capture.lines();
}

// Turns a row's texts, separated by '|', into full log lines. An empty string stands for a refusal
// that logs nothing.
QList<QByteArray> expectedLines(const QByteArray& texts)
{
    QList<QByteArray> out;
    // Needed because splitting an empty QByteArray gives one empty element, which would turn into
    // an expected line holding only the prefix.
    if (texts.isEmpty())
        return out;
    for (const QByteArray& t : texts.split('|'))
        out.append(MisusePrefix + t);
    return out;
}

} // namespace

// Tests the payload classes on their own first, then the same layouts inside whole frames through
// ProtocoloVeltor. The mode given to the constructor is 0 for requests and 1 for responses; it
// decides whether a frame carries the 2-byte response code and which accessors are allowed.
class TestProtocoloVeltor : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, Qt Test runs none of the test functions, so the log captures below
    // can count on a prepared log.
    void initTestCase() { QVERIFY(pts::prepareLog()); }

    // The column cls picks the payload class in payloadBoundaries(), and len is the length that
    // getLen() must report after parsing. Refused rows carry -1, which is not compared.
    void payloadBoundaries_data()
    {
        QTest::addColumn<int>("cls");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("len");

        // Trans Id and Uid, 15 bytes, the common start of the result rows. The rows add the part
        // from the operation code onwards.
        const QByteArray fixed = hx("0000000000000001 04a1b2c3d4e5f6");
        QTest::newRow("Inicio, 11 bytes") << 0 << hx("00000001 02 11121314151617").left(11) << false << -1;
        // 4 + 1 + 7 = 12 bytes is the smallest Inicio payload. Operation 9 is accepted at this
        // level because only the size matters here.
        QTest::newRow("Inicio, 12 bytes with operation 9") << 0 << hx("00000001 09 11121314151617") << true << 12;
        QTest::newRow("Datos, 8 bytes") << 1 << hx("04a1b2c3d4e5f6 00") << false << -1;
        QTest::newRow("Datos, 9 bytes, L 0") << 1 << hx("04a1b2c3d4e5f6 0000") << true << 9;
        // L promises one byte of Mensaje, but the 9 bytes end right after the length field.
        QTest::newRow("Datos, 9 bytes, L 1") << 1 << hx("04a1b2c3d4e5f6 0001") << false << -1;
        // Bytes beyond Mensaje are allowed for this class and are not part of its length: 7 + 2 +
        // 3 = 12 of 14.
        QTest::newRow("Datos, 14 bytes, L 3") << 1 << hx("04a1b2c3d4e5f6 0003 616263 eeff") << true << 12;
        // 9 + 0xffff is 65544, which would wrap to 8 in 16 bits and then seem to fit. The row
        // demands that the length check does not fall for it.
        QTest::newRow("Datos, L 0xffff in 20 bytes")
            << 1 << hx("04a1b2c3d4e5f6 ffff 00000000000000000000 00 00") << false << -1;
        QTest::newRow("Resultado, 27 bytes") << 2 << (fixed + hx("01 00000000 00000000 00 00")) << false << -1;
        // The smallest balance: 28 fixed bytes, 4 for Saldo and the closing 0 of an empty card
        // number.
        QTest::newRow("balance, 33 bytes, empty card number")
            << 2 << (fixed + hx("01 00000000 00000000 0000 0004 00001388 00")) << true << 33;
        // The same payload without the closing 0, so even an empty card number cannot be read.
        QTest::newRow("balance, 32 bytes")
            << 2 << (fixed + hx("01 00000000 00000000 0000 0004 00001388")) << false << -1;
        QTest::newRow("balance, Len datos 0xffff")
            << 2 << (fixed + hx("01 00000000 00000000 0000 ffff 00001388 3100")) << false << -1;
        // Len datos sits behind Mensaje, so this length would move the place where it is read far
        // past the end of the buffer.
        QTest::newRow("result, Len Mensaje 0xffff")
            << 2 << (fixed + hx("01 00000000 00000000 ffff 0004 00001388 3100")) << false << -1;
        // 28 + 16 + 4 = 48, with "A" as the card number and "B" as the ticket, each closed by a 0.
        QTest::newRow("top-up, 48 bytes")
            << 2 << (fixed + hx("02 00000000 00000000 0000 0010 00000004 00000003 00000002 00000001 41 00 42 00"))
            << true << 48;
        // The ticket has lost its closing 0.
        QTest::newRow("top-up, 47 bytes")
            << 2 << (fixed + hx("02 00000000 00000000 0000 0010 00000004 00000003 00000002 00000001 41 00 42")) << false
            << -1;
        // The first 0 ends the card number, so this one would be empty. A top-up refuses that,
        // while the balance row with 33 bytes accepts it.
        QTest::newRow("top-up, card number starting with 0")
            << 2 << (fixed + hx("02 00000000 00000000 0000 0010 00000004 00000003 00000002 00000001 00 41 00 42 00"))
            << false << -1;
        // The card number takes everything up to the last byte and leaves nothing for the ticket,
        // not even a closing 0.
        QTest::newRow("top-up, card terminator is the last byte")
            << 2 << (fixed + hx("02 00000000 00000000 0000 0010 00000004 00000003 00000002 00000001 41 42 43 00"))
            << false << -1;
        // One byte is left for the ticket, and it is 43 and not the 0 that would close it.
        QTest::newRow("top-up, card terminator is the next-to-last byte")
            << 2 << (fixed + hx("02 00000000 00000000 0000 0010 00000004 00000003 00000002 00000001 41 42 00 43"))
            << false << -1;
        QTest::newRow("top-up, no card terminator")
            << 2 << (fixed + hx("02 00000000 00000000 0000 0010 00000004 00000003 00000002 00000001 41 42 43 44"))
            << false << -1;
        // The layout is that of a valid 33-byte balance, so the operation code alone causes the
        // refusal.
        QTest::newRow("result of operation 3")
            << 2 << (fixed + hx("03 00000000 00000000 0000 0004 00001388 00")) << false << -1;
        QTest::newRow("status response, 1 byte") << 3 << hx("00") << false << -1;
        QTest::newRow("status response, empty Mensaje") << 3 << hx("0000") << true << 2;
        QTest::newRow("status response, L 2 in 3 bytes") << 3 << hx("0002 41") << false << -1;
        QTest::newRow("status response, L 2 in 4 bytes") << 3 << hx("0002 4142") << true << 4;
        // A status response must be filled exactly: 2 + 2 = 4 bytes. The extra byte is refused
        // here, whereas a Datos payload would keep it as Encripted data.
        QTest::newRow("status response, L 2 in 5 bytes") << 3 << hx("0002 414243") << false << -1;
        // 2 + 0xffff is 65537, which would wrap to 1 in 16 bits and so look shorter than the 3
        // bytes present.
        QTest::newRow("status response, L 0xffff in 3 bytes") << 3 << hx("ffff 41") << false << -1;
        // A status request has no payload at all, so zero bytes is the one accepted size and a
        // single byte is already too many.
        QTest::newRow("status request, empty") << 4 << QByteArray() << true << 0;
        QTest::newRow("status request, 1 byte") << 4 << hx("00") << false << -1;
    }

    void payloadBoundaries()
    {
        QFETCH(int, cls);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(int, len);

        std::unique_ptr<VeltorDatosInterface> d;
        switch (cls) {
        case 0:
            d = std::make_unique<InicioCommandos>();
            break;
        case 1:
            d = std::make_unique<DatosCommandosVeltor>();
            break;
        case 2:
            d = std::make_unique<ResultadoCommandos>();
            break;
        case 3:
            // The constructor argument is the mode: 1 expects the Mensaje of a response, 0 the
            // empty payload of a request.
            d = std::make_unique<ConsultaEstadoTransaction>(1);
            break;
        default:
            d = std::make_unique<ConsultaEstadoTransaction>(0);
            break;
        }
        // A copy on the heap of exactly the row's size, so that a read past
        // the end is caught by the sanitizer build.
        std::unique_ptr<quint8[]> exact(new quint8[qMax(1, bytes.size())]);
        // For the empty row the block still has one byte, so the pointer is valid, while the
        // number of bytes copied is 0.
        std::memcpy(exact.get(), bytes.constData(), size_t(bytes.size()));
        QCOMPARE(d->fromBuffer(exact.get(), quint16(bytes.size())), ok);
        if (ok) {
            QCOMPARE(int(d->getLen()), len);
            // Whatever parsed with its terminators in place writes itself back.
            QByteArray back;
            QVERIFY(d->toByteArray(back));
            // Only the first len bytes come back. For the 14-byte Datos row this is 12, as the
            // payload object does not write the trailing Encripted data itself.
            QCOMPARE(back, bytes.left(len));
        }
    }

    void payloadSerialisation()
    {
        InicioCommandos inicio;
        DatosInicio datos;
        datos.codigoOperacion = 2;
        datos.uid = Uid::fromByteArray(hx("11121314151617"));
        inicio.setInicio(1, datos);
        QByteArray out;
        QVERIFY(inicio.toByteArray(out));
        QCOMPARE(out, hx("00000001 02 11121314151617"));

        DatosCommandosVeltor comandos;
        // Without a Mensaje the length field is still written, as 0000, which makes 7 + 2 = 9
        // bytes.
        comandos.setDatos(testUid());
        out.clear();
        QVERIFY(comandos.toByteArray(out));
        QCOMPARE(out, UidBytes + hx("0000"));
        QCOMPARE(comandos.getLen(), 9u);

        ResultadoCommandos nuevo;
        out.clear();
        // A new result refuses to be written, yet getLen() already gives 29, one more than the 28
        // bytes that end with Len datos. A length from getLen() therefore does not mean that
        // toByteArray() will succeed.
        QVERIFY(!nuevo.toByteArray(out));
        QCOMPARE(nuevo.getLen(), 29u);

        ConsultaEstadoTransaction consulta(0);
        out.clear();
        QVERIFY(consulta.toByteArray(out));
        QVERIFY(out.isEmpty());
        QCOMPARE(consulta.getLen(), 0u);

        // A getter of a class that does not hold the value leaves it as it was.
        quint32 saldo = 77;
        consulta.getSaldo(saldo);
        QCOMPARE(saldo, 77u);
    }

    void balanceResultThroughTheGetters()
    {
        ProtocoloVeltor p(1);
        QVERIFY(p.setBuffer(balanceResult()));
        // The outputs in this test start with values that differ from the expected ones, here 1
        // against 0, so a getter that returns true without writing is noticed.
        quint16 code = 1;
        QVERIFY(p.getCodigoRespuesta(code));
        QCOMPARE(code, quint16(0));

        DatosResultado r;
        QVERIFY(p.getResultado(r));
        QCOMPARE(r.transId, quint64(0x12345));
        QCOMPARE(r.uid, testUid());
        QCOMPARE(r.codigoOperacion, quint8(1));
        QCOMPARE(r.codigoResultado, 0u);
        QCOMPARE(r.codigoUsuario, 7u);
        QCOMPARE(r.lenMensaje, quint16(5));
        QCOMPARE(r.lenDatos, quint16(4));

        quint32 saldo = 0;
        QByteArray mensaje;
        QByteArray numeroLogico;
        // The texts are returned without their framing: Mensaje without its length field, the card
        // number without its closing 0.
        QVERIFY(p.getResultadoSaldo(saldo, mensaje, numeroLogico));
        QCOMPARE(saldo, 5000u);
        QCOMPARE(mensaje, QByteArray("Hola!"));
        QCOMPARE(numeroLogico, QByteArray("0123456789"));

        quint64 transId = 0;
        Uid uid;
        quint8 op = 0;
        quint32 codRes = 9;
        quint32 codUsr = 0;
        // This overload hands out the single values of the same record and must agree with the
        // DatosResultado read above.
        QVERIFY(p.getResultado(transId, uid, op, codRes, codUsr));
        QCOMPARE(transId, quint64(0x12345));
        QCOMPARE(uid, testUid());
        QCOMPARE(op, quint8(1));
        QCOMPARE(codRes, 0u);
        QCOMPARE(codUsr, 7u);

        QByteArray enc = "x";
        // A balance result has no Encripted data. The getter still succeeds and has to clear the
        // "x" that was in the output.
        QVERIFY(p.getEncriptedData(enc));
        QVERIFY(enc.isEmpty());
    }

    void topUpResultThroughTheGetters()
    {
        ProtocoloVeltor p(1);
        QVERIFY(p.setBuffer(topUpResult()));
        DatosResultado r;
        QVERIFY(p.getResultado(r));
        QCOMPARE(r.transId, quint64(0x99));
        QCOMPARE(r.codigoOperacion, quint8(2));
        QCOMPARE(r.lenDatos, quint16(16));

        SaldosCarga s;
        QByteArray mensaje = "x";
        QByteArray numeroLogico;
        QByteArray numeroTicket;
        // The four balances have to come out in wire order: actual, anterior, cargado, pendiente.
        // Anterior and cargado are both 5000 in this frame, so swapping those two would go
        // unnoticed here.
        QVERIFY(p.getResultadoCarga(s, mensaje, numeroLogico, numeroTicket));
        QCOMPARE(s.saldoActual, 10000u);
        QCOMPARE(s.saldoAnterior, 5000u);
        QCOMPARE(s.saldoCargado, 5000u);
        QCOMPARE(s.saldoPendiente, 1000u);
        QVERIFY(mensaje.isEmpty());
        QCOMPARE(numeroLogico, QByteArray("0123456789"));
        QCOMPARE(numeroTicket, QByteArray("T-000042"));
    }

    void otherFramesThroughTheGetters()
    {
        ProtocoloVeltor datos(1);
        QVERIFY(datos.setBuffer(datosResponse()));
        Uid uid;
        QByteArray mensaje;
        QVERIFY(datos.getDatosCommandos(uid, mensaje));
        QCOMPARE(uid, testUid());
        QCOMPARE(mensaje, QByteArray("abc"));
        QByteArray enc;
        QVERIFY(datos.getEncriptedData(enc));
        QCOMPARE(enc, hx("eeff"));

        ProtocoloVeltor estado(1);
        QVERIFY(estado.setBuffer(withCrc(hx("01 06 07 0000 01 0a0b0c0d 000c 000a 456e2070726f6365736f"))));
        // mensaje still holds "abc" from the Datos response, so the getter must replace the text
        // and not append to it.
        QVERIFY(estado.getConsultaEstado(mensaje));
        QCOMPARE(mensaje, QByteArray("En proceso"));

        ProtocoloVeltor inicio(0);
        // Payload length 0x14 = 20: 12 bytes of Inicio and 8 bytes of Encripted data.
        QVERIFY(inicio.setBuffer(withCrc(hx("01 06 01 01 0a0b0c0d 0014 00000000 02 04a1b2c3d4e5f6 0102030405060708"))));
        quint32 idUsuario = 5;
        DatosInicio di;
        QVERIFY(inicio.getInicio(idUsuario, di));
        QCOMPARE(idUsuario, 0u);
        QCOMPARE(di.codigoOperacion, quint8(2));
        QCOMPARE(di.uid, testUid());
        QVERIFY(inicio.getEncriptedData(enc));
        QCOMPARE(enc, hx("0102030405060708"));

        ProtocoloVeltor inicio12(0);
        QVERIFY(inicio12.setBuffer(withCrc(hx("01 06 01 01 0a0b0c0d 000c 00000000 01 04a1b2c3d4e5f6"))));
        // enc still holds the 8 bytes of the previous frame. With a payload of exactly 12 bytes
        // nothing is left over, and the getter must empty it.
        QVERIFY(inicio12.getEncriptedData(enc));
        QVERIFY(enc.isEmpty());
    }

    void framesThatOnlyTheExactLayoutPasses_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("error");
        // Taking Len datos 5 at its word, 28 + 5 + 1 would fill the 34 bytes exactly. The row
        // shows that a balance requires the value 4 and not just a sum that fits.
        QTest::newRow("balance with Len datos 5")
            << withCrc(hx("01 06 03 0000 01 0a0b0c0d 0022 0000000000000001 04a1b2c3d4e5f6 01 00000000 00000000"
                          "0000 0005 00001388 3100"))
            << QByteArray("No se pudo crear el paquete");
        // The lengths are right, but the card number "11" runs to the end of the payload without a
        // closing 0.
        QTest::newRow("balance whose last byte is not 0")
            << withCrc(hx("01 06 03 0000 01 0a0b0c0d 0022 0000000000000001 04a1b2c3d4e5f6 01 00000000 00000000"
                          "0000 0004 00001388 3131"))
            << QByteArray("No se pudo crear el paquete");
        // Command 5 fails with a different message from the two rows above, where the command is
        // known and its payload is refused.
        QTest::newRow("a payload for command 5")
            << withCrc(hx("01 06 05 0000 01 0a0b0c0d 0002 0102")) << QByteArray(" no pudo parsear el buffer");
    }

    void framesThatOnlyTheExactLayoutPasses()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, error);
        ProtocoloVeltor p(1);
        LogCapture capture;
        // The CRC is computed over the altered frame, so the refusal comes from the payload and
        // not from the checksum.
        QVERIFY(!p.setBuffer(frame));
        QVERIFY(capture.contains("ProtocoloOrvan: **** ERROR *** " + error));
        // Refusing a frame must not be reported as misuse of an accessor.
        QVERIFY(capture.withPrefix(MisusePrefix).isEmpty());
    }

    void resultWithoutPayloadAnswersNothing()
    {
        ProtocoloVeltor p(1);
        // A result frame with length 0 is accepted by setBuffer. What is tested is that the
        // getters then return false without logging, unlike the misuse cases below.
        QVERIFY(p.setBuffer(withCrc(hx("01 06 03 0000 01 0a0b0c0d 0000"))));
        LogCapture capture;
        DatosResultado r;
        quint32 saldo;
        SaldosCarga s;
        QByteArray a, b, c;
        QVERIFY(!p.getResultado(r));
        QVERIFY(!p.getResultadoSaldo(saldo, a, b));
        QVERIFY(!p.getResultadoCarga(s, a, b, c));
        QVERIFY(capture.lines().isEmpty());
    }

    void errorResponseCarriesTheMessage()
    {
        ProtocoloVeltor p(1);
        // With a response code other than 0 the payload has a different layout: a 4-byte extended
        // error code and then the text up to the end, without a length field. 4 + 3 = 7 bytes.
        QVERIFY(p.setBuffer(withCrc(hx("01 06 02 9304 01 0a0b0c0d 0007 00000bad 616263"))));
        quint16 code = 0;
        QVERIFY(p.getCodigoRespuesta(code));
        QCOMPARE(code, quint16(0x9304));
        QCOMPARE(p.getCodigoErrorExpandido(), 0x0BADu);
        QCOMPARE(p.getMensaje(), QByteArray("abc"));
        Uid uid;
        QByteArray m;
        // Although the command is 2, the Datos getter refuses, as this payload holds an error and
        // no Uid.
        QVERIFY(!p.getDatosCommandos(uid, m));
    }

    // The number in each row selects the mode, the preparation and the call in misuse(). A new row
    // therefore needs its number there as well as here.
    void misuse_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QByteArray>("lines");

        QTest::newRow("setInicio on a response")
            << 0 << QByteArray("En modo respuesta este comando no esta habilitado");
        QTest::newRow("setInicio with operation 3") << 1 << QByteArray("El codigo de operacion: 3");
        QTest::newRow("getConsultaEstado on a result")
            << 2 << QByteArray("El comando: 3 no tiene estos datos asociados");
        // An empty text means that the call is refused without a log line, in contrast to
        // getConsultaEstado on the same frame.
        QTest::newRow("getDatosCommandos on a result") << 3 << QByteArray();
        QTest::newRow("getResultado on a request") << 4 << QByteArray("Estos datos no son validos como requerimiento");
        QTest::newRow("getResultado on a Datos response")
            << 5 << QByteArray("El comando: 2 no tiene estos datos asociados");
        QTest::newRow("getResultado with operation 5") << 6 << QByteArray("El codigo de operacion: 5");
        QTest::newRow("getResultadoCarga on a balance result")
            << 7 << QByteArray("En el codigo de operacion, no es el esperado.");
        QTest::newRow("getResultadoSaldo on a top-up result")
            << 8 << QByteArray("En el codigo de operacion, no es el esperado.");
        QTest::newRow("getResultadoSaldo on a request")
            << 9 << QByteArray("Estos datos no son validos como requerimiento");
        QTest::newRow("getInicio on a response") << 10 << QByteArray("Estos datos no son validos en modo respuesta");
        QTest::newRow("getInicio on a Datos request")
            << 11 << QByteArray("El comando asociado: 2 no tiene estoas datos asociados");
        QTest::newRow("getInicio with operation 9") << 12 << QByteArray("El codigo de operacion: 9no es valido");
        QTest::newRow("setResultado on a request") << 13 << QByteArray("Estos datos no son validos como requerimiento");
        QTest::newRow("setResultado with operation 4") << 14 << QByteArray("El codigo de operacion: 4");
        QTest::newRow("setResultadoSaldo on a Datos response")
            << 15 << QByteArray("El comando: 2 no tiene estos datos asociados");
        QTest::newRow("setResultadoSaldo on a top-up record")
            << 16 << QByteArray("En el codigo de operacion, no es el esperado.");
        QTest::newRow("setResultadoCarga with a balance record")
            << 17 << QByteArray("En el codigo de operacion, no es el esperado.");
        QTest::newRow("getConsultaEstado on a fresh request")
            << 18 << QByteArray("El comando: 0 no tiene estos datos asociados");
        QTest::newRow("getDatosCommandos on a Datos request without Commando set") << 19 << QByteArray();
    }

    void misuse()
    {
        QFETCH(int, row);
        QFETCH(QByteArray, lines);

        // The rows listed work on a request, the others on a response. A new request row has to be
        // added to this list.
        const quint32 modo =
            (row == 1 || row == 4 || row == 9 || row == 11 || row == 12 || row == 13 || row == 18 || row == 19) ? 0 : 1;
        ProtocoloVeltor p(modo);
        DatosInicio inicio;
        inicio.uid = testUid();
        DatosResultado resultado;
        // Brings the packet into the state the row needs. Rows without a case here act on a
        // freshly built packet.
        switch (row) {
        case 1:
            p.setHeader(1, 7, 1, T);
            QVERIFY(p.setConsultaEstado());
            break;
        case 2:
        case 3:
        case 7:
            QVERIFY(p.setBuffer(balanceResult()));
            break;
        case 4:
        case 9:
            p.setHeader(1, 3, 1, T);
            break;
        case 5:
        case 15:
            QVERIFY(p.setBuffer(datosResponse()));
            break;
        case 6:
            // The frame is refused, but the packet keeps the fields it has read, which is why
            // getResultado can later name operation 5.
            QVERIFY(!p.setBuffer(operation5Result()));
            break;
        case 8:
            QVERIFY(p.setBuffer(topUpResult()));
            break;
        case 11:
            // No header is set here; the call itself makes this packet a command 2, as the
            // expected message "El comando asociado: 2" shows.
            QVERIFY(p.setDatosCommandos(testUid()));
            break;
        case 12:
            QVERIFY(p.setBuffer(inicioOperation9()));
            break;
        case 16:
            resultado.codigoOperacion = 2;
            QVERIFY(p.setResultado(resultado));
            break;
        default:
            break;
        }

        // The snapshot and the preparation come before the capture, so lines logged by them, such
        // as the refusal in row 6, are not counted as misuse lines.
        const QByteArray before = snapshot(p);
        LogCapture capture;
        // Starts as true so that a row number missing from the switch below fails at the check of
        // the result.
        bool result = true;
        quint32 n32 = 0;
        QByteArray a, b, c;
        Uid uid;
        SaldosCarga saldos;
        switch (row) {
        case 0:
            inicio.codigoOperacion = 1;
            result = p.setInicio(0, inicio);
            break;
        case 1:
            inicio.codigoOperacion = 3;
            result = p.setInicio(0, inicio);
            break;
        case 2:
        case 18:
            result = p.getConsultaEstado(a);
            break;
        case 3:
        case 19:
            result = p.getDatosCommandos(uid, a);
            break;
        case 4:
        case 5:
        case 6:
            result = p.getResultado(resultado);
            break;
        case 7:
            result = p.getResultadoCarga(saldos, a, b, c);
            break;
        case 8:
        case 9:
            result = p.getResultadoSaldo(n32, a, b);
            break;
        case 10:
        case 11:
        case 12:
            result = p.getInicio(n32, inicio);
            break;
        case 13:
            resultado.codigoOperacion = 1;
            result = p.setResultado(resultado);
            break;
        case 14:
            resultado.codigoOperacion = 4;
            result = p.setResultado(resultado);
            break;
        case 15:
        case 16:
            // In row 16 the packet already holds a top-up record with operation 2, so setting a
            // single Saldo does not match it. The snapshot then proves that the record was left
            // untouched.
            result = p.setResultadoSaldo(5);
            break;
        case 17:
            resultado.codigoOperacion = 1;
            result = p.setResultadoCarga(resultado, saldos);
            break;
        }
        QVERIFY(!result);
        QCOMPARE(misuseLines(capture), expectedLines(lines));
        // A refused call must leave the packet as it was, setters included.
        QCOMPARE(snapshot(p), before);
    }

    // The two getters fill their outputs before they judge the operation code. Callers must
    // therefore go by the return value and not by whether the outputs have changed.
    void refusedOperationCodesStillFillTheOutputs()
    {
        ProtocoloVeltor result(1);
        QVERIFY(!result.setBuffer(operation5Result()));
        DatosResultado r;
        QVERIFY(!result.getResultado(r));
        QCOMPARE(r.transId, quint64(0x42));
        QCOMPARE(r.codigoOperacion, quint8(5));
        QCOMPARE(r.codigoResultado, 1u);

        ProtocoloVeltor inicio(0);
        QVERIFY(inicio.setBuffer(inicioOperation9()));
        quint32 idUsuario = 5;
        DatosInicio di;
        QVERIFY(!inicio.getInicio(idUsuario, di));
        QCOMPARE(idUsuario, 0u);
        QCOMPARE(di.codigoOperacion, quint8(9));
        QCOMPARE(di.uid, testUid());
    }

    void endPacket()
    {
        // The second round uses a new packet and shows that the warning is logged each time, not
        // just once per process.
        for (int i = 0; i < 2; ++i) {
            ProtocoloVeltor p(0);
            p.setHeader(1, 3, 1, T);
            LogCapture capture;
            QByteArray frame;
            // getBuffer succeeds in spite of the warning and writes a frame with payload length 0,
            // which is the end packet.
            QVERIFY(p.getBuffer(frame));
            QCOMPARE(frame, withCrc(hx("01 06 03 01 0a0b0c0d 0000")));
            QCOMPARE(capture.lines(),
                     QList<QByteArray>{"ProtocoloOrvan: ==== Warning No pudo crear buffer de protocolo especifico"});
        }
    }

    void requestsCarryTheEncriptedData()
    {
        // Set before the command: the Encripted data survive the switch.
        ProtocoloVeltor p(0);
        QVERIFY(p.setEncriptedData(hx("c0ffee")));
        p.setHeader(1, 1, 1, T);
        DatosInicio inicio;
        inicio.codigoOperacion = 2;
        inicio.uid = testUid();
        QVERIFY(p.setInicio(0, inicio));
        QByteArray frame;
        QVERIFY(p.getBuffer(frame));
        // Length 0x0f = 12 bytes of Inicio + 3 of Encripted data.
        QCOMPARE(frame, withCrc(hx("01 06 01 01 0a0b0c0d 000f 00000000 02 04a1b2c3d4e5f6 c0ffee")));

        ProtocoloVeltor d(0);
        d.setHeader(1, 2, 1, T);
        QVERIFY(d.setDatosCommandos(testUid()));
        QVERIFY(d.setEncriptedData(hx("0aff00")));
        QVERIFY(d.getBuffer(frame));
        // Length 0x0c = 9 + 3. The Encripted data contain a 0 as their last byte, which must
        // survive because they are binary and not a closed text.
        QCOMPARE(frame, withCrc(hx("01 06 02 01 0a0b0c0d 000c 04a1b2c3d4e5f6 0000 0aff00")));
    }

    void backEndSideResults()
    {
        DatosResultado r;
        r.transId = 0x12345;
        r.uid = testUid();
        r.codigoOperacion = 1;
        r.codigoUsuario = 7;
        ProtocoloVeltor p(1);
        p.setHeader(1, 3, 1, T);
        // This overload takes record and Saldo in one call. The test sets neither lenMensaje nor
        // lenDatos, yet the frame carries 0 and 4, and its length is 28 + 4 + 1 = 33 = 0x21.
        QVERIFY(p.setResultadoSaldo(r, 5000));
        QByteArray frame;
        QVERIFY(p.getBuffer(frame));
        const QByteArray expected = withCrc(hx("01 06 03 0000 01 0a0b0c0d 0021"
                                               "0000000000012345 04a1b2c3d4e5f6 01 00000000 00000007"
                                               "0000 0004 00001388 00"));
        QCOMPARE(frame, expected);
        ProtocoloVeltor back(1);
        QVERIFY(back.setBuffer(frame));
        quint32 saldo = 0;
        QByteArray m, n;
        QVERIFY(back.getResultadoSaldo(saldo, m, n));
        QCOMPARE(saldo, 5000u);
        QVERIFY(n.isEmpty());

        r.codigoOperacion = 2;
        SaldosCarga s;
        s.saldoActual = 3;
        s.saldoPendiente = 9;
        ProtocoloVeltor carga(1);
        // No setHeader here: setResultado alone sets command 3, and the other settable header
        // fields go out as 0. The record and the balances are given in two calls.
        QVERIFY(carga.setResultado(r));
        QVERIFY(carga.setResultadoCarga(s));
        QVERIFY(carga.getBuffer(frame));
        // Length 0x2e = 28 + 16 + 2, where the last two bytes close an empty card number and an
        // empty ticket. Balances that were not set are written as 0.
        QCOMPARE(frame, withCrc(hx("00 06 03 0000 00 00000000 002e"
                                   "0000000000012345 04a1b2c3d4e5f6 02 00000000 00000007"
                                   "0000 0010 00000003 00000000 00000000 00000009 00 00")));
    }

    void dumpOfADatosRequest()
    {
        ProtocoloVeltor p(0);
        p.setHeader(1, 2, 1, T);
        QVERIFY(p.setDatosCommandos(testUid()));
        QVERIFY(p.setEncriptedData(hx("0aff00")));
        QByteArray frame;
        QVERIFY(p.getBuffer(frame));
        const QStringList lines = pts::dumpLines(p);
        // A request dumps 7 header lines before the payload lines; a response has 8.
        QCOMPARE(lines.size(), 7 + 3);
        // The first 18 characters are taken from the dump itself, so their content is not tested,
        // only that the payload lines share them.
        const QString t = lines.at(7).left(18);
        QCOMPARE(lines.at(7), t + " Uid: 04 a1 b2 c3 d4 e5 f6 ");
        QCOMPARE(lines.at(8), t + " Mensaje: ");
        QCOMPARE(lines.at(9), t + " Encripted data: 0a ff 00 ");
    }

    void dumpOfAnErrorResponse()
    {
        ProtocoloVeltor p(1);
        QVERIFY(p.setBuffer(withCrc(hx("01 06 02 9304 01 0a0b0c0d 0007 00000bad 616263"))));
        const QStringList lines = pts::dumpLines(p);
        QCOMPARE(lines.size(), 8 + 2);
        const QString t = lines.at(8).left(18);
        // The extended code is dumped in decimal: 0x0bad = 2989. The error texts follow the 18
        // characters directly, while payload lines begin with a space.
        QCOMPARE(lines.at(8), t + "Codigo de error expandido: 2989");
        QCOMPARE(lines.at(9), t + "Mensaje: abc");
    }

    // The back-end's texts reach the dump as the bytes it sent, also when they are not UTF-8.
    void dumpKeepsTheBackEndsBytes_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("error Mensaje") << withCrc(hx("01 06 02 9304 01 0a0b0c0d 000d 00000bad 4f706572616369f36e"))
                                       << QByteArrayList{"Mensaje: Operaci\xF3n"};
        // The literal is split before the b because a hex escape takes in as many hex digits as
        // follow. The same goes for the 1 after \xBA in the next row.
        QTest::newRow("Datos Mensaje") << withCrc(hx("01 06 02 0000 01 0a0b0c0d 000d 04a1b2c3d4e5f6 0004 61f1ff62"))
                                       << QByteArrayList{" Mensaje: a\xF1\xFF"
                                                         "b"};
        QTest::newRow("balance result texts") << withCrc(hx("01 06 03 0000 01 0a0b0c0d 0029"
                                                            "0000000000012345 04a1b2c3d4e5f6 01 00000000 00000007"
                                                            "0005 a1486f6c61 0004 00001388 4eba31 00"))
                                              << QByteArrayList{" mensaje: \xA1Hola", " numero Logico: N\xBA"
                                                                                      "1"};
    }

    void dumpKeepsTheBackEndsBytes()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArrayList, lines);
        ProtocoloVeltor p(1);
        QVERIFY(p.setBuffer(frame));
        QByteArrayList dumped;
        // Compares raw bytes, since decoding to QString would replace those that are not valid
        // UTF-8. The first 18 bytes of a line are cut off.
        for (const QByteArray& line : pts::dumpBytes(p).split('\n'))
            dumped.append(line.mid(18));
        // Checks only that the lines are present, not their order. On failure the expected line is
        // shown in hex, as it may not be printable.
        for (const QByteArray& line : lines)
            QVERIFY2(dumped.contains(line), line.toHex(' ').constData());
    }

    void dumpOfResults()
    {
        ProtocoloVeltor balance(1);
        QVERIFY(balance.setBuffer(balanceResult()));
        QStringList lines = pts::dumpLines(balance);
        // Skips the 8 header lines of a response. Trans Id is dumped in decimal: 0x12345 = 74565.
        QStringList tail = lines.mid(8);
        for (QString& line : tail)
            line = line.mid(18);
        QCOMPARE(tail, (QStringList{" Trans Id: 74565", " Uid: 04 a1 b2 c3 d4 e5 f6 ", " Codigo operacion: 1",
                                    " Codigo resultado: 0", " Codigo Usuario: 7", " Len Mensaje: 5", " Len datos: 4",
                                    " mensaje: Hola!", " Saldo: 5000", " numero Logico: 0123456789"}));

        ProtocoloVeltor topUp(1);
        QVERIFY(topUp.setBuffer(topUpResult()));
        lines = pts::dumpLines(topUp);
        // 8 header lines and the 7 lines from Trans Id to Len datos, which the balance case has
        // already checked, make 15.
        tail = lines.mid(15);
        for (QString& line : tail)
            line = line.mid(18);
        QCOMPARE(tail,
                 (QStringList{" mensaje: ", " Saldo actual: 10000", " Saldo anterior: 5000", " Saldo cargado: 5000",
                              " Saldo pendiente: 1000", " Numero Logico: 0123456789", " Numero Ticket: T-000042"}));

        ProtocoloVeltor fresh(0);
        lines = pts::dumpLines(fresh);
        // 7 header lines and the notice that no command is set, which carries no 18-character
        // start.
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.last(), QString("Comando no seteado"));

        ProtocoloVeltor inicio(0);
        QVERIFY(inicio.setBuffer(inicioOperation9()));
        lines = pts::dumpLines(inicio);
        tail = lines.mid(7);
        for (QString& line : tail)
            line = line.mid(18);
        // The dump shows operation 9 without complaint, although getInicio would refuse it.
        QCOMPARE(tail, (QStringList{" Id de usuario: 0", " Codigo de operacion: 9", " Uid: 04 a1 b2 c3 d4 e5 f6 ",
                                    " Encripted data: 01 02 03 04 05 06 07 08 "}));
    }
};

// Builds a main() with a QCoreApplication, so the test needs no display. The moc include after it
// is required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestProtocoloVeltor)
#include "tst_protocoloveltor.moc"
