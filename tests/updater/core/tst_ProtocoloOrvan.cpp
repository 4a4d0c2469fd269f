// The update protocol's frame: golden bytes checked with zlib's CRC, the strict order of the parse
// checks, the frame-complete test, the header comparison and the length limit. A small codec with a
// fixed payload stands in for the command payloads.

#include "support/FrameCrc.h"
#include "updater/core/ByteOrder.h"
#include "updater/core/ProtocoloOrvan.h"

#include <QTest>

#include <cstring>

using KiroTest::hexBytes;
using KiroTest::sealFrame;
using LibUpdater::ProtocoloOrvan;

namespace
{

// Builds its payload from given bytes and records what the parser hands it.
class FixedPayload : public ProtocoloOrvan
{
public:
    using ProtocoloOrvan::ProtocoloOrvan;

    // What the next build will carry. clearDatos() leaves it alone, so a cleared object still
    // builds with this payload.
    QByteArray payload;
    bool refuseBuild = false;
    bool refuseDecode = false;
    int decoded = -1; // the length the decoder was given, -1 when not called
    QByteArray decodedBytes;
    // Counts the clearings, so that a test can tell an untouched object from one that was cleared
    // and filled again.
    int cleared = 0;

    void clearDatos() override
    {
        ++cleared;
        decoded = -1;
        decodedBytes.clear();
    }
    bool Datos2Buffer(std::vector<std::uint8_t>& out, std::uint16_t& length) override
    {
        if (refuseBuild)
            return false;
        out.assign(payload.begin(), payload.end());
        // The length is 16 bits wide, so the payload must not exceed 65,535 bytes. The longest one
        // used here is 65,518.
        length = std::uint16_t(out.size());
        return true;
    }
    bool Buffer2Datos(const std::uint8_t* bytes, std::uint16_t length) override
    {
        // The input is recorded before a refusal is returned. When decoded reads -1 after a
        // refused decode, clearDatos() must therefore have run after this call.
        decoded = length;
        decodedBytes = QByteArray(reinterpret_cast<const char*>(bytes), length);
        return !refuseDecode;
    }
};

// The defaults are the values of a cleared object, so comparing with HeaderValues() checks a
// clear.
struct HeaderValues
{
    std::uint8_t sistema = 0;
    std::uint16_t jurisdiccion = 0, empresa = 0;
    std::uint32_t command = 0;
    std::uint8_t tipo = 0;
    std::uint32_t terminal = 0;
    std::uint16_t code = 0, len = 0;

    bool operator==(const HeaderValues& o) const
    {
        return sistema == o.sistema && jurisdiccion == o.jurisdiccion && empresa == o.empresa && command == o.command &&
               tipo == o.tipo && terminal == o.terminal && code == o.code && len == o.len;
    }
};

HeaderValues valuesOf(const ProtocoloOrvan& p)
{
    HeaderValues v;
    p.getHeader(v.sistema, v.jurisdiccion, v.empresa, v.command, v.tipo, v.terminal);
    // For a request object this call returns false and sets the code to 0, so the result can be
    // ignored and the comparison still holds.
    p.getCodigoRespuesta(v.code);
    v.len = p.getLenPayload();
    return v;
}

// The tests call it as ::parse because the test class has a slot of the same name that would hide
// it.
bool parse(ProtocoloOrvan& p, const QByteArray& frame)
{
    return p.Buffer2Object(reinterpret_cast<const std::uint8_t*>(frame.constData()), std::uint16_t(frame.size()));
}

bool complete(const QByteArray& bytes, bool response)
{
    return ProtocoloOrvan::isFrameComplete(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                           std::uint16_t(bytes.size()), response);
}

// The high-bit header of the golden frames: every field has its top bit set, so a sign extension or a
// swapped byte shows.
const char* const GoldenRequestHeader = "A1 08 B2C3 D4E5 F6 87 98A9BACB";
// The same six header values as the request, with the result code 7 placed between command and
// terminal type. Both parse() and headerComparison() depend on the two strings agreeing.
const char* const GoldenResponseHeader = "A1 08 B2C3 D4E5 F6 0007 87 98A9BACB";

// A response of exactly 16 bytes with a valid CRC whose length field (bytes 14 and 15, inside the CRC)
// reads 0xFFFC: a parse that only asked for 16 bytes would hand the decoder 65,532 bytes.
QByteArray sixteenBytesWithHugeLength()
{
    QByteArray head = hexBytes("A1 08 B2C3 D4E5 F6 0000 87 000000");
    // Bytes 14 and 15 belong to the CRC here and cannot simply be written. Three header bytes are
    // varied until the CRC happens to give the wanted pair, about one try in 65,536.
    for (std::uint32_t t = 0; t < (1u << 24); ++t) {
        head[9] = char(t >> 16);
        head[10] = char(t >> 8);
        head[11] = char(t);
        const QByteArray frame = sealFrame(head);
        if (std::uint8_t(frame[14]) == 0xFF && std::uint8_t(frame[15]) == 0xFC)
            return frame;
    }
    // Empty when the search finds nothing; parse() checks for that first, so a failed search
    // cannot pass as a refused frame.
    return QByteArray();
}

// The readers and writers of one byte order.
struct ByteOrder
{
    void (*write16)(std::uint8_t*, std::uint16_t);
    std::uint16_t (*read16)(const std::uint8_t*);
    void (*write32)(std::uint8_t*, std::uint32_t);
    std::uint32_t (*read32)(const std::uint8_t*);
    // The value comes as two 32-bit halves, low half first in the parameters for both byte orders;
    // only the bytes in memory differ.
    void (*write64)(std::uint8_t*, std::uint32_t low, std::uint32_t high);
    void (*read64)(const std::uint8_t*, std::uint32_t& low, std::uint32_t& high);
};

} // namespace

