/*
 * Checks the Sqlite layer over its three databases: the top-up history, the user configuration and
 * the update marks. Before each test and data row, init replaces all three files with new ones,
 * and the tests then use Sqlite objects while SqlProbe looks at the same files, or spoils them, by
 * its own SQL. Messages are checked in two places: the application log, read from the size it had
 * before the step under test, and updaterLog, which receives what goes wrong with marks.db. The
 * last test uses the layer from several threads at once.
 */
#include "ChildRun.h"
#include "Config.h"
#include "LDateTime.h"
#include "Log.h"
#include "SqlProbe.h"
#include "Sqlite.h"
#include "UpdaterLogSink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTest>
#include <QThread>

namespace
{

// SQLite keeps the text of a CREATE TABLE statement in its schema table, so the comparisons with
// these constants also cover quotes and blanks. failedHistoryWriteChangesNothing runs this one as
// a statement too.
const QString operationsSchema = QStringLiteral(
    "CREATE TABLE \"operations\" (\"tipoConsulta\" INTEGER NOT NULL,\"uid\" BLOB NOT NULL,\"fecha\" TEXT NOT NULL,"
    "\"saldoAnterior\" INTEGER,\"saldoActual\" INTEGER NOT NULL,\"saldoCargado\" INTEGER,\"cardLogicNumber\" TEXT,"
    "\"NumeroTicketKiro\" TEXT)");
const QString userConfigurationSchema =
    QStringLiteral("CREATE TABLE \"userConfiguration\" (\"useProxy\" INTEGER ,\"ProxyIp\" TEXT,\"ProxyPort\" INTEGER,"
                   "\"ProxyUser\" TEXT,\"ProxyPass\" BLOB,\"PriorizedWs\" INTEGER)");
const QString marksSchema = QStringLiteral("CREATE TABLE \"marks\" (\"markId\" INTEGER ,\"tipoDisp\" TEXT,\"tipoUpd\" "
                                           "INTEGER,\"version\" TEXT,\"data\" BLOB)");

// Seven bytes, of which the history stores the first four; reads fill the other three with zeros.
const quint8 cardUid[7] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07};

Config* config()
{
    return Config::instance();
}

QString logPath()
{
    return Log::instance()->fileName();
}

QByteArray logText()
{
    return readWholeFile(logPath());
}

// Takes the short names used in the test rows. Any name other than historial and marks gives the
// user configuration.
QString pathOf(const QString& db)
{
    if (db == "historial")
        return config()->getHistorialDbPath();
    if (db == "marks")
        return config()->getMarksDbPath();
    return config()->getUserConfigDbPath();
}

// Some tests put a folder where a database file belongs, so that opening it fails.
void removeDatabases()
{
    for (const char* db : {"historial", "marks", "userConfig"}) {
        const QString path = pathOf(db);
        // QFile::remove does not delete folders, so one left by blockWithFolder has to be removed
        // in its own way or it would spoil the tests that follow.
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

// The file has to go first, since a folder cannot be created under a name that is taken.
void blockWithFolder(const QString& db)
{
    QFile::remove(pathOf(db));
    QDir().mkpath(pathOf(db));
}

// Stands in for the update library's log: what the layer has to say about marks.db.
class UpdaterLogCapture : public UpdaterLogSink
{
public:
    bool isEnabled(quint8 level) const override
    {
        QMutexLocker lock(&mutex);
        // Only level 0 is ever admitted, so a message offered at another level is turned away.
        return level == 0 && admitting;
    }
    bool write(const QString& text) override
    {
        // Does not look at admitting: a line that arrives after reset(false) shows that nobody
        // asked isEnabled first. The lock is there because marks are also written from other
        // threads.
        QMutexLocker lock(&mutex);
        written.append(text);
        return true;
    }
    void reset(bool admit)
    {
        QMutexLocker lock(&mutex);
        admitting = admit;
        written.clear();
    }
    // Returns a copy, so the caller can look through it without holding the lock.
    QStringList lines() const
    {
        QMutexLocker lock(&mutex);
        return written;
    }

private:
    mutable QMutex mutex;
    bool admitting = true;
    QStringList written;
};

// Global, so that the address given to UpdaterLogSink::install stays valid for the whole run.
UpdaterLogCapture updaterLog;

// Taken before a step and handed to logSince afterwards, so that messages of earlier tests in the
// same log file do not count.
qint64 logSize()
{
    return QFileInfo(logPath()).size();
}

QByteArray logSince(qint64 from)
{
    return logText().mid(int(from));
}

// Zeroes the database page that starts at offset page * 4096 (SQLite's default page size).
bool zeroPage(const QString& path, int page)
{
    QFile f(path);
    // Refuses a file that ends before the page does, so that a test cannot pass by writing zeros
    // behind the data. For page 1 the file needs at least 8192 bytes.
    if (!f.open(QIODevice::ReadWrite) || f.size() < (page + 1) * 4096)
        return false;
    f.seek(page * 4096);
    return f.write(QByteArray(4096, '\0')) == 4096;
}

qint32 fixedNow = 0;
qint32 fixedClock()
{
    return fixedNow;
}

// Relies on checkIntegrity creating each database that is missing, which schemaOfNewDatabases
// checks by itself.
void freshDatabases()
{
    removeDatabases();
    Sqlite s;
    s.checkIntegrity();
}

// Gives -1 when the query fails, so a missing table is not taken for an empty one.
int rowsOf(const QString& db, const QString& table)
{
    SqlProbe p(pathOf(db));
    const QVariant v = p.value("select count(*) from " + table);
    return v.isValid() ? v.toInt() : -1;
}

// Row i gets the amount firstAmount + i as its new balance, so the amounts tell the order of
// writing. insertRecords(21, 100) writes 100 to 120. Each row uses a Sqlite object of its own, so
// every write opens the database anew.
void insertRecords(int n, quint32 firstAmount)
{
    for (int i = 0; i < n; ++i) {
        Sqlite s;
        s.insertRecarga(cardUid, 1000, firstAmount + quint32(i), 500, "CARD-000123" + QByteArray::number(i),
                        "T" + QByteArray::number(i));
    }
}

// A named class rather than QThread::create, because one and the same object is started twice.
class WriterThread : public QThread
{
protected:
    void run() override { insertRecords(5, 1); }
};

} // namespace

// init runs before each test and each data row, so no test depends on rows or damage left by
// another.
class TestSqlite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void schemaOfNewDatabases();
    void openCreatesOnlyNewFiles();
    void countStatementAndFailures();
    void failedOpens();
    void integrityRepair_data();
    void integrityRepair();
    void repairOfATableThatCannotBeDropped();
    void damagedFileKeptUnderItsTime();

    void userConfigurationSaveAndLoad();
    void userConfigurationMissingTable();
    void userConfigurationConversions();

    void historyKeepsTwentyNewest();
    void historyReadsTenNewestFirst();
    void historyDropsUnreadableRowsButUsesTheirPlace();
    void historyOfOtherKinds();
    void balanceQueryLeavesNoTrace();
    void failedHistoryWriteChangesNothing_data();
    void failedHistoryWriteChangesNothing();

    void marksStoreOnceAndDelete();
    void marksExactLengthReads();
    void marksVersionSelection();
    void marksListing();
    void marksHoldDecimalText();
    void marksDeletionFailures_data();
    void marksDeletionFailures();

    void threadsEachUseTheirOwnConnection();
};

