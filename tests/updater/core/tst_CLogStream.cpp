// The update library's log line builder and its number texts.

#include "updater/core/CLogStream.h"

#include <QTest>

#include <cstdint>
#include <functional>
#include <limits>

using Append = std::function<void(CLogStream&)>;
// QFETCH moves values through QVariant, which needs the type registered with QMetaType. Without
// this line the std::function column declared with addColumn would not compile.
Q_DECLARE_METATYPE(Append)

class TestCLogStream : public QObject
{
    Q_OBJECT

private slots:
    void textAndNumbers();
    void numberFormats_data();
    void numberFormats();
    void numberTexts_data();
    void numberTexts();
};

void TestCLogStream::textAndNumbers()
{
    CLogStream s;
    // A stream that has received nothing must already give a terminated, empty text.
    QCOMPARE(QByteArray(s.c_str()), QByteArray());
    // std::uint8_t is normally a character type, so a standard ostream would write the single byte
    // 0xFF here. The builder has to write the digits 255.
    s << "UPDATERCORE: IdSistema: " << std::uint8_t(255);
    QCOMPARE(QByteArray(s.c_str()), QByteArray("UPDATERCORE: IdSistema: 255"));
    s << ". Len: " << std::uint32_t(4096) << ""
      << ", fin";
    QCOMPARE(QByteArray(s.c_str()), QByteArray("UPDATERCORE: IdSistema: 255. Len: 4096, fin"));

    // The buffer grows past any first guess and stays terminated.
    CLogStream big;
    const QByteArray chunk(1000, 'x');
    // Each round adds 1000 characters and one digit, since i stays below 10, which makes 10010 in
    // total. qstrlen stops at the first NUL, so a terminator left behind between two appends would
    // shorten the count.
    for (int i = 0; i < 10; ++i)
        big << chunk.constData() << i;
    QCOMPARE(int(qstrlen(big.c_str())), 10 * 1001);
}

// Each row carries a lambda and not a plain value, because the digits depend on the argument's
// static type: the same -10 gives F6, FFF6 or FFFFFFF6.
void TestCLogStream::numberFormats_data()
{
    QTest::addColumn<Append>("append");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("signed 32 decimal") << Append([](CLogStream& s) { s << std::int32_t(-10); }) << QByteArray("-10");
    // The 2 is a selector for hexadecimal and not a radix. As 32-bit two's complement, -10 is 2^32
    // - 10, which is FFFFFFF6.
    QTest::newRow("signed 32 hexadecimal")
        << Append([](CLogStream& s) { s.setBase(2) << std::int32_t(-10); }) << QByteArray("FFFFFFF6");
    QTest::newRow("signed 8 hexadecimal")
        << Append([](CLogStream& s) { s.setBase(2) << std::int8_t(-10); }) << QByteArray("F6");
    QTest::newRow("signed 16 hexadecimal")
        << Append([](CLogStream& s) { s.setBase(2) << std::int16_t(-10); }) << QByteArray("FFF6");
    QTest::newRow("unsigned 16") << Append([](CLogStream& s) { s << std::uint16_t(65535); }) << QByteArray("65535");
    QTest::newRow("base other than 2 is decimal")
        << Append([](CLogStream& s) { s.setBase(16) << 255u; }) << QByteArray("255");
    QTest::newRow("width 4 fill 0") << Append([](CLogStream& s) { s.setWidth(4).setFill('0') << 7u; })
                                    << QByteArray("0007");
    // A number too long for its field is replaced by as many asterisks as the field is wide, so a
    // cut number can't be mistaken for a real one.
    QTest::newRow("width 4, five digits")
        << Append([](CLogStream& s) { s.setWidth(4).setFill('0') << 12345u; }) << QByteArray("****");
    // The sign counts towards the width: "-7" takes two places and two blanks go in front.
    QTest::newRow("width 4, blank fill, negative")
        << Append([](CLogStream& s) { s.setWidth(4) << -7; }) << QByteArray("  -7");
    QTest::newRow("width 0 takes what it needs")
        << Append([](CLogStream& s) { s.setWidth(0) << 123456u; }) << QByteArray("123456");
    // The width stays in force after the first number, unlike std::setw, and the one-character
    // text between the numbers is not padded to 3.
    QTest::newRow("width applies to every number, not to text")
        << Append([](CLogStream& s) { s.setWidth(3).setFill('0') << 1u << "-" << 2u; }) << QByteArray("001-002");
    QTest::newRow("width above 31 counts as 31")
        << Append([](CLogStream& s) { s.setWidth(40).setFill('0') << 7u; }) << QByteArray(30, '0') + "7";
    // The magnitude 2^63 does not fit a signed 64-bit integer, so code that simply negates the
    // value before taking digits would overflow.
    QTest::newRow("int64 minimum") << Append([](CLogStream& s) { s << std::numeric_limits<long long>::min(); })
                                   << QByteArray("-9223372036854775808");
    QTest::newRow("int64 minimum hexadecimal")
        << Append([](CLogStream& s) { s.setBase(2) << std::numeric_limits<long long>::min(); })
        << QByteArray("8000000000000000");
    QTest::newRow("uint64 maximum") << Append([](CLogStream& s) {
        s << std::numeric_limits<unsigned long long>::max();
    }) << QByteArray("18446744073709551615");
    QTest::newRow("uint64 maximum in a width of 31")
        << Append([](CLogStream& s) { s.setWidth(31) << std::numeric_limits<unsigned long long>::max(); })
        << QByteArray(11, ' ') + "18446744073709551615";
}

