/*
 * Checks the update log: file names, banner, day change, levels and the database messages that end
 * up in it. Configuration and log are reached as one object per process, so each scenario runs in
 * a child process on a home folder made for it. main() sends a child to childMain(), which sets a
 * fixed clock, plays the scenario and reports values with childPut(). The test then compares those
 * values and the files left in the home folder.
 */
#include "CUpdaterConfig.h"
#include "CUpdaterLog.h"
#include "ChildRun.h"
#include "Config.h"
#include "ExpectedBanner.h"
#include "LDateTime.h"
#include "Log.h"
#include "Sqlite.h"

#include <QDir>
#include <QDirIterator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace
{

// The time the fake clock gives, in seconds. Scenarios move it by hand, so stamps and file names
// are known exactly.
qint32 fakeNow = 0;
qint32 fakeClock()
{
    return fakeNow;
}

constexpr qint32 morning = 1797511267;        // 2026-12-17 09:41:07 at UTC-3
constexpr qint32 beforeMidnight = 1797562799; // 2026-12-17 23:59:59 at UTC-3

void dropMarksTable()
{
    {
        // The inner block ends the database object before removeDatabase(), which would otherwise
        // warn that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "drop");
        db.setDatabaseName(Config::instance()->getMarksDbPath());
        db.open();
        QSqlQuery(db).exec("drop table marks");
        db.close();
    }
    QSqlDatabase::removeDatabase("drop");
}

// Plays one scenario and returns the exit code: 2 when the configuration or the log cannot be had,
// otherwise 0.
int childMain(const QString& scenario, const QStringList&)
{
    fakeNow = scenario == "daychange" ? beforeMidnight : morning;
    // Set before the log and the configuration are first touched, so the first file name and stamp
    // already come from the fake clock.
    LDateTime::setClock(fakeClock);
    if (scenario == "preconfig") {
        // Takes the log without asking for the configuration, which the other scenarios create
        // first.
        CUpdaterLog* log = CUpdaterLog::instance();
        childPut("enabled0", log->isEnabled(0));
        childPut("written", log->write("UPDATER APP: too early"));
        dropMarksTable();
        quint32 version = 4;
        quint32 length = 0;
        Sqlite().getMark(1, 2, 3, &version, nullptr, &length);
        return 0;
    }
    CUpdaterConfig* config = CUpdaterConfig::instance();
    CUpdaterLog* log = CUpdaterLog::instance();
    if (!config || !log)
        return 2;
    if (scenario == "first") {
        childPut("written", log->write("SERVER_COM: Data leida de web service"));
    } else if (scenario == "daychange") {
        log->write("A");
        // 23:59:59 plus 4 seconds is 00:00:03 of the next day. B still goes to the old file, with
        // the new date in its stamp; the file is closed after it, and C opens the next one.
        fakeNow += 4;
        log->write("B");
        log->write("C");
    } else if (scenario == "samesecond") {
        log->write("A");
        // The clock stands still, so the new file gets the same name as the old one and writing
        // goes on at its end.
        childPut("reopened", log->openNewFile());
        log->write("B");
    } else if (scenario == "nofolder") {
        childPut("written", log->write("first"));
        fakeNow += 1;
        childPut("again", log->write("second"));
    } else if (scenario == "levels") {
        childPut("refused", !log->setLevel(-1));
        childPut("level", QString::number(log->level()));
        childPut("enabled255", log->isEnabled(255));
        childPut("enabled6", log->isEnabled(6));
        childPut("setZero", log->setLevel(0));
        // At level 0, log() drops the message of level 5 and keeps the one of level 0. write()
        // takes no level and is not filtered.
        log->log("level five", 5);
        log->log("level zero", 0);
        childPut("direct", log->write("direct five"));
    } else if (scenario == "marks") {
        // With the table gone the queries below cannot succeed, and the messages about them are
        // what the test looks for in the update log.
        dropMarksTable();
        quint32 version = 4;
        quint32 length = 0;
        Sqlite().getMark(1, 2, 3, &version, nullptr, &length);
        Sqlite().deleteMark(1, 2, 3, 4);
        Sqlite().deleteMarks(2, 3, 4);
    }
    return 0;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The banner as it must read for a home folder, behind the given time stamp.
QByteArray expectedBanner(const QString& home, const QString& stamp)
{
    const QStringList lines = expectedBannerLines(home);
    QByteArray out;
    for (const QString& l : lines)
        out += (stamp + l + "\n").toUtf8();
    return out;
}

struct Home
{
    QTemporaryDir dir;
    QString path;
    QString updaterLogs;
    // False leaves the home empty, for the test of a missing log folder. The directory is removed
    // together with the object.
    explicit Home(bool withFolders = true)
    {
        path = dir.path();
        updaterLogs = path + "/KIRO/logs/Updater";
        if (withFolders)
            QDir().mkpath(updaterLogs);
    }
};

} // namespace

class TestCUpdaterLog : public QObject
{
    Q_OBJECT

private slots:
    void beforeTheConfigurationNothingIsWritten();
    void firstWriteOpensDatedFileWithBanner();
    void dayChangeClosesTheFile();
    void reopenInTheSameSecondContinues();
    void missingFolderWritesNothing();
    void levelRules();
    void marksMessagesComeHere();
};

void TestCUpdaterLog::beforeTheConfigurationNothingIsWritten()
{
    Home home;
    const ChildResult r = runChild(home.path, "preconfig");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.values.value("enabled0"), QString("0"));
    QCOMPARE(r.values.value("written"), QString("0"));
    QCOMPARE(filesIn(home.updaterLogs), QStringList());
}

