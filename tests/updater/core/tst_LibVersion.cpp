/*
 * Holds fixed what users of the library see of its version, as a four-byte record and as a packed
 * number, and the values a configuration has before anything is set.
 */
#include "updater/core/LibVersion.h"
#include "updater/core/UpdaterCoreConfig.h"

#include <QTest>

#include <cstring>

class TestLibVersion : public QObject
{
    Q_OBJECT

private slots:
    void recordBytes();
    void packedNumber();
    void coreConfigDefaults();
};

void TestLibVersion::recordBytes()
{
    const LibVersion v = GetLibVersion();
    QCOMPARE(int(v.Major), 3);
    QCOMPARE(int(v.Minor), 1);
    QCOMPARE(int(v.Patch), 2);
    unsigned char bytes[4];
    std::memcpy(bytes, &v, 4);
    // The raw bytes are compared because the record's layout matters as well as its values: major,
    // minor, patch, then a zero byte.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes), 4), QByteArray::fromHex("03010200"));
}

void TestLibVersion::packedNumber()
{
    std::uint32_t stored = 0;
    // Unlike the record, the number keeps the patch in its lowest byte. It is returned as well as
    // stored, so a null pointer is accepted.
    QCOMPARE(GetLibVersionNumber(&stored), 0x03010002u);
    QCOMPARE(stored, 0x03010002u);
    QCOMPARE(GetLibVersionNumber(nullptr), 0x03010002u);
}

void TestLibVersion::coreConfigDefaults()
{
    const UpdaterCoreConfig c;
    QCOMPARE(int(c.IdSistema), 1);
    QCOMPARE(int(c.IdJurisdiccion), 1);
    QCOMPARE(int(c.IdEmpresa), 1);
    QCOMPARE(int(c.TipoTerminal), 1);
    QCOMPARE(c.IdTerminal, 0u);
    QCOMPARE(c.CicloUpdate_Tout, 60u);
    QCOMPARE(c.CicloUpload_Tout, 0u);
    QCOMPARE(int(c.Cmd_Reint), 5);
    QCOMPARE(c.Cmd_Tout, 5000u);
    QCOMPARE(int(c.FragMaxSize), 1024);
    QCOMPARE(c.NroSecFrameIni, 0u);
    QVERIFY(c.DirDownload.empty() && c.DirUpdates.empty() && c.DirResults.empty());
}

QTEST_GUILESS_MAIN(TestLibVersion)
#include "tst_LibVersion.moc"
