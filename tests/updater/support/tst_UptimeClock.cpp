// The update library's uptime clock does not follow the local clock: a clock set back (by hand, or a
// change of summer time) leaves it running on. The local clock is set back for a child process of this
// test only, through the faketime preload, which leaves the system's monotonic clock alone.

#include "CUpdaterConfig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>
#include <string>

namespace
{
const char* const kProbeVariable = "KIRO_UPTIME_PROBE";

// The child: for each line read, one line with the uptime clock's milliseconds and the local clock's
// milliseconds since 1970.
int runProbe(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const CUpdaterConfig* config = CUpdaterConfig::instance();
    if (!config) {
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << config->uptimeMs() << ' ' << QDateTime::currentMSecsSinceEpoch() << std::endl;
    }
    return 0;
}

QString faketimeLibrary()
{
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/faketime/libfaketime.so.1"}) {
        if (QFile::exists(path)) {
            return path;
        }
    }
    return QString();
}
} // namespace

class TestUptimeClock : public QObject
{
    Q_OBJECT

private slots:
    void localClockSetBack_data();
    void localClockSetBack();
};

void TestUptimeClock::localClockSetBack_data()
{
    QTest::addColumn<QByteArray>("offset");
    QTest::newRow("an hour back, as at the end of summer time") << QByteArray("-3600");
    QTest::newRow("ten minutes back") << QByteArray("-600");
    QTest::newRow("23 hours ahead") << QByteArray("+82800");
}

void TestUptimeClock::localClockSetBack()
{
    QFETCH(QByteArray, offset);
    const QString library = faketimeLibrary();
    QVERIFY2(!library.isEmpty(), "the faketime preload is missing (scripts/setup installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString offsetFile = dir.filePath("offset");
    auto setOffset = [&](const QByteArray& value) {
        QFile file(offsetFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(value + "\n");
    };
    setOffset("+0");

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kProbeVariable, "1");
    env.insert("LD_PRELOAD", library);
    env.insert("FAKETIME_TIMESTAMP_FILE", offsetFile);
    env.insert("FAKETIME_NO_CACHE", "1");
    env.insert("DONT_FAKE_MONOTONIC", "1");
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(probe.waitForStarted());
    auto ask = [&](qint64& uptime, qint64& wall) {
        probe.write("?\n");
        QVERIFY(probe.waitForReadyRead(10000));
        while (!probe.canReadLine()) {
            QVERIFY(probe.waitForReadyRead(10000));
        }
        const QList<QByteArray> parts = probe.readLine().trimmed().split(' ');
        QCOMPARE(parts.size(), 2);
        uptime = parts[0].toLongLong();
        wall = parts[1].toLongLong();
    };

    qint64 uptimeBefore = 0, wallBefore = 0, uptimeAfter = 0, wallAfter = 0;
    ask(uptimeBefore, wallBefore);
    setOffset(offset);
    ask(uptimeAfter, wallAfter);
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished(10000));

    // The local clock moved by the offset (the preload works) ...
    const qint64 moved = wallAfter - wallBefore;
    QVERIFY2(qAbs(moved - offset.toLongLong() * 1000) < 5000, qPrintable(QString::number(moved)));
    // ... and the uptime clock ran on by the little real time between the two questions.
    const qint64 ran = uptimeAfter - uptimeBefore;
    QVERIFY2(ran >= 0 && ran < 5000, qPrintable(QString::number(ran)));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kProbeVariable)) {
        return runProbe(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestUptimeClock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_UptimeClock.moc"
