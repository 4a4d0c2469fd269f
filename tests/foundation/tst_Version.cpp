#include "Version.h"

#include <QTest>

using PartText = QString (*)();
Q_DECLARE_METATYPE(PartText)

class TestVersion : public QObject
{
    Q_OBJECT

private slots:
    void packedAndTexts();
    void singlePartTexts_data();
    void singlePartTexts();
    void ordering_data();
    void ordering();
};

void TestVersion::packedAndTexts()
{
    QCOMPARE(getAppVersion(), 17171968u);
    QCOMPARE(getAppVersion(), 0x01060600u);
    QCOMPARE(getAppVersionString(), QString("1.6.6"));
    QCOMPARE(getAppVersionFullString(), QString("1.6.6.0"));
    const quint32 v = getAppVersion();
    // One byte per part, highest first: 0x01060600 unpacks to 1, 6, 6, 0.
    const QString fromBytes =
        QString("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
    QCOMPARE(fromBytes, getAppVersionFullString());
    QVERIFY(getAppVersionFullString().startsWith(getAppVersionString() + "."));
    QCOMPARE(intToString(-42), QString("-42"));
    QCOMPARE(stringToUInt("4294967295"), 4294967295u);
    // Trailing garbage rejects the whole text, giving 0 rather than 12.
    QCOMPARE(stringToUInt("12x"), 0u);
}

void TestVersion::singlePartTexts_data()
{
    QTest::addColumn<PartText>("text");
    QTest::addColumn<int>("byte"); // of the packed version, 0 the most significant
    QTest::addColumn<QString>("expected");
    QTest::newRow("first") << PartText(getAppVersionMajorString) << 0 << QString("1");
    QTest::newRow("second") << PartText(getAppVersionMinorString) << 1 << QString("6");
    QTest::newRow("third") << PartText(getAppVersionPatchString) << 2 << QString("6");
    QTest::newRow("fourth") << PartText(getAppVersionBuildString) << 3 << QString("0");
}

void TestVersion::singlePartTexts()
{
    QFETCH(PartText, text);
    QFETCH(int, byte);
    QFETCH(QString, expected);
    QCOMPARE(text(), expected);
    QCOMPARE(text(), QString::number((getAppVersion() >> (24 - 8 * byte)) & 0xFF));
    QCOMPARE(text(), getAppVersionFullString().split('.').at(byte));
}

void TestVersion::ordering_data()
{
    QTest::addColumn<quint32>("installer");
    QTest::addColumn<int>("order");
    QTest::newRow("1.6.6.1 newer") << 0x01060601u << 1;
    QTest::newRow("1.6.6.0 same") << 0x01060600u << 0;
    // Full low bytes must not outweigh a smaller second part: 0x0105FFFF < 0x01060600.
    QTest::newRow("1.5.255.255 older") << 0x0105FFFFu << -1;
    QTest::newRow("2.0.0.0 newer") << 0x02000000u << 1;
}

void TestVersion::ordering()
{
    QFETCH(quint32, installer);
    QFETCH(int, order);
    const quint32 running = getAppVersion();
    // Unsigned operands keep this order valid even for first parts above 127.
    QCOMPARE(installer > running ? 1 : (installer == running ? 0 : -1), order);
}

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_Version.moc"
