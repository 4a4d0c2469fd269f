/*
 * Checks the CRC functions against known values and against each other. For CRC-32 the tests also
 * fix how it is used: the result of one call is the start value of the next, so data may be split
 * anywhere, and calls on several threads at once must agree.
 */
#include "Crc32.h"

#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

class TestCrc32 : public QObject
{
    Q_OBJECT

private slots:
    void crc32_data();
    void crc32();
    void continuesAcrossPieces();
    void emptyReturnsStart();
    void sameOnEveryThread();
    void crc16Variants();
};

static const QByteArray digits("123456789");

void TestCrc32::crc32_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("check value") << digits << 0u << 0xCBF43926u;
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0u << 0xD202EF8Du;
    QTest::newRow("quick brown fox") << QByteArray("The quick brown fox jumps over the lazy dog") << 0u << 0x414FA339u;
    QTest::newRow("32 x 0xFF") << QByteArray(32, '\xff') << 0u << 0xFF6CAB0Bu;
}

void TestCrc32::crc32()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, start);
    QFETCH(quint32, expected);
    QCOMPARE(CalculateCrc32(reinterpret_cast<const quint8*>(data.constData()), start, quint16(data.size())), expected);
}

void TestCrc32::continuesAcrossPieces()
{
    const auto* p = reinterpret_cast<const quint8*>(digits.constData());
    for (quint32 start : {0u, 0x4B49524Fu, 0xFFFFFFFFu}) {
        const quint32 whole = CalculateCrc32(p, start, 9);
        // Splits at 0 and 9 make one of the pieces empty, which must pass the running value
        // through unchanged.
        for (quint16 split = 0; split <= 9; ++split) {
            const quint32 first = CalculateCrc32(p, start, split);
            QCOMPARE(CalculateCrc32(p + split, first, quint16(9 - split)), whole);
        }
    }
    // Longer than one call can take: pieces of at most 65535 bytes chain to the same value.
    QByteArray big(200000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 131) & 0xFF);
    const auto* b = reinterpret_cast<const quint8*>(big.constData());
    quint32 inPieces = 0;
    // The length parameter has 16 bits, so 200000 bytes take three pieces of 65535 and a last one
    // of 3395. The second loop makes 200 pieces of 1000 for comparison.
    for (int off = 0; off < big.size(); off += 65535)
        inPieces = CalculateCrc32(b + off, inPieces, quint16(qMin(65535, big.size() - off)));
    quint32 inSmall = 0;
    for (int off = 0; off < big.size(); off += 1000)
        inSmall = CalculateCrc32(b + off, inSmall, quint16(qMin(1000, big.size() - off)));
    QCOMPARE(inPieces, inSmall);
}

void TestCrc32::emptyReturnsStart()
{
    // With length 0 the pointer must not be read, so null is allowed.
    QCOMPARE(CalculateCrc32(nullptr, 0x12345678u, 0), 0x12345678u);
    QCOMPARE(CalculateCrc32(nullptr, 0u, 0), 0u);
}

void TestCrc32::sameOnEveryThread()
{
    QVector<QFuture<quint32>> futures;
    // Eight tasks run the same sum 1000 times, to expose any state shared between calls.
    for (int i = 0; i < 8; ++i)
        futures.append(QtConcurrent::run([] {
            quint32 r = 0;
            for (int k = 0; k < 1000; ++k)
                r = CalculateCrc32(reinterpret_cast<const quint8*>(digits.constData()), 0, 9);
            return r;
        }));
    for (auto& f : futures)
        QCOMPARE(f.result(), 0xCBF43926u);
}

// CalculateCrc16 returns the complement of the CCITT-FALSE value, ~0x29B1 = 0xD64E, and
// CalculateCrc16From gives the same when started at 0xFFFF. The casts are needed because ~ works
// on int and would set the upper bits.
void TestCrc32::crc16Variants()
{
    const auto* p = reinterpret_cast<const quint8*>(digits.constData());
    // Published check values of "123456789": CCITT-FALSE 0x29B1, AUG-CCITT 0xE5CC, XMODEM 0x31C3.
    QCOMPARE(CalculateCrc16(p, 9), quint16(~0x29B1));
    QCOMPARE(CalculateCrc16Xmodem1D0F(p, 9), quint16(0xE5CC));
    QCOMPARE(CalculateCrc16From(p, 0xFFFF, 9), quint16(~0x29B1));
    QCOMPARE(CalculateCrc16Long(p, 0, 9), quint16(0x31C3));
    QCOMPARE(CalculateCrc16Bitwise(p, 9), quint16(0x31C3));
}

QTEST_GUILESS_MAIN(TestCrc32)
#include "tst_Crc32.moc"