void TestSqlite::initTestCase()
{
    // The logs folder is there so that the layer's messages can be checked.
    QDir().mkpath(QDir::homePath() + "/KIRO/logs");
    QVERIFY(Log::instance());
    QVERIFY(QFileInfo::exists(config()->getMarksDbPath()));
    // From here on, messages about marks.db arrive in updaterLog.
    UpdaterLogSink::install(&updaterLog);
}

void TestSqlite::init()
{
    freshDatabases();
    updaterLog.reset(true);
}

void TestSqlite::schemaOfNewDatabases()
{
    removeDatabases();
    Sqlite s;
    // False means that nothing had to be repaired. Creating missing files does not count as a
    // repair, though the user configuration is still reported as recreated.
    QVERIFY(!s.checkIntegrity());
    QVERIFY(s.isUserConfigRecreated());
    struct Expect
    {
        QString db, table, schema;
    };
    for (const Expect& e :
         {Expect{"historial", "operations", operationsSchema},
          Expect{"userConfig", "userConfiguration", userConfigurationSchema}, Expect{"marks", "marks", marksSchema}}) {
        SqlProbe p(pathOf(e.db));
        QCOMPARE(p.schema(e.table), e.schema);
        // The table is the only entry: the layer adds no index, view or second table.
        QCOMPARE(p.value("select count(*) from sqlite_master").toInt(), 1);
    }
}

void TestSqlite::openCreatesOnlyNewFiles()
{
    const QString path = config()->getConfigPath() + "other.db";
    QFile::remove(path);
    {
        Sqlite s;
        // KindExisting never creates a file; the other kinds create it together with their table.
        QVERIFY(!s.open(path, Sqlite::KindExisting));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(s.open(path, Sqlite::KindUserConfig));
        QVERIFY(s.isUserConfigRecreated());
        // A second open on the same object closes the first handle and opens anew; the file exists now.
        QVERIFY(s.open(path, Sqlite::KindMarks));
        QCOMPARE(s.count("marks", ""), -1);
        QCOMPARE(s.count("userConfiguration", ""), 0);
        s.close();
        // On a closed object count returns -1 instead of opening the database again.
        QCOMPARE(s.count("userConfiguration", ""), -1);
    }
    {
        SqlProbe p(path);
        QCOMPARE(p.schema("userConfiguration"), userConfigurationSchema);
        QCOMPARE(p.schema("marks"), QString());
    }
    QFile::remove(path);
    // A folder that does not exist: the open fails, and the object stays closed.
    Sqlite s;
    QVERIFY(!s.open(config()->getConfigPath() + "missing/x.db", Sqlite::KindHistorial));
    QCOMPARE(s.count("operations", ""), -1);
    QVERIFY(logText().contains("Sqlite: **** Error Abriendo base de datos " + config()->getConfigPath().toUtf8() +
                               "missing/x.db "));
}

void TestSqlite::countStatementAndFailures()
{
    Sqlite s;
    QVERIFY(s.open(config()->getHistorialDbPath(), Sqlite::KindHistorial));
    QCOMPARE(s.count("operations", ""), 0);
    // -1 tells a failed count from an empty table, which gives 0.
    QCOMPARE(s.count("nosuchtable", ""), -1);
    s.close();
    const QByteArray log = logText();
    QVERIFY(log.contains(" Sqlite: Ejecuta query: select count(*) from operations ;\n"));
    QVERIFY(log.contains(" Sqlite: **** Error Preparando query: no such table: nosuchtable"));
}

void TestSqlite::failedOpens()
{
    // A folder where the file belongs: the open fails, and QSQLITE reports it as a connection error,
    // which counts as a driver failure; the next open that works clears the flag.
    blockWithFolder("historial");
    // Only what is written from here on is checked, as the same path may occur earlier in the log.
    qint64 from = logSize();
    Sqlite s;
    QVERIFY(!s.open(pathOf("historial"), Sqlite::KindHistorial));
    QVERIFY(s.isDriverFailure());
    QCOMPARE(s.count("operations", ""), -1);
    const QByteArray line = "Sqlite: **** Error Abriendo base de datos " + pathOf("historial").toUtf8() + " ";
    QVERIFY(logSince(from).contains(line));
    QVERIFY(logSince(from).contains(" errno: 1\n"));
    QVERIFY(s.open(pathOf("userConfig"), Sqlite::KindUserConfig));
    QVERIFY(!s.isDriverFailure());
    s.close();
    // Kind 4 on a missing file gives up before any connection is tried.
    QVERIFY(!s.open(config()->getConfigPath() + "missing.db", Sqlite::KindExisting));
    QVERIFY(!s.isDriverFailure());

    // What fails about marks.db goes to the update library's log only, and only when it admits level 0.
    blockWithFolder("marks");
    from = logSize();
    QVERIFY(!s.open(pathOf("marks"), Sqlite::KindMarks));
    QVERIFY(s.isDriverFailure());
    // A failed open leaves exactly one message, not one for each step given up after it.
    QCOMPARE(updaterLog.lines().size(), 1);
    QVERIFY(updaterLog.lines().first().startsWith("Sqlite: Abriendo base de datos " + pathOf("marks") + " "));
    QVERIFY(updaterLog.lines().first().endsWith(" errno: 1"));
    updaterLog.reset(false);
    // The operation still fails and returns false; only its message is dropped when the sink does
    // not admit level 0.
    QVERIFY(!Sqlite().setMark(1, 1, 1, 1, nullptr, 0));
    QVERIFY(updaterLog.lines().isEmpty());
    // The path must not turn up in the application log either, neither when the sink admits
    // messages nor when it refuses them.
    QVERIFY(!logSince(from).contains("marks.db"));
}