// Lets the set of function pointers be a column of byteOrder_data(). It has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(ByteOrder)

class TestProtocoloOrvan : public QObject
{
    Q_OBJECT

private slots:
    void goldenRequest();
    void buildRefusals();
    void parse_data();
    void parse();
    void frameComplete_data();
    void frameComplete();
    void headerComparison();
    void clearKeepsDirection();
    void byteOrder_data();
    void byteOrder();
};

void TestProtocoloOrvan::goldenRequest()
{
    FixedPayload p(ProtocoloOrvan::DIRECTION_REQUEST);
    p.setHeader(0xA1, 0xB2C3, 0xD4E5, 0xF6, 0x87, 0x98A9BACB);
    p.payload = hexBytes("DEADBEEF");
    const std::uint8_t* frame = nullptr;
    std::uint16_t length = 0;
    QVERIFY(p.Object2Buffer(frame, length));
    // 14 bytes of header, 4 of payload and 4 of CRC.
    QCOMPARE(length, std::uint16_t(22));

    const QByteArray bytes(reinterpret_cast<const char*>(frame), length);
    QCOMPARE(bytes, sealFrame(hexBytes(GoldenRequestHeader) + hexBytes("0004 DEADBEEF")));
    // The CRC is worked out over the first 18 bytes and its bytes laid out by hand, lowest first,
    // unlike the big-endian header fields. This pins the order without relying on sealFrame().
    const std::uint32_t crc = KiroTest::frameCrc(bytes.left(18));
    const char crcBytes[] = {char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
    QCOMPARE(bytes.right(4), QByteArray(crcBytes, 4));
    QCOMPARE(p.getLenPayload(), std::uint16_t(4));

    // A request object has no result code.
    std::uint16_t code = 99;
    // The getter reports failure and still writes its output: 99 becomes 0.
    QVERIFY(!p.getCodigoRespuesta(code));
    QCOMPARE(code, std::uint16_t(0));
    QVERIFY(!p.setCodigoRespuesta(1));
}

void TestProtocoloOrvan::buildRefusals()
{
    // Any pointer that is not null will do, and it is never read. Together with the length of 7 it
    // shows that a refused build resets both outputs.
    const std::uint8_t* frame = reinterpret_cast<const std::uint8_t*>(this);
    std::uint16_t length = 7;

    // Only a request object builds frames; this one has a payload and is refused for its
    // direction.
    FixedPayload response(ProtocoloOrvan::DIRECTION_RESPONSE);
    response.payload = "x";
    QVERIFY(!response.Object2Buffer(frame, length));
    QVERIFY(!frame);
    QCOMPARE(length, std::uint16_t(0));

    FixedPayload p(ProtocoloOrvan::DIRECTION_REQUEST);
    p.setHeader(1, 1, 1, 1, 1, 1);
    p.refuseBuild = true;
    length = 7;
    QVERIFY(!p.Object2Buffer(frame, length));
    QVERIFY(!frame);
    QCOMPARE(length, std::uint16_t(0));

    // The frame length is 16 bits: 65,517 payload bytes make the longest frame, one more is refused.
    p.refuseBuild = false;
    p.payload = QByteArray(65517, 'p');
    QVERIFY(p.Object2Buffer(frame, length));
    QCOMPARE(length, std::uint16_t(65535));
    // The CRC covers all but the last four bytes, also at the greatest length: 65,535 - 4 =
    // 65,531.
    QCOMPARE(KiroTest::frameCrc(QByteArray(reinterpret_cast<const char*>(frame), 65531)), readU32LE(frame + 65531));
    // 65,518 still fits the 16-bit payload length, so the codec accepts it. The refusal has to
    // come from the sum with header and CRC, 65,536, which would wrap to 0.
    p.payload.append('p');
    QVERIFY(!p.Object2Buffer(frame, length));
    QVERIFY(!frame);
    QCOMPARE(length, std::uint16_t(0));
}

void TestProtocoloOrvan::parse_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("refuseDecode");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("headerTaken");
    QTest::addColumn<int>("decoded"); // what the decoder was given, -1 not called

    const QByteArray good = sealFrame(hexBytes(GoldenResponseHeader) + hexBytes("0004 DEADBEEF"));
    QByteArray badCrc = good;
    // The frame is 16 + 4 + 4 = 24 bytes, so byte 23 is the last of the CRC.
    badCrc[23] = char(badCrc[23] ^ 0x01);
    QByteArray version2 = hexBytes(GoldenResponseHeader) + hexBytes("0004 DEADBEEF");
    // Sealed again in its row below, so the CRC is right and only the version can be the reason
    // for the refusal.
    version2[1] = 2;

    QTest::newRow("good") << good << false << true << true << 4;
    QTest::newRow("bad CRC") << badCrc << false << false << false << 0;
    QTest::newRow("version 2") << sealFrame(version2) << false << false << false << 0;
    // Cut to count - 4 bytes and sealed, the frame has exactly count bytes and a correct CRC. All
    // five sizes are below 20, the size of a response with an empty payload.
    for (int count = 15; count <= 19; ++count)
        QTest::newRow(qPrintable(QString("count %1 with a valid CRC").arg(count)))
            << sealFrame(good.left(count - 4)) << false << false << false << 0;
    QTest::newRow("16 bytes announcing 0xFFFC") << sixteenBytesWithHugeLength() << false << false << false << 0;
    QTest::newRow("20 bytes, empty payload")
        << sealFrame(hexBytes(GoldenResponseHeader) + hexBytes("0000")) << false << true << true << 0;
    // The decoder receives the bytes that are really there, 32 - 20 = 12, while getLenPayload()
    // goes on reporting the 8 announced in the header.
    QTest::newRow("32 bytes announcing 8: the decoder gets all 12")
        << sealFrame(hexBytes(GoldenResponseHeader) + hexBytes("0008 000102030405060708090A0B")) << false << true
        << true << 12;
    // The decoder runs and records 4, and the -1 comes from the clearing that follows its refusal.
    // The header values stay in the object, so a caller must go by the return value.
    QTest::newRow("decoder refuses: header kept, payload forgotten") << good << true << false << true << -1;
}

