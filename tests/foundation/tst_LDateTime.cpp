/*
 * Checks how LDateTime formats times, compares them with the clock, does arithmetic and behaves on
 * several threads. Tests that need a known present set fixedNow and install fixedClock, and
 * cleanup runs after each of them so that the clock does not carry over. The functions ending in
 * _data supply rows that the test of the same name reads with QFETCH. main sets the time zone
 * before any test runs, because the expected texts are local times.
 */
#include "LDateTime.h"

#include <QTest>
#include <QThread>

#include <cstdlib>
#include <ctime>

namespace
{

// 2026-03-05 07:04:09 at UTC-3 (the zone set in main) is 10:04:09 UTC.
constexpr qint32 sample = 1772705049;

// The time fixedClock reports. A test can change it while the clock stays installed, as outOfSync
// does between its checks.
qint32 fixedNow = 0;
qint32 fixedClock()
{
    return fixedNow;
}
// Returns the value that unusableClock expects to count as no time at all, not as one second
// before the epoch.
qint32 brokenClock()
{
    return -1;
}

} // namespace

class TestLDateTime : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also when a check failed and
    // the test returned early.
    void cleanup() { LDateTime::setClock(nullptr); }
    void format_data();
    void format();
    void outOfSync_data();
    void outOfSync();
    void unusableClock();
    void valueOperations();
    void formatOnManyThreads();
};

void TestLDateTime::format_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    QTest::newRow("log stamp") << sample << "dd-MM-yy hh:mm:ss"
                               << "05-03-26 07:04:09";
    QTest::newRow("file date") << sample << "yyyyMMdd"
                               << "20260305";
    QTest::newRow("file time") << sample << "hhmmss"
                               << "070409";
    QTest::newRow("server time, two blanks") << sample << "dd/MM/YYYY  hh:mm:ss"
                                             << "05/03/2026  07:04:09";
    QTest::newRow("history stamp") << sample << "dd/MM/yy hh:mm"
                                   << "05/03/26 07:04";
    QTest::newRow("single letters") << sample << "d M h m s"
                                    << "5 3 7 4 9";
    QTest::newRow("capital H single") << sample << "H:m"
                                      << "7:4";
    // Only the longer form is replaced when both are present; the yy that follows stays in the
    // text as it is.
    QTest::newRow("yyyy wins over yy") << sample << "yyyy yy"
                                       << "2026 yy";
    QTest::newRow("hh wins over HH") << sample << "hh HH"
                                     << "07 HH";
    QTest::newRow("HH alone") << sample << "HH"
                              << "07";
    QTest::newRow("two-digit year form YY") << sample << "YY"
                                            << "26";
    QTest::newRow("no tokens") << sample << "abc-/ :!"
                               << "abc-/ :!";
    // 1798761600 is 2027-01-01 00:00:00 UTC. Adding 18:59:58 and taking off the three hours of the
    // zone gives 15:59:58, so hh counts to 24.
    QTest::newRow("afternoon, two-digit fields") << qint32(1798761600 + 18 * 3600 + 59 * 60 + 58) << "dd-MM-yy hh:mm:ss"
                                                 << "01-01-27 15:59:58";
    QTest::newRow("epoch in local time") << qint32(0) << "yyyy-MM-dd hh:mm:ss"
                                         << "1969-12-31 21:00:00";
}

void TestLDateTime::format()
{
    QFETCH(qint32, value);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QCOMPARE(LDateTime(value).format(pattern), expected);
}

void TestLDateTime::outOfSync_data()
{
    QTest::addColumn<qint32>("offset");
    QTest::addColumn<bool>("expected");
    QTest::newRow("same") << 0 << false;
    QTest::newRow("30 before") << -30 << false;
    QTest::newRow("30 after") << 30 << false;
    QTest::newRow("31 before") << -31 << true;
    QTest::newRow("31 after") << 31 << true;
}

void TestLDateTime::outOfSync()
{
    QFETCH(qint32, offset);
    QFETCH(bool, expected);
    fixedNow = sample;
    LDateTime::setClock(fixedClock);
    QCOMPARE(LDateTime(sample + offset).isOutOfSync(30), expected);
    // Bounds near the ends of the range do not overflow.
    fixedNow = 0x7FFFFFF0;
    // offset / 2 is at most 15, and 0x7FFFFFF0 + 15 is 0x7FFFFFFF, the largest qint32, so the sum
    // in the test does not overflow either.
    QCOMPARE(LDateTime(0x7FFFFFF0 + offset / 2).isOutOfSync(0xFFFFFFFFu), false);
    fixedNow = 5;
    // The distance is 2147483653 seconds, too large for a qint32. A difference that wrapped round
    // would come out negative and could pass as within 10.
    QCOMPARE(LDateTime(qint32(0x80000000)).isOutOfSync(10), true);
}

void TestLDateTime::unusableClock()
{
    LDateTime::setClock(brokenClock);
    // With -1 taken as a time, 0 would be one second away and well within this bound; true shows
    // that the clock's answer was refused.
    QVERIFY(LDateTime(0).isOutOfSync(0xFFFFFFFFu));
}

void TestLDateTime::valueOperations()
{
    fixedNow = sample;
    LDateTime::setClock(fixedClock);
    QCOMPARE(LDateTime::now().seconds(), sample);
    QCOMPARE(LDateTime().seconds(), sample);
    LDateTime a(100);
    const LDateTime b = a.addSeconds(50);
    QCOMPARE(b.seconds(), 150);
    QCOMPARE(a.seconds(), 100);
    QVERIFY(a < b && b > a && a <= a && a >= a && a != b && !(a == b));
    QCOMPARE(b - a, 50);
    QCOMPARE(a.setSeconds(7).seconds(), 7);
    QCOMPARE(LDateTime(sample).hour(), 7);
}

void TestLDateTime::formatOnManyThreads()
{
    QVector<QThread*> threads;
    QAtomicInt wrong;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. Failures are only counted
        // here, since a QCOMPARE would merely leave the lambda.
        threads.append(QThread::create([&wrong, t] {
            for (int i = 0; i < 2000; ++i) {
                const qint32 v = sample + t * 86400;
                // Each thread formats its own day, 05 to 08 March, so a result mixed up between
                // threads shows. The fixed 0 in front works while 5 + t has one digit.
                const QString expected = QString("0%1-03-26 07:04:09").arg(5 + t);
                if (LDateTime(v).format("dd-MM-yy hh:mm:ss") != expected)
                    wrong.ref();
            }
        }));
        threads.last()->start();
    }
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    QCOMPARE(wrong.loadRelaxed(), 0);
}

int main(int argc, char** argv)
{
    // A fixed zone west of UTC, without daylight saving time, so local and UTC fields differ.
    qputenv("TZ", "KIR3");
    // Makes the C library read the TZ just set. In POSIX notation the 3 means hours to be added to
    // reach UTC, so local time is UTC minus 3.
    tzset();
    QCoreApplication app(argc, argv);
    TestLDateTime tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_LDateTime.moc"