void TestSqlite::integrityRepair_data()
{
    // Each row spoils one database, or none when the name is empty. result is what checkIntegrity
    // returns, true after a repair, and recreated is true only where the user configuration was
    // replaced.
    QTest::addColumn<QString>("db");
    QTest::addColumn<QStringList>("setup"); // statements on a new file; a single "garbage:" item writes bytes
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("recreated");
    QTest::addColumn<QString>("schemaAfter"); // empty: the table as set up
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<QStringList>("logged");

    const QString table = "operations";
    QTest::newRow("all healthy") << QString() << QStringList() << false << false << QString() << 0 << QStringList();
    // One missing column is enough to replace the whole table. The row in it is lost, hence 0 rows
    // afterwards.
    QTest::newRow("operations lacks NumeroTicketKiro")
        << "historial"
        << QStringList{"create table operations (tipoConsulta INTEGER, uid BLOB, fecha TEXT, saldoAnterior INTEGER,"
                       " saldoActual INTEGER, saldoCargado INTEGER, cardLogicNumber TEXT)",
                       "insert into operations values (2, x'01', 'f', 1, 2, 3, 'c')"}
        << true << false << operationsSchema << 0
        << QStringList{"Sqlite: **** Error La columna: NumeroTicketKiro no esta presente en la tabla: operations el "
                       "archivo esta corrupto"};
    // The repair tries to drop a table that was never there, so two messages follow: the missing
    // table, and the drop that cannot be prepared.
    QTest::newRow("marks.db without marks table")
        << "marks" << QStringList{"create table other (a)"} << true << false << marksSchema << 0
        << QStringList{"Sqlite: **** Error No hay ningun registro en la tabla: marks esta corrupta",
                       "Sqlite: **** Error preparando query de eliminaacion de tabla corrupta. Tabla: marks\n"};
    QTest::newRow("userConfiguration lacks PriorizedWs")
        << "userConfig"
        << QStringList{"create table userConfiguration (useProxy, ProxyIp, ProxyPort, ProxyUser, ProxyPass)",
                       "insert into userConfiguration values (1, 'h', 1, 'u', x'00')"}
        << true << true << userConfigurationSchema << 0
        << QStringList{"Sqlite: **** Error La columna: PriorizedWs no esta presente en la tabla: userConfiguration"};
    // Only the names of the columns are compared, without regard to case. Types and additional
    // columns are accepted, so the table and its row stay.
    QTest::newRow("other case, other types and extra columns pass")
        << "historial"
        << QStringList{"create table operations (TIPOCONSULTA TEXT, Uid, FECHA, saldoanterior, SALDOACTUAL,"
                       " saldoCargado REAL, CARDLOGICNUMBER, numeroticketkiro, extra TEXT)",
                       "insert into operations values (2, x'01', 'f', 1, 2, 3, 'c', 't', 'kept')"}
        << false << false << QString() << 1 << QStringList();
    // SQLite takes a file of zero bytes for an empty database. It is readable but lacks the table,
    // so it goes through the table repair and is not set aside as damaged.
    QTest::newRow("empty file") << "historial" << QStringList{"garbage:"} << true << false << operationsSchema << 0
                                << QStringList{"Sqlite: **** Error No hay ningun registro en la tabla: operations esta "
                                               "corrupta"};
    QTest::newRow("garbage historial.db")
        << "historial" << QStringList{"garbage:this is no database, only some text that is long enough to matter"}
        << true << false << operationsSchema << 0 << QStringList{"no es una base de datos legible"};
    QTest::newRow("garbage marks.db") << "marks" << QStringList{"garbage:0123456789abcdef0123456789abcdef garbage"}
                                      << true << false << marksSchema << 0
                                      << QStringList{"no es una base de datos legible"};
    // Nearly the header of a real database, which begins with "SQLite format 3" and a zero byte. A
    // file that only resembles it has to be refused too.
    QTest::newRow("garbage userConfig.db")
        << "userConfig" << QStringList{"garbage:SQLite format 2\nnot really, just text that fills a page header"}
        << true << true << userConfigurationSchema << 0 << QStringList{"no es una base de datos legible"};
}