void TestCLogStream::numberFormats()
{
    QFETCH(Append, append);
    QFETCH(QByteArray, expected);
    CLogStream s;
    append(s);
    QCOMPARE(QByteArray(s.c_str()), expected);
}

void TestCLogStream::numberTexts_data()
{
    // One signed value column serves all three functions. The test casts it to unsigned for 0 and
    // 1, which is how qint64(-1) becomes sixteen F digits.
    QTest::addColumn<int>("function"); // 0 UInt64ToHex, 1 UInt64ToDec, 2 Int64ToDec
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("expected"); // the whole buffer afterwards

    const QByteArray z1(1, '\0');
    // The unused part of the buffer must be zero: two digits are followed by six NULs. When the
    // text fills the buffer exactly, no terminator is written, so callers have to go by the size.
    QTest::newRow("hex 0x1A into 8") << 0 << qint64(0x1A) << 8 << QByteArray("1A") + QByteArray(6, '\0');
    QTest::newRow("hex zero") << 0 << qint64(0) << 2 << QByteArray("0") + z1;
    QTest::newRow("hex of all ones fills 16") << 0 << qint64(-1) << 16 << QByteArray("FFFFFFFFFFFFFFFF");
    // Digits are kept from the left, so 123456 in three bytes becomes 123 and the low digits are
    // lost.
    QTest::newRow("dec keeps the most significant digits") << 1 << qint64(123456) << 3 << QByteArray("123");
    QTest::newRow("dec exact size, no NUL") << 1 << qint64(4096) << 4 << QByteArray("4096");
    QTest::newRow("signed -5 into 2, no NUL") << 2 << qint64(-5) << 2 << QByteArray("-5");
    QTest::newRow("signed -5 into 1 keeps the sign") << 2 << qint64(-5) << 1 << QByteArray("-");
    QTest::newRow("signed zero") << 2 << qint64(0) << 3 << QByteArray("0") + QByteArray(2, '\0');
    QTest::newRow("signed int64 minimum")
        << 2 << std::numeric_limits<qint64>::min() << 21 << QByteArray("-9223372036854775808") + z1;
    QTest::newRow("size 0 writes nothing") << 2 << qint64(-5) << 0 << QByteArray();
}

void TestCLogStream::numberTexts()
{
    QFETCH(int, function);
    QFETCH(qint64, value);
    QFETCH(int, size);
    QFETCH(QByteArray, expected);

    // Canary bytes around the buffer show what was written and what was not.
    QByteArray area(size + 2, '\x55');
    // The buffer starts one byte in, leaving area[0] and area[size + 1] as the canaries. With size
    // 0 these two are the only bytes, and both must survive.
    char* buffer = area.data() + 1;
    switch (function) {
    case 0:
        UInt64ToHex(std::uint64_t(value), buffer, std::uint32_t(size));
        break;
    case 1:
        UInt64ToDec(std::uint64_t(value), buffer, std::uint32_t(size));
        break;
    default:
        Int64ToDec(value, buffer, std::uint32_t(size));
        break;
    }
    // QByteArray compares by length, so NULs inside the buffer are checked like other bytes.
    QCOMPARE(area.mid(1, size), expected);
    QCOMPARE(area.front(), '\x55');
    QCOMPARE(area.back(), '\x55');
}

QTEST_GUILESS_MAIN(TestCLogStream)
#include "tst_CLogStream.moc"
