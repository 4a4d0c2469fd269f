// Wire form of the three frame headers.

#include "ProtocolTestSupport.h"
#include "protocol/Header.h"

#include <QtTest>

#include <cstring>

using pts::hx;

// The slots write a filled header with toBuffer, compare the raw bytes with a hex string, then
// feed the same bytes to fromBuffer. Writing and reading are thus checked against fixed bytes and
// not just against each other.
class TestHeader : public QObject
{
    Q_OBJECT

private slots:
    void lengths()
    {
        // The base part is idSistema, versionProtocol and commando. A request adds 1 + 4 + 2 bytes
        // to reach 10, and a response puts 2 more for codigoRespuesta to reach 12; crc and payload
        // are not counted.
        QCOMPARE(Header::getLen(), 3u);
        QCOMPARE(HeaderRequerimiento::getLen(), 10u);
        QCOMPARE(HeaderRespuesta::getLen(), 12u);
    }

    void requestHeaderWireForm()
    {
        HeaderRequerimiento h;
        h.idSistema = 1;
        h.versionProtocol = 6;
        h.commando = 7;
        h.tipoTerminal = 1;
        h.idTerminal = 0x01020304;
        h.longitud = 0x0506;
        quint8 out[10];
        // The filler makes a byte that toBuffer skips show up as ee in the comparison.
        std::memset(out, 0xEE, sizeof out);
        HeaderRequerimiento::toBuffer(out, h, sizeof out);
        // Multi-byte fields go out high byte first: 0x01020304 becomes 01 02 03 04 and 0x0506
        // becomes 05 06.
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 10), hx("01 06 07 01 01 02 03 04 05 06"));

        HeaderRequerimiento back;
        HeaderRequerimiento::fromBuffer(back, out, sizeof out);
        QCOMPARE(back.idSistema, quint8(1));
        QCOMPARE(back.versionProtocol, quint8(6));
        QCOMPARE(back.commando, quint8(7));
        QCOMPARE(back.tipoTerminal, quint8(1));
        QCOMPARE(back.idTerminal, 0x01020304u);
        QCOMPARE(back.longitud, quint16(0x0506));
        // The checksum is not among the ten header bytes, so reading a header leaves it at 0.
        QCOMPARE(back.crc, 0u);
    }

    void responseHeaderWireForm()
    {
        HeaderRespuesta h;
        h.idSistema = 1;
        h.versionProtocol = 2;
        h.commando = 4;
        // The code sits between commando and tipoTerminal, which moves the later fields two bytes
        // further than in a request.
        h.codigoRespuesta = 0x9301;
        h.tipoTerminal = 9;
        h.idTerminal = 0xA1B2C3D4;
        h.longitud = 0x0102;
        quint8 out[12];
        HeaderRespuesta::toBuffer(out, h, sizeof out);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 12), hx("01 02 04 93 01 09 a1 b2 c3 d4 01 02"));

        HeaderRespuesta back;
        HeaderRespuesta::fromBuffer(back, out, sizeof out);
        QCOMPARE(back.codigoRespuesta, quint16(0x9301));
        QCOMPARE(back.tipoTerminal, quint8(9));
        QCOMPARE(back.idTerminal, 0xA1B2C3D4u);
        QCOMPARE(back.longitud, quint16(0x0102));
    }

    // Length decides in steps: under 3 bytes nothing is transferred, from 3 up to one short of the
    // full header just the base part, and at full length the whole header.
    void shortBuffersReadOrWriteOnlyWhatTheyCover()
    {
        const QByteArray full = hx("01 02 04 93 01 09 a1 b2 c3 d4 01 02");
        const quint8* bytes = reinterpret_cast<const quint8*>(full.constData());

        HeaderRespuesta two;
        HeaderRespuesta::fromBuffer(two, bytes, 2);
        QCOMPARE(two.idSistema, quint8(0));
        QCOMPARE(two.versionProtocol, quint8(0));
        QCOMPARE(two.commando, quint8(0));
        QCOMPARE(two.codigoRespuesta, quint16(0));

        HeaderRespuesta eleven;
        // Eleven bytes do contain the response code at offsets 3 and 4, yet it stays 0: the part
        // after the base is read whole or not at all.
        HeaderRespuesta::fromBuffer(eleven, bytes, 11);
        QCOMPARE(eleven.idSistema, quint8(1));
        QCOMPARE(eleven.versionProtocol, quint8(2));
        QCOMPARE(eleven.commando, quint8(4));
        QCOMPARE(eleven.codigoRespuesta, quint16(0));
        QCOMPARE(eleven.idTerminal, 0u);
        QCOMPARE(eleven.longitud, quint16(0));

        HeaderRequerimiento h;
        h.idSistema = 1;
        h.versionProtocol = 6;
        h.commando = 7;
        h.tipoTerminal = 1;
        h.idTerminal = 0x01020304;
        h.longitud = 6;
        quint8 out[10];
        std::memset(out, 0xEE, sizeof out);
        // The limit is the length argument, 9, and not the size of the array, so the bytes after
        // the third keep their filler.
        HeaderRequerimiento::toBuffer(out, h, 9);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 10), hx("01 06 07 ee ee ee ee ee ee ee"));
        std::memset(out, 0xEE, sizeof out);
        HeaderRequerimiento::toBuffer(out, h, 2);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(out), 10), hx("ee ee ee ee ee ee ee ee ee ee"));
    }

    void copiesCarryThePayloadCopy()
    {
        HeaderRespuesta h;
        h.commando = 2;
        h.longitud = 3;
        h.crc = 0x11223344;
        h.payload = hx("aa bb cc");
        const HeaderRespuesta copy(h);
        QCOMPARE(copy.payload, hx("aa bb cc"));
        QCOMPARE(copy.crc, 0x11223344u);
        QCOMPARE(copy.longitud, quint16(3));

        HeaderRequerimiento empty;
        const HeaderRequerimiento copyOfEmpty(empty);
        QVERIFY(copyOfEmpty.payload.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHeader)
#include "tst_header.moc"