void TestSqlite::integrityRepair()
{
    QFETCH(QString, db);
    QFETCH(QStringList, setup);
    QFETCH(bool, result);
    QFETCH(bool, recreated);
    QFETCH(QString, schemaAfter);
    QFETCH(int, rowsAfter);
    QFETCH(QStringList, logged);

    const QString tables[] = {"operations", "marks", "userConfiguration"};
    // Without a database name this gives userConfiguration, which does no harm because the table
    // is used only where db is not empty.
    const QString table = db == "historial" ? tables[0] : db == "marks" ? tables[1] : tables[2];
    QByteArray garbage;
    bool isGarbage = false;
    if (!db.isEmpty()) {
        const QString path = pathOf(db);
        QFile::remove(path);
        if (setup.size() == 1 && setup.first().startsWith("garbage:")) {
            isGarbage = true;
            // Cuts off the 8 characters of "garbage:"; the rest is the content of the file and may
            // be empty.
            garbage = setup.first().mid(8).toUtf8();
            QVERIFY(writeWholeFile(path, garbage));
        } else {
            // The probe lives only in this block, so its connection is gone before the check
            // starts to repair the file.
            SqlProbe p(path);
            for (const QString& sql : setup)
                QVERIFY2(p.exec(sql), qPrintable(sql));
        }
    }
    // Rows with an empty schemaAfter expect the table to be left as it was, so its schema is noted
    // before the check.
    const QString before = db.isEmpty() ? QString() : SqlProbe(pathOf(db)).schema(table);
    const qint64 from = logSize();

    Sqlite s;
    QCOMPARE(s.checkIntegrity(), result);
    QCOMPARE(s.isUserConfigRecreated(), recreated);

    if (!db.isEmpty()) {
        SqlProbe p(pathOf(db));
        QCOMPARE(p.schema(table), schemaAfter.isEmpty() ? before : schemaAfter);
        QCOMPARE(p.value("select count(*) from " + table).toInt(), rowsAfter);
        // An empty file counts as a readable database, so no copy is looked for in that case.
        if (isGarbage && !garbage.isEmpty()) {
            // The unreadable file is kept beside the new one.
            const QStringList aside = QDir(config()->getConfigPath())
                                          .entryList({QFileInfo(pathOf(db)).fileName() + ".damaged_*"}, QDir::Files);
            // Exactly one copy, and it is deleted below so that the next row with the same
            // database finds only its own.
            QCOMPARE(aside.size(), 1);
            QCOMPARE(readWholeFile(config()->getConfigPath() + aside.first()), garbage);
            QFile::remove(config()->getConfigPath() + aside.first());
        }
    }
    // The other databases are still examined and stay healthy.
    QCOMPARE(SqlProbe(pathOf("historial")).schema("operations").isEmpty(), false);
    QCOMPARE(SqlProbe(pathOf("marks")).schema("marks").isEmpty(), false);
    QCOMPARE(SqlProbe(pathOf("userConfig")).schema("userConfiguration").isEmpty(), false);
    for (const QString& line : logged)
        QVERIFY2(logSince(from).contains(line.toUtf8()), qPrintable(line));
    // A second check finds everything healthy.
    Sqlite again;
    // False shows that the repair lasted: a table still wrong would be repaired, and reported, at
    // every start.
    QCOMPARE(again.checkIntegrity(), false);
}

void TestSqlite::repairOfATableThatCannotBeDropped()
{
    // A table that lacks a column and whose own page is damaged: the column check reads the schema only
    // and fails, the drop then fails as it runs, and the create finds the old table still there.
    const QString path = pathOf("historial");
    // The database made by init has the right columns, so it makes way for one without
    // NumeroTicketKiro.
    QFile::remove(path);
    {
        SqlProbe p(path);
        QVERIFY(p.exec("create table operations (tipoConsulta, uid, fecha, saldoAnterior, saldoActual, saldoCargado,"
                       " cardLogicNumber)"));
        QVERIFY(p.exec("insert into operations values (2, x'01', 'f', 1, 2, 3, 'c')"));
    }
    // Pages count from 0 here. Page 0 holds the file header and the schema, which must stay
    // readable, and page 1 is the root of the only table.
    QVERIFY(zeroPage(path, 1));
    const qint64 from = logSize();
    Sqlite s;
    // Still true although the table could not be replaced: the result says that something was
    // found wrong, not that it was put right.
    QVERIFY(s.checkIntegrity());
    const QByteArray log = logSince(from);
    QVERIFY(log.contains("Sqlite: **** Error La columna: NumeroTicketKiro no esta presente en la tabla: operations"));
    QVERIFY(log.contains("Sqlite: **** Error ejecutando query de eliminaacion de tabla corrupta. Tabla: operations\n"));
    QVERIFY(log.contains("Sqlite: **** Error Preparando query: table \"operations\" already exists"));
    QVERIFY(!QFileInfo::exists(path + ".damaged_"));
}

void TestSqlite::damagedFileKeptUnderItsTime()
{
    // The unreadable file is kept under the local date and time of the check; a second one within the
    // same second gets a serial.
    fixedNow = 1772765998;
    LDateTime::setClock(fixedClock);
    // Worked out with QDateTime in the local zone, because this program sets no zone of its own
    // and the text depends on where it runs.
    const QString stamp = QDateTime::fromSecsSinceEpoch(fixedNow).toString("yyyyMMdd_hhmmss");
    const QString path = pathOf("historial");
    // The two contents differ, so the checks can tell which file went under which name and that
    // the second did not overwrite the first.
    const QByteArray first(700, 'x');
    const QByteArray second(900, 'y');
    for (const QByteArray& garbage : {first, second}) {
        QVERIFY(writeWholeFile(path, garbage));
        // The check of the first round leaves a sound database behind; the second round overwrites
        // it with garbage while the clock stands still.
        Sqlite s;
        QVERIFY(s.checkIntegrity());
    }
    LDateTime::setClock(nullptr);
    QCOMPARE(readWholeFile(path + ".damaged_" + stamp), first);
    QCOMPARE(readWholeFile(path + ".damaged_" + stamp + "_1"), second);
    QCOMPARE(SqlProbe(path).schema("operations"), operationsSchema);
    QVERIFY(logText().contains("El archivo " + path.toUtf8() + " no es una base de datos legible. Se conserva como " +
                               path.toUtf8() + ".damaged_" + stamp.toUtf8() + " y se crea de nuevo\n"));
    // Both copies go, since integrityRepair counts the copies of this database and expects a
    // single one.
    QFile::remove(path + ".damaged_" + stamp);
    QFile::remove(path + ".damaged_" + stamp + "_1");
}

void TestSqlite::userConfigurationSaveAndLoad()
{
    const QByteArray blob = QByteArray::fromHex("00ff00102030");
    {
        Sqlite s;
        // The table is empty, so this save inserts the row; the one below finds it and updates it,
        // which leaves a single row.
        QVERIFY(s.saveUserConfiguration(1, "proxy.local", 3128, "ana", blob, 0));
    }
    {
        Sqlite s;
        // The length is given because the content has a zero byte inside; taken as a plain C
        // string it would end after the first byte.
        QVERIFY(s.saveUserConfiguration(0, "other.local", 8080, "bob", QByteArray("\x01\x00\x02", 3), 1));
    }
    QCOMPARE(rowsOf("userConfig", "userConfiguration"), 1);
    // The outputs start with the opposite of what is stored, so a load that does not set them is
    // noticed.
    bool useProxy = true, priorized = false, found = false;
    QString ip, user;
    quint16 port = 0;
    QByteArray pass;
    Sqlite s;
    QVERIFY(s.loadUserConfiguration(useProxy, ip, port, user, pass, priorized, found));
    QVERIFY(found);
    QCOMPARE(useProxy, false);
    QCOMPARE(ip, QString("other.local"));
    QCOMPARE(port, quint16(8080));
    QCOMPARE(user, QString("bob"));
    QCOMPARE(pass, QByteArray("\x01\x00\x02", 3));
    QCOMPARE(priorized, true);
    QVERIFY(!s.isUserConfigRecreated());

    // With two rows (put there by other means) the load reads the first and a save updates both.
    {
        SqlProbe p(pathOf("userConfig"));
        QVERIFY(p.exec("insert into userConfiguration values (1, 'second', 1, 'x', x'00', 0)"));
    }
    {
        Sqlite w;
        QVERIFY(w.saveUserConfiguration(1, "both", 1, "u", QByteArray("p"), 1));
    }
    SqlProbe p(pathOf("userConfig"));
    // The update applies to all rows, not just to the one that a load would read.
    QCOMPARE(p.column("select ProxyIp from userConfiguration"), (QVariantList{"both", "both"}));
}