void TestProtocoloOrvan::parse()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, refuseDecode);
    QFETCH(bool, accepted);
    QFETCH(bool, headerTaken);
    QFETCH(int, decoded);
    QVERIFY(!frame.isEmpty());

    FixedPayload p(ProtocoloOrvan::DIRECTION_RESPONSE);
    // Fills the object with a frame whose values all differ from the golden ones, so that a
    // refused frame can be seen to leave everything in place.
    QVERIFY(::parse(p, sealFrame(hexBytes("11 08 0102 0304 05 0000 06 07080900 0002 abcd"))));
    const HeaderValues before = valuesOf(p);
    const int clearedBefore = p.cleared;

    p.refuseDecode = refuseDecode;
    QCOMPARE(::parse(p, frame), accepted);
    if (!headerTaken) {
        // Nothing of the refused frame reached the object, not even a clearing.
        QVERIFY(valuesOf(p) == before);
        QCOMPARE(p.cleared, clearedBefore);
        QCOMPARE(p.decodedBytes, QByteArray::fromHex("abcd"));
        return;
    }
    QCOMPARE(p.decoded, decoded);
    const HeaderValues v = valuesOf(p);
    QCOMPARE(v.sistema, std::uint8_t(0xA1));
    QCOMPARE(v.jurisdiccion, std::uint16_t(0xB2C3));
    QCOMPARE(v.empresa, std::uint16_t(0xD4E5));
    QCOMPARE(v.command, 0xF6u);
    QCOMPARE(v.code, std::uint16_t(7));
    QCOMPARE(v.tipo, std::uint8_t(0x87));
    QCOMPARE(v.terminal, 0x98A9BACBu);
    QCOMPARE(v.len, std::uint16_t(readU16BE(reinterpret_cast<const std::uint8_t*>(frame.constData()) + 14)));
    if (accepted)
        QCOMPARE(p.decodedBytes, frame.mid(16, frame.size() - 20));
}

