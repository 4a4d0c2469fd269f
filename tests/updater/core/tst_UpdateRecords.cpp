// The records and names the update library shares with the application: mark layouts as stored,
// update file names and the signature length.

#include "support/FrameCrc.h"
#include "updater/core/UpdateFiles.h"
#include "updater/core/UpdateMarks.h"

#include <QTest>

#include <cstring>

using KiroTest::hexBytes;

namespace
{

// Copies the record's memory as it is, padding included, so the callers clear a record with memset
// before filling it when it has gaps between fields.
template <typename T>
QByteArray bytesOf(const T& record)
{
    return QByteArray(reinterpret_cast<const char*>(&record), int(sizeof record));
}

} // namespace

class TestUpdateRecords : public QObject
{
    Q_OBJECT

private slots:
    void markLayouts();
    void names();
};

void TestUpdateRecords::markLayouts()
{
    MarkDwld2 d;
    std::memset(&d, 0, sizeof d);
    d.Formato = 0x0102;
    d.LenFile = 0x03040506;
    d.Firma[0] = 0xA0;
    d.Firma[31] = 0xAF;
    // Formato 0x0102 is stored low byte first as 02 01, two padding bytes align LenFile to offset
    // 4, and Firma fills the 32 bytes from offset 8.
    QCOMPARE(bytesOf(d), hexBytes("0201 0000 06050403 A0") + QByteArray(30, '\0') + hexBytes("AF"));

    MarkVerify2 v{0x20000007};
    QCOMPARE(bytesOf(v), hexBytes("07000020"));

    MarkApply3 a;
    std::memset(&a, 0, sizeof a);
    a.Code = 37;
    a.Formato = 0x0B0C;
    a.LenFile = 0x11223344;
    a.Firma[0] = 0xF1;
    std::strcpy(a.FileName, "01_0002_01060700");
    const QByteArray raw = bytesOf(a);
    // FileName starts at 4 + 2 + 2 + 4 + 32 = 44, which leaves 2092 - 44 = 2048 bytes to the end
    // of the record.
    QCOMPARE(raw.size(), 2092);
    QCOMPARE(raw.left(13), hexBytes("25000000 0C0B 0000 44332211 F1"));
    QCOMPARE(raw.mid(13, 31), QByteArray(31, '\0'));
    // 17 bytes are the 16 characters of the name and its terminator.
    QCOMPARE(raw.mid(44, 17), QByteArray("01_0002_01060700", 17));
    QCOMPARE(raw.mid(61), QByteArray(2092 - 61, '\0'));
}

void TestUpdateRecords::names()
{
    QCOMPARE(QByteArray(UpdateFileName(3, 1, 0x00010203).c_str()), QByteArray("03_0001_00010203"));
    QCOMPARE(QByteArray(UpdateFileName(0xAB, 0xCDEF, 0xFEDCBA98).c_str()), QByteArray("AB_CDEF_FEDCBA98"));
    // The legacy form writes type 1 with two digits, 01, where the current one writes 0001.
    QCOMPARE(QByteArray(LegacyUpdateFileName(3, 1, 0x00010203).c_str()), QByteArray("03_01_00010203"));
    QCOMPARE(GetLenFirma(), 4u);
}

QTEST_GUILESS_MAIN(TestUpdateRecords)
#include "tst_UpdateRecords.moc"