void TestSqlite::userConfigurationMissingTable()
{
    {
        SqlProbe p(pathOf("userConfig"));
        QVERIFY(p.exec("drop table userConfiguration"));
    }
    // Recognisable starting values. They are checked at the end of the test, after the failed load
    // and the load from an empty table, neither of which may change them.
    bool useProxy = true, priorized = true, found = false;
    QString ip = "untouched", user = "untouched";
    quint16 port = 7;
    QByteArray pass = "untouched";
    {
        Sqlite s;
        QVERIFY(!s.loadUserConfiguration(useProxy, ip, port, user, pass, priorized, found));
        QVERIFY(!found);
    }
    // Loading reports the missing table but does not create it.
    QCOMPARE(SqlProbe(pathOf("userConfig")).schema("userConfiguration"), QString());
    QVERIFY(logText().contains("Sqlite: **** Error Preparando query: no such table: userConfiguration"));
    {
        Sqlite s;
        // Saving creates the missing table and still returns false, because the data of this call
        // was not stored. The same save works when it is repeated below.
        QVERIFY(!s.saveUserConfiguration(1, "h", 1, "u", "p", 1));
    }
    QCOMPARE(SqlProbe(pathOf("userConfig")).schema("userConfiguration"), userConfigurationSchema);
    QCOMPARE(rowsOf("userConfig", "userConfiguration"), 0);
    {
        Sqlite s;
        QVERIFY(s.saveUserConfiguration(1, "h", 1, "u", "p", 1));
    }
    QCOMPARE(rowsOf("userConfig", "userConfiguration"), 1);

    // An empty table: true, nothing found, outputs untouched.
    {
        SqlProbe p(pathOf("userConfig"));
        QVERIFY(p.exec("delete from userConfiguration"));
    }
    Sqlite s;
    // Success and found are separate answers: the query worked, there was just no row.
    QVERIFY(s.loadUserConfiguration(useProxy, ip, port, user, pass, priorized, found));
    QVERIFY(!found);
    QCOMPARE(ip, QString("untouched"));
    QCOMPARE(port, quint16(7));
    QCOMPARE(pass, QByteArray("untouched"));
    QVERIFY(useProxy && priorized);
}

void TestSqlite::userConfigurationConversions()
{
    {
        SqlProbe p(pathOf("userConfig"));
        // Values that do not fit their columns. SQLite stores them all the same, so the load has
        // to cope with them.
        QVERIFY(p.exec("insert into userConfiguration values (5, NULL, 70000, 'u', NULL, 'abc')"));
    }
    bool useProxy = false, priorized = true, found = false;
    QString ip = "x", user;
    quint16 port = 0;
    QByteArray pass = "x";
    Sqlite s;
    QVERIFY(s.loadUserConfiguration(useProxy, ip, port, user, pass, priorized, found));
    QVERIFY(found);
    QCOMPARE(useProxy, true);
    // The port is cut to 16 bits: 70000 - 65536 = 4464.
    QCOMPARE(port, quint16(4464));
    // Text that is no number counts as 0, so the flag becomes false, while the 5 in useProxy
    // counts as true.
    QCOMPARE(priorized, false);
    QVERIFY(ip.isEmpty());
    QVERIFY(pass.isEmpty());
}

void TestSqlite::historyKeepsTwentyNewest()
{
    // Writes amounts 100 to 120 in rows 1 to 21. The trim after the last write deletes row 1, so
    // amounts from 101 and rowids from 2 are left.
    insertRecords(21, 100);
    SqlProbe p(pathOf("historial"));
    QCOMPARE(p.value("select count(*) from operations").toInt(), 20);
    // The oldest row (amount 100) is gone, the newest one just written is there; the order is by rowid.
    QCOMPARE(p.value("select min(saldoActual) from operations").toInt(), 101);
    QCOMPARE(p.value("select saldoActual from operations order by rowid desc limit 1").toInt(), 120);
    QCOMPARE(p.value("select min(rowid) from operations").toInt(), 2);
    // The uid is stored as its first 4 bytes; the kind is always 2; the date as dd/MM/yy hh:mm.
    QCOMPARE(p.value("select uid from operations limit 1").toByteArray(), QByteArray::fromHex("a1b2c3d4"));
    QCOMPARE(p.value("select distinct tipoConsulta from operations").toInt(), 2);
    QVERIFY(
        QRegExp("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d").exactMatch(p.value("select fecha from operations").toString()));

    // 25 rows put there directly: one trim after the next write deletes the 6 oldest by rowid, whatever
    // their dates.
    QVERIFY(p.exec("delete from operations"));
    // The dates run backwards, from day 30 for the oldest row to day 06 for the newest. A trim by
    // date would delete the wrong end.
    for (int i = 0; i < 25; ++i)
        QVERIFY(p.exec("insert into operations values (2, x'01', ?, 0, ?, 0, '', '')",
                       {QString("%1/01/26 00:00").arg(30 - i, 2, 10, QChar('0')), i}));
    insertRecords(1, 1000);
    QCOMPARE(p.value("select count(*) from operations").toInt(), 20);
    // With the new row there are 26, so 6 must go. The oldest hold the amounts 0 to 5, which makes
    // 6 the smallest left.
    QCOMPARE(p.value("select min(saldoActual) from operations").toInt(), 6);
}