void TestProtocoloOrvan::frameComplete_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("response");
    QTest::addColumn<bool>("expected");

    const QByteArray zeros(32, '\0');
    QByteArray len8 = zeros;
    len8[15] = 8;
    // The full frame would be 16 + 65,532 + 4 = 65,552 bytes. In 16 bits that wraps to 16, exactly
    // the number of bytes present, and would pass as complete.
    QByteArray huge = zeros.left(16);
    huge[14] = char(0xFF);
    huge[15] = char(0xFC);
    QByteArray requestLen8 = zeros;
    requestLen8[13] = 8;
    // Here the sum is 14 + 65,535 + 4 = 65,553, which would wrap to 17 and be met by the 18 bytes
    // given.
    QByteArray requestHuge = zeros.left(18);
    requestHuge[12] = char(0xFF);
    requestHuge[13] = char(0xFF);

    QTest::newRow("15 bytes of anything") << QByteArray(15, char(0xFF)) << true << false;
    QTest::newRow("19 bytes, length 0") << zeros.left(19) << true << false;
    QTest::newRow("20 bytes, length 0") << zeros.left(20) << true << true;
    QTest::newRow("16 bytes announcing 0xFFFC: no 16-bit wrap") << huge << true << false;
    QTest::newRow("27 bytes, length 8") << len8.left(27) << true << false;
    QTest::newRow("28 bytes, length 8") << len8.left(28) << true << true;
    // More bytes than the frame needs still count as complete: 16 + 8 + 4 = 28, and 32 are there.
    QTest::newRow("32 bytes, length 8") << len8 << true << true;
    QTest::newRow("request form, 13 bytes") << QByteArray(13, '\0') << false << false;
    QTest::newRow("request form, 17 bytes, length 0") << zeros.left(17) << false << false;
    QTest::newRow("request form, 18 bytes, length 0") << zeros.left(18) << false << true;
    QTest::newRow("request form, 26 bytes, length 8") << requestLen8.left(26) << false << true;
    QTest::newRow("request form, length 0xFFFF") << requestHuge << false << false;
}

void TestProtocoloOrvan::frameComplete()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, response);
    QFETCH(bool, expected);
    QCOMPARE(complete(bytes, response), expected);
}

void TestProtocoloOrvan::headerComparison()
{
    FixedPayload request(ProtocoloOrvan::DIRECTION_REQUEST);
    request.setHeader(0xA1, 0xB2C3, 0xD4E5, 0xF6, 0x87, 0x98A9BACB);
    FixedPayload response(ProtocoloOrvan::DIRECTION_RESPONSE);
    QVERIFY(::parse(response, sealFrame(hexBytes(GoldenResponseHeader) + hexBytes("0004 DEADBEEF"))));
    // The response carries code 7 and the request has none, and still they match: the result code
    // and the payload take no part in the comparison.
    QVERIFY(response.sameHeader(request));
    QVERIFY(!response.differentHeader(request));

    // Each of the six values on its own makes the headers differ.
    const char* const variants[] = {
        "A2 08 B2C3 D4E5 F6 0000 87 98A9BACB", "A1 08 B2C4 D4E5 F6 0000 87 98A9BACB",
        "A1 08 B2C3 D4E6 F6 0000 87 98A9BACB", "A1 08 B2C3 D4E5 F7 0000 87 98A9BACB",
        "A1 08 B2C3 D4E5 F6 0000 88 98A9BACB", "A1 08 B2C3 D4E5 F6 0000 87 98A9BACC",
    };
    for (const char* v : variants) {
        FixedPayload other(ProtocoloOrvan::DIRECTION_RESPONSE);
        QVERIFY(::parse(other, sealFrame(hexBytes(v) + hexBytes("0000"))));
        QVERIFY2(!other.sameHeader(request), v);
        // Both functions are checked on each variant, since each must give the opposite of the
        // other. The variant's text is printed on failure.
        QVERIFY2(other.differentHeader(request), v);
    }
}