void TestCUpdaterLog::firstWriteOpensDatedFileWithBanner()
{
    Home home;
    const ChildResult r = runChild(home.path, "first");
    QCOMPARE(r.values.value("written"), QString("1"));
    QCOMPARE(filesIn(home.updaterLogs), QStringList{"LogUpdater20261217_094107.txt"});
    QCOMPARE(readWholeFile(home.updaterLogs + "/LogUpdater20261217_094107.txt"),
             expectedBanner(home.path, "17-12-26 09:41:07") +
                 "17-12-26 09:41:07 SERVER_COM: Data leida de web service\n");
}

void TestCUpdaterLog::dayChangeClosesTheFile()
{
    Home home;
    QCOMPARE(runChild(home.path, "daychange").exitCode, 0);
    QCOMPARE(filesIn(home.updaterLogs),
             (QStringList{"LogUpdater20261217_235959.txt", "LogUpdater20261218_000003.txt"}));
    QCOMPARE(readWholeFile(home.updaterLogs + "/LogUpdater20261217_235959.txt"),
             expectedBanner(home.path, "17-12-26 23:59:59") + "17-12-26 23:59:59 A\n18-12-26 00:00:03 B\n");
    QCOMPARE(readWholeFile(home.updaterLogs + "/LogUpdater20261218_000003.txt"),
             expectedBanner(home.path, "18-12-26 00:00:03") + "18-12-26 00:00:03 C\n");
}

void TestCUpdaterLog::reopenInTheSameSecondContinues()
{
    Home home;
    const ChildResult r = runChild(home.path, "samesecond");
    QCOMPARE(r.values.value("reopened"), QString("1"));
    QCOMPARE(filesIn(home.updaterLogs), QStringList{"LogUpdater20261217_094107.txt"});
    const QByteArray banner = expectedBanner(home.path, "17-12-26 09:41:07");
    // The one file holds the banner twice, as opening writes it again even when the name already
    // exists.
    QCOMPARE(readWholeFile(home.updaterLogs + "/LogUpdater20261217_094107.txt"),
             banner + "17-12-26 09:41:07 A\n" + banner + "17-12-26 09:41:07 B\n");
}

void TestCUpdaterLog::missingFolderWritesNothing()
{
    Home home(false);
    // The parent folder is made, so what is missing is just the last step, Updater.
    QVERIFY(QDir().mkpath(home.path + "/KIRO/logs"));
    const ChildResult r = runChild(home.path, "nofolder");
    QCOMPARE(r.values.value("written"), QString("0"));
    QCOMPARE(r.values.value("again"), QString("0"));
    QVERIFY(!QFileInfo::exists(home.updaterLogs));
    // Searches the whole home, so a log file put in some other folder would be found as well.
    QDirIterator it(home.path, {"LogUpdater*"}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(!it.hasNext());
}

void TestCUpdaterLog::levelRules()
{
    Home home;
    const ChildResult r = runChild(home.path, "levels");
    QCOMPARE(r.values.value("refused"), QString("1"));
    QCOMPARE(r.values.value("level"), QString("6"));
    QCOMPARE(r.values.value("enabled255"), QString("0"));
    QCOMPARE(r.values.value("enabled6"), QString("1"));
    QCOMPARE(r.values.value("direct"), QString("1"));
    const QStringList files = filesIn(home.updaterLogs);
    QCOMPARE(files.size(), 1);
    const QByteArray content = readWholeFile(home.updaterLogs + "/" + files.first());
    QVERIFY(!content.contains("level five"));
    QVERIFY(content.contains(" level zero\n"));
    QVERIFY(content.contains(" direct five\n"));
}

void TestCUpdaterLog::marksMessagesComeHere()
{
    Home home;
    QCOMPARE(runChild(home.path, "marks").exitCode, 0);
    const QStringList files = filesIn(home.updaterLogs);
    QCOMPARE(files.size(), 1);
    const QByteArray content = readWholeFile(home.updaterLogs + "/" + files.first());
    // The database's error text follows the query directly, without a blank, and the line carries
    // the update log's own stamp.
    QVERIFY(content.contains("17-12-26 09:41:07 Sqlite: Preparando query( select version,data from marks where "
                             "markId=1 and tipoDisp=2 and tipoUpd=3 and version=4 )no such table: marks"));
    QVERIFY(content.contains(
        " Sqlite: Preparando query( delete from  marks where markId=1 and tipoDisp=2 and tipoUpd=3 and version=4 )"));
    QVERIFY(content.contains(
        " Sqlite: Preparando query( delete from  marks where version=4 and tipoDisp=2 and tipoUpd=3 )"));
    // Nothing of it in the application log.
    QDirIterator it(home.path + "/KIRO/logs", {"Tandelo_*"}, QDir::Files);
    while (it.hasNext())
        QVERIFY(!readWholeFile(it.next()).contains("from marks"));

    // Before the update library's configuration exists, the same messages are dropped.
    Home early;
    QCOMPARE(runChild(early.path, "preconfig").exitCode, 0);
    QCOMPARE(filesIn(early.updaterLogs), QStringList());
}

int main(int argc, char** argv)
{
    // This notation counts hours west of Greenwich, so KIR3 is UTC-3 without daylight saving. It
    // must be set before anything converts a time: the file names and stamps the tests expect rest
    // on it.
    qputenv("TZ", "KIR3");
    tzset();
    // A child must leave before qExec(), which reads the arguments itself and would take the
    // scenario's name for that of a test function.
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return childMain(QString::fromLocal8Bit(argv[2]), {});
    }
    QCoreApplication app(argc, argv);
    TestCUpdaterLog tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_CUpdaterLog.moc"