void TestSqlite::historyReadsTenNewestFirst()
{
    // Amounts 1 to 20 with card and ticket numbers 0 to 19, so the newest record has amount 20 and
    // ticket T19.
    insertRecords(20, 1);
    Sqlite s;
    const QVector<OperationRecord> list = s.getHistorial();
    QCOMPARE(list.size(), 10);
    for (int i = 0; i < 10; ++i) {
        const OperationRecord& r = list.at(i);
        QCOMPARE(r.saldoActual, 20 - i);
        QCOMPARE(r.tipoConsulta, quint8(2));
        QCOMPARE(r.saldoAnterior, 1000);
        QCOMPARE(r.saldoCargado, 500);
        QCOMPARE(r.cardLogicNumber, QString("CARD-000123%1").arg(19 - i));
        QCOMPARE(r.numeroTicket, QString("T%1").arg(19 - i));
        // Four bytes were stored. The remaining three of the field come back as zeros and not as
        // leftover memory.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.uid), 7), QByteArray::fromHex("a1b2c3d4000000"));
    }
    // Empty table, and a database that cannot be opened: empty lists.
    freshDatabases();
    QVERIFY(Sqlite().getHistorial().isEmpty());
}

void TestSqlite::historyDropsUnreadableRowsButUsesTheirPlace()
{
    insertRecords(12, 1);
    {
        SqlProbe p(pathOf("historial"));
        // The column is declared INTEGER, but SQLite keeps text that it cannot convert, so the row
        // stays in the table with an unusable balance.
        QVERIFY(p.exec("update operations set saldoActual='n/a' where saldoActual=10"));
    }
    const QVector<OperationRecord> list = Sqlite().getHistorial();
    // The ten newest rows are 12 down to 3. Row 10 is dropped after that choice, so nine are left
    // and row 2 does not move up.
    QCOMPARE(list.size(), 9);
    QCOMPARE(list.first().saldoActual, 12);
    QCOMPARE(list.last().saldoActual, 3);
}

void TestSqlite::historyOfOtherKinds()
{
    {
        SqlProbe p(pathOf("historial"));
        // A kind other than 2. Its previous balance, charged amount and ticket are not read, so
        // the text in them does no harm and the fields come back as 0 or empty.
        QVERIFY(p.exec("insert into operations values (1, x'0102030405060708', 'f', 'x', 77, 'y', 'card', 'ticket')"));
        QVERIFY(p.exec("insert into operations values (2, x'01', 'f', 'x', 78, 1, 'card', 'ticket')"));
    }
    const QVector<OperationRecord> list = Sqlite().getHistorial();
    QCOMPARE(list.size(), 1); // the newest row, a top-up with a non-numeric balance before, is dropped
    const OperationRecord& r = list.first();
    QCOMPARE(r.tipoConsulta, quint8(1));
    QCOMPARE(r.saldoActual, 77);
    QCOMPARE(r.saldoAnterior, 0);
    QCOMPARE(r.saldoCargado, 0);
    QVERIFY(r.numeroTicket.isEmpty());
    QCOMPARE(r.cardLogicNumber, QString("card"));
    // The stored uid has eight bytes and the field takes seven, so the last one is cut off.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.uid), 7), QByteArray::fromHex("01020304050607"));
}

void TestSqlite::balanceQueryLeavesNoTrace()
{
    // Opening a missing history would create it, so a file that is still missing afterwards shows
    // that the call did not open the database.
    QFile::remove(pathOf("historial"));
    Sqlite().insertConsultaSaldo(cardUid, 1234, "card");
    QVERIFY(!QFileInfo::exists(pathOf("historial")));
}

void TestSqlite::failedHistoryWriteChangesNothing_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("logged");
    // The insert names no columns, so a table with one column fewer is refused while the statement
    // is being prepared.
    QTest::newRow("prepare fails")
        << QStringList{"alter table operations drop column NumeroTicketKiro"}
        << "Sqlite: **** Error Preparando query: table operations has 7 columns but 8 values were supplied";
    // The statement is sound here; the trigger refuses the row only when it runs. This covers the
    // second place where a write can fail.
    QTest::newRow("execution fails")
        << QStringList{"create trigger refuse before insert on operations begin select raise(abort, 'refused'); end"}
        << "Sqlite: **** Error Ejecutando query: refused";
}

void TestSqlite::failedHistoryWriteChangesNothing()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, logged);
    {
        SqlProbe p(pathOf("historial"));
        // More rows than the trim keeps: a failed write must not trim them either.
        for (int i = 0; i < 25; ++i)
            QVERIFY(p.exec("insert into operations values (2, x'01', 'f', 0, ?, 0, '', '')", {i}));
        // Comes after the rows, because the same insert would fail once the column is gone or the
        // trigger is there.
        for (const QString& sql : setup)
            QVERIFY2(p.exec(sql), qPrintable(sql));
    }
    const qint64 from = logSize();
    insertRecords(1, 1000);
    // Neither 26, as if the row had been added, nor 20, as if the trim had run without it.
    QCOMPARE(rowsOf("historial", "operations"), 25);
    QVERIFY2(logSince(from).contains(logged.toUtf8()), logSince(from).constData());
    // The connection was closed: the next write of a sound table works.
    {
        SqlProbe p(pathOf("historial"));
        // Dropping the table also removes the trigger that belongs to it, so both data rows
        // continue from the same state.
        QVERIFY(p.exec("drop table operations"));
        QVERIFY(p.exec(operationsSchema));
    }
    insertRecords(1, 1000);
    QCOMPARE(rowsOf("historial", "operations"), 1);
}