void TestProtocoloOrvan::clearKeepsDirection()
{
    FixedPayload response(ProtocoloOrvan::DIRECTION_RESPONSE);
    QVERIFY(::parse(response, sealFrame(hexBytes(GoldenResponseHeader) + hexBytes("0004 DEADBEEF"))));
    response.clear();
    QVERIFY(valuesOf(response) == HeaderValues());
    QCOMPARE(response.decoded, -1);
    // The direction survives the clearing; an object that had lost it would refuse this response.
    QVERIFY(::parse(response, sealFrame(hexBytes(GoldenResponseHeader) + hexBytes("0000"))));

    // A request object stays a request: it builds after clear and never parses.
    FixedPayload request(ProtocoloOrvan::DIRECTION_REQUEST);
    request.setHeader(1, 2, 3, 4, 5, 6);
    request.payload = "ab";
    const std::uint8_t* frame = nullptr;
    std::uint16_t length = 0;
    QVERIFY(request.Object2Buffer(frame, length));
    request.clear();
    QVERIFY(valuesOf(request) == HeaderValues());
    QVERIFY(request.Object2Buffer(frame, length));
    // All header values are 0 after the clearing, but byte 1 is still 08: the version is written
    // by the build and is not part of the cleared state.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(frame), length),
             sealFrame(hexBytes("00 08 0000 0000 00 00 00000000 0002") + "ab"));
    QVERIFY(!::parse(request, sealFrame(hexBytes(GoldenResponseHeader) + hexBytes("0000"))));
}

void TestProtocoloOrvan::byteOrder_data()
{
    QTest::addColumn<ByteOrder>("order");
    QTest::addColumn<QByteArray>("u16"); // 0x0102
    QTest::addColumn<QByteArray>("u32"); // 0x8182FEFF
    QTest::addColumn<QByteArray>("u64"); // high 0x81020304, low 0x05060708

    // Big-endian puts the high half first, 81020304 and then 05060708; little-endian reverses all
    // eight bytes.
    QTest::newRow("big-endian") << ByteOrder{writeU16BE, readU16BE, writeU32BE, readU32BE, writeU64BE, readU64BE}
                                << hexBytes("0102") << hexBytes("8182FEFF") << hexBytes("8102030405060708");
    QTest::newRow("little-endian") << ByteOrder{writeU16LE, readU16LE, writeU32LE, readU32LE, writeU64LE, readU64LE}
                                   << hexBytes("0201") << hexBytes("FFFE8281") << hexBytes("0807060504030281");
}

void TestProtocoloOrvan::byteOrder()
{
    QFETCH(ByteOrder, order);
    QFETCH(QByteArray, u16);
    QFETCH(QByteArray, u32);
    QFETCH(QByteArray, u64);

    std::uint8_t b[8];
    std::uint32_t low = 0, high = 0;
    order.write16(b, 0x0102);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(b), 2), u16);
    QCOMPARE(order.read16(b), std::uint16_t(0x0102));
    order.write32(b, 0x8182FEFF);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(b), 4), u32);
    QCOMPARE(order.read32(b), 0x8182FEFFu);
    order.write64(b, 0x05060708, 0x81020304);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(b), 8), u64);
    // The halves must come back in the right variables: swapped ones would show, since low and
    // high have no byte in common.
    order.read64(b, low, high);
    QCOMPARE(low, 0x05060708u);
    QCOMPARE(high, 0x81020304u);

    // No alignment demand: an odd address reads the same.
    std::uint8_t odd[5] = {};
    std::memcpy(odd + 1, u32.constData(), 4);
    QCOMPARE(order.read32(odd + 1), 0x8182FEFFu);
}

QTEST_GUILESS_MAIN(TestProtocoloOrvan)
#include "tst_ProtocoloOrvan.moc"