void TestSqlite::marksStoreOnceAndDelete()
{
    const QByteArray first("first content");
    const QByteArray second("second");
    QVERIFY(Sqlite().setMark(7, 3, 1, 0x01020304, reinterpret_cast<const quint8*>(first.constData()),
                             quint32(first.size())));
    // Same mark, device, kind and version as above: the content is replaced and no second row is
    // added.
    QVERIFY(Sqlite().setMark(7, 3, 1, 0x01020304, reinterpret_cast<const quint8*>(second.constData()),
                             quint32(second.size())));
    // These two marks differ from the first in one part of the key each, so the deletions below
    // show which parts they compare.
    QVERIFY(Sqlite().setMark(8, 3, 1, 0x01020304, nullptr, 0));
    QVERIFY(Sqlite().setMark(7, 4, 1, 0x01020304, nullptr, 0));
    SqlProbe p(pathOf("marks"));
    QCOMPARE(p.value("select count(*) from marks where markId=7 and tipoDisp=3").toInt(), 1);
    QCOMPARE(p.value("select data from marks where markId=7 and tipoDisp=3").toByteArray(), second);

    // deleteMark compares all four parts, so mark 7 of the same device and version stays.
    QVERIFY(Sqlite().deleteMark(8, 3, 1, 0x01020304));
    QCOMPARE(p.column("select markId from marks where tipoDisp=3"), QVariantList{7});
    QVERIFY(Sqlite().setMark(8, 3, 1, 0x01020304, nullptr, 0));
    // deleteMarks leaves the mark number out and removes both 7 and 8, but not the mark of device
    // 4.
    QVERIFY(Sqlite().deleteMarks(3, 1, 0x01020304));
    QCOMPARE(p.value("select count(*) from marks where tipoDisp=3").toInt(), 0);
    QCOMPARE(p.value("select count(*) from marks where tipoDisp=4").toInt(), 1);

    // No table: storing fails and says so (the count in the application log).
    QVERIFY(p.exec("drop table marks"));
    QVERIFY(!Sqlite().setMark(1, 1, 1, 1, nullptr, 0));
}

void TestSqlite::marksExactLengthReads()
{
    const QByteArray content("0123456789");
    QVERIFY(Sqlite().setMark(2, 1, 2, 0x01060700, reinterpret_cast<const quint8*>(content.constData()), 10));
    QVERIFY(Sqlite().setMark(3, 1, 2, 0x01060700, nullptr, 0));

    // Larger than the content and filled with a visible character: the six # left at the end show
    // that nothing is written beyond the stated length.
    QByteArray buffer(16, '#');
    // Passed by address because it works both ways: it selects the version to read and receives
    // the version found.
    quint32 version = 0x01060700;
    quint32 length = 10;
    QVERIFY(Sqlite().getMark(2, 1, 2, &version, reinterpret_cast<quint8*>(buffer.data()), &length));
    QCOMPARE(buffer, QByteArray("0123456789######"));

    // Another expected length: false, buffer untouched, the stored version still written back.
    buffer.fill('#');
    version = 0;
    // The caller has to know the length beforehand. One that is too short is refused as a whole
    // and not served with the first 9 bytes.
    length = 9;
    QVERIFY(!Sqlite().getMark(2, 1, 2, &version, reinterpret_cast<quint8*>(buffer.data()), &length));
    QCOMPARE(buffer, QByteArray(16, '#'));
    QCOMPARE(version, 0x01060700u);

    // A mark without content reads with length 0 and no buffer at all.
    version = 0x01060700;
    length = 0;
    QVERIFY(Sqlite().getMark(3, 1, 2, &version, nullptr, &length));

    // Version 0 without any mark: one empty row, true only for length 0.
    version = 0;
    QVERIFY(Sqlite().getMark(9, 9, 9, &version, nullptr, &length));
    QCOMPARE(version, 0u);
    length = 4;
    QVERIFY(!Sqlite().getMark(9, 9, 9, &version, reinterpret_cast<quint8*>(buffer.data()), &length));

    // A given version that has no mark: not found.
    version = 0x01060701;
    length = 10;
    QVERIFY(!Sqlite().getMark(2, 1, 2, &version, reinterpret_cast<quint8*>(buffer.data()), &length));
    QCOMPARE(version, 0x01060701u);
}

void TestSqlite::marksVersionSelection()
{
    // 10 is neither the last one stored nor the greatest as text, where "9" comes after "10". Only
    // a comparison as numbers selects it.
    for (quint32 v : {9u, 10u, 5u, 6u}) {
        // Padded to two digits, so each content is 3 bytes long, v09 and v10 alike, and one
        // expected length serves all reads.
        const QByteArray content = "v" + QByteArray::number(v).rightJustified(2, '0');
        QVERIFY(Sqlite().setMark(4, 3, 1, v, reinterpret_cast<const quint8*>(content.constData()), 3));
    }
    QByteArray buffer(3, '\0');
    quint32 length = 3;
    // 0: the numerically greatest version, with its content.
    quint32 version = 0;
    QVERIFY(Sqlite().getMark(4, 3, 1, &version, reinterpret_cast<quint8*>(buffer.data()), &length));
    QCOMPARE(version, 10u);
    QCOMPARE(buffer, QByteArray("v10"));
    // Any other version is matched exactly.
    for (quint32 v : {5u, 6u, 9u}) {
        version = v;
        QVERIFY(Sqlite().getMark(4, 3, 1, &version, reinterpret_cast<quint8*>(buffer.data()), &length));
        QCOMPARE(version, v);
        QCOMPARE(buffer, "v" + QByteArray::number(v).rightJustified(2, '0'));
    }
}

void TestSqlite::marksListing()
{
    // Starts with one element, so that a call which empties the vector or adds to it without
    // reason is noticed.
    std::vector<MarkKey> list(1);
    // Empty table: true, the vector as it was.
    QVERIFY(Sqlite().listMarks(5, list));
    QCOMPARE(list.size(), size_t(1));
    QVERIFY(Sqlite().setMark(6, 3, 1, 100, nullptr, 0));
    // The greatest quint32 does not fit in a signed 32-bit number and must come back unchanged in
    // the list.
    QVERIFY(Sqlite().setMark(6, 4, 2, 4294967295u, nullptr, 0));
    // Marks of other kinds only: false.
    QVERIFY(!Sqlite().listMarks(5, list));
    QCOMPARE(list.size(), size_t(1));
    // Removes the element from the start of the test, so that the two marks are found at index 0
    // and 1.
    list.clear();
    QVERIFY(Sqlite().listMarks(6, list));
    QCOMPARE(list.size(), size_t(2));
    QCOMPARE(int(list[0].tipoDisp), 3);
    QCOMPARE(int(list[0].tipoUpd), 1);
    QCOMPARE(list[0].version, 100u);
    QCOMPARE(int(list[1].tipoDisp), 4);
    QCOMPARE(int(list[1].tipoUpd), 2);
    QCOMPARE(list[1].version, 4294967295u);
}

void TestSqlite::marksHoldDecimalText()
{
    QVERIFY(Sqlite().setMark(1, 3, 1, 4294967295u, reinterpret_cast<const quint8*>("abc"), 3));
    SqlProbe p(pathOf("marks"));
    // typeof tells how SQLite stored the value, which the value alone would not show.
    QCOMPARE(p.value("select typeof(tipoDisp) || ':' || tipoDisp from marks").toString(), QString("text:3"));
    QCOMPARE(p.value("select typeof(version) || ':' || version from marks").toString(), QString("text:4294967295"));
    // The columns hold text, and SQLite turns a number compared with a TEXT column into text
    // first. That is why conditions written with bare numbers find these rows.
    QCOMPARE(p.value("select count(*) from marks where tipoDisp=3 and version=4294967295").toInt(), 1);
    QByteArray buffer(3, '\0');
    quint32 version = 4294967295u;
    quint32 length = 3;
    QVERIFY(Sqlite().getMark(1, 3, 1, &version, reinterpret_cast<quint8*>(buffer.data()), &length));
    QCOMPARE(buffer, QByteArray("abc"));
}

void TestSqlite::marksDeletionFailures_data()
{
    QTest::addColumn<bool>("noFile"); // else the table is missing
    QTest::addColumn<bool>("all");    // deleteMarks, else deleteMark
    QTest::addColumn<QString>("message");
    // The number 16909060 in the message is 0x01020304, the version the test passes, in decimal.
    QTest::newRow("one mark, no table") << false << false
                                        << "Sqlite: Preparando query( delete from  marks where markId=8 and tipoDisp=3"
                                           " and tipoUpd=1 and version=16909060 )no such table: marks";
    QTest::newRow("all marks, no table") << false << true
                                         << "Sqlite: Preparando query( delete from  marks where version=16909060 and"
                                            " tipoDisp=3 and tipoUpd=1 )no such table: marks";
    // Only the start of the message is given, because the path of the database follows.
    QTest::newRow("one mark, no file") << true << false << "Sqlite: Abriendo base de datos ";
    QTest::newRow("all marks, no file") << true << true << "Sqlite: Abriendo base de datos ";
}

void TestSqlite::marksDeletionFailures()
{
    QFETCH(bool, noFile);
    QFETCH(bool, all);
    QFETCH(QString, message);
    if (noFile) {
        // init removes the folder again before the next row, by way of removeDatabases.
        blockWithFolder("marks");
    } else {
        SqlProbe p(pathOf("marks"));
        QVERIFY(p.exec("drop table marks"));
    }
    const bool deleted = all ? Sqlite().deleteMarks(3, 1, 0x01020304) : Sqlite().deleteMark(8, 3, 1, 0x01020304);
    QVERIFY(!deleted);
    // One message per failed call: after the first error nothing else is tried that could report
    // again.
    QCOMPARE(updaterLog.lines().size(), 1);
    QVERIFY2(updaterLog.lines().first().startsWith(message), qPrintable(updaterLog.lines().first()));
}

void TestSqlite::threadsEachUseTheirOwnConnection()
{
    // History written on one thread while it is read on another and marks are written on a third: each
    // thread has its own connection to each file, and nothing is lost.
    QAtomicInt readFailures;
    QAtomicInt markFailures;
    // 15 rows stay below the limit of 20, so no trim hides a lost row in the count below.
    QThread* writer = QThread::create([] { insertRecords(15, 1); });
    QThread* reader = QThread::create([&readFailures] {
        for (int i = 0; i < 40; ++i) {
            const QVector<OperationRecord> list = Sqlite().getHistorial();
            // A single thread writes rising amounts, so a list with the newest first must fall
            // strictly at every step, however many rows are there at the moment of reading.
            for (int k = 1; k < list.size(); ++k)
                if (list[k].saldoActual >= list[k - 1].saldoActual)
                    readFailures.ref();
        }
    });
    QThread* marker = QThread::create([&markFailures] {
        for (quint32 v = 1; v <= 40; ++v) {
            // The content follows from the version, so the thread that reads back can work it out
            // again without sharing data with this one.
            const quint32 content = v * 3;
            if (!Sqlite().setMark(11, 3, 1, v, reinterpret_cast<const quint8*>(&content), 4))
                markFailures.ref();
        }
    });
    for (QThread* t : {writer, reader, marker})
        t->start();
    for (QThread* t : {writer, reader, marker})
        QVERIFY(t->wait(60000));
    QCOMPARE(readFailures.loadRelaxed(), 0);
    QCOMPARE(markFailures.loadRelaxed(), 0);

    // Read back on this thread and on yet another one.
    QCOMPARE(Sqlite().getHistorial().size(), 10);
    QCOMPARE(rowsOf("historial", "operations"), 15);
    std::vector<MarkKey> keys;
    QVERIFY(Sqlite().listMarks(11, keys));
    QCOMPARE(keys.size(), size_t(40));
    // A plain int is enough here: only the checker changes it, and this thread reads it after wait
    // has returned.
    int readBack = 0;
    QThread* checker = QThread::create([&readBack] {
        for (quint32 v = 1; v <= 40; ++v) {
            quint32 content = 0;
            quint32 version = v;
            const quint32 length = 4;
            if (Sqlite().getMark(11, 3, 1, &version, reinterpret_cast<quint8*>(&content), &length) && content == v * 3)
                ++readBack;
        }
    });
    checker->start();
    QVERIFY(checker->wait(60000));
    QCOMPARE(readBack, 40);

    // A thread object started again works as before.
    WriterThread again;
    for (int run = 0; run < 2; ++run) {
        again.start();
        QVERIFY(again.wait(60000));
    }
    // 15 rows and twice 5 make 25, which the trim brings down to 20. The newest is the last row of
    // the second run, with amount 5.
    QCOMPARE(rowsOf("historial", "operations"), 20);
    QCOMPARE(Sqlite().getHistorial().first().saldoActual, 5);
    // Safe only after the waits above, since a QThread must not be destroyed while it is running.
    for (QThread* t : {writer, reader, marker, checker})
        delete t;
}

// Supplies main with a QCoreApplication, which the SQL drivers and threads need, and without any
// graphics.
QTEST_GUILESS_MAIN(TestSqlite)
#include "tst_Sqlite.moc"
