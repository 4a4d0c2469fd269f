/*
 * Stores the operations history, the user configuration and the update marks in three SQLite
 * files. The methods that read or write rows open their file, run their statements and close it
 * again, so a connection is open only for the length of one call. open() picks a connection that
 * belongs to the calling thread and creates the table when the file is new. checkIntegrity() goes
 * over the three files, rebuilding a table that lacks columns and setting aside a file SQLite
 * cannot read. Queries live in inner blocks, because they must be gone before close() gives up the
 * connection.
 */
#include "Sqlite.h"

#include "Config.h"
#include "LDateTime.h"
#include "Log.h"
#include "UpdaterLogSink.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QThreadStorage>
#include <QVariant>

#include <atomic>
#include <cstring>

namespace
{

// insertRecarga() fills this table with "insert ... values" and no column names, so the order of
// the columns here must match its bindings :1 to :8. checkIntegrity() lists the same names, and a
// name missing from the table makes it drop and rebuild the table.
const char* const operationsDdl =
    "CREATE TABLE \"main\".\"operations\" (\"tipoConsulta\" INTEGER NOT NULL,\"uid\" BLOB NOT NULL,"
    "\"fecha\" TEXT NOT NULL,\"saldoAnterior\" INTEGER,\"saldoActual\" INTEGER NOT NULL,\"saldoCargado\" INTEGER,"
    "\"cardLogicNumber\" TEXT,\"NumeroTicketKiro\" TEXT);";
// The insert in saveUserConfiguration() relies on this column order too. The code keeps one row
// here: it inserts when the table is empty and updates otherwise.
const char* const userConfigurationDdl =
    "CREATE TABLE \"main\".\"userConfiguration\" (\"useProxy\" INTEGER ,\"ProxyIp\" TEXT,\"ProxyPort\" INTEGER,"
    "\"ProxyUser\" TEXT,\"ProxyPass\" BLOB,\"PriorizedWs\" INTEGER);";
// tipoDisp and version are TEXT although the code writes numbers into them. SQLite stores them as
// decimal text and also compares them as text with a number in a condition, so equality works but
// ordering needs a cast.
const char* const marksDdl =
    "CREATE TABLE \"main\".\"marks\" (\"markId\" INTEGER ,\"tipoDisp\" TEXT,\"tipoUpd\" INTEGER,\"version\" TEXT,"
    "\"data\" BLOB);";

const char* const errorTag = "Sqlite: **** Error ";
const char* const tag = "Sqlite: ";

// The message is dropped when there is no log, so database work goes on without one.
void appLog(const QString& text, quint8 level)
{
    Log* log = Log::instance();
    if (log)
        log->write(text.toUtf8(), level);
}

// Opening, creating and changing the marks database reports here; count() and checkTable() write
// to the application log whichever table they are given.
void updaterLog(const QString& text)
{
    UpdaterLogSink::post(0, text);
}

// The connections a thread has registered, path -> connection name. They are removed when a worker
// thread ends, so a thread that is started again gets fresh ones; the GUI thread keeps its own for the
// life of the process.
struct ThreadConnections
{
    QHash<QString, QString> names;
    bool removeAtExit = false;
    // QThreadStorage deletes the object when its thread ends, so this runs on the thread that
    // registered the connections. By then no query or handle of that thread may still use them,
    // since removeDatabase() needs the connection to be out of use.
    ~ThreadConnections()
    {
        if (!removeAtExit)
            return;
        for (const QString& name : qAsConst(names))
            QSqlDatabase::removeDatabase(name);
    }
};

// Owns the ThreadConnections objects, one per thread, hence the plain new in connectionNameFor().
QThreadStorage<ThreadConnections*> threadConnections;
std::atomic<int> nextThreadSerial{0};

// Returns the name under which the calling thread registers its connection to path, making one up
// on the first request. Qt allows a connection to be used only from the thread that created it, so
// two threads opening the same file must get different names.
QString connectionNameFor(const QString& path)
{
    if (!threadConnections.hasLocalData()) {
        auto* connections = new ThreadConnections;
        QCoreApplication* app = QCoreApplication::instance();
        // True only on threads other than the one the application object lives on. Without an
        // application object the flag stays false and the connections are kept.
        connections->removeAtExit = app && app->thread() != QThread::currentThread();
        threadConnections.setLocalData(connections);
    }
    ThreadConnections* connections = threadConnections.localData();
    auto it = connections->names.constFind(path);
    if (it != connections->names.constEnd())
        return it.value();
    // The first thread keeps the plain path as the name; others add a serial of their own.
    const int serial = nextThreadSerial.fetch_add(1);
    // The serial counts registrations, not threads. The first path registered in the process keeps
    // its plain name; if the same thread then opens b.db, that becomes "b.db|1", and another
    // thread opening b.db may get "b.db|2".
    const QString name = serial == 0 ? path : path + QStringLiteral("|") + QString::number(serial);
    connections->names.insert(path, name);
    return name;
}

// A value that holds a number converts; NULL, empty and non-numeric texts do not.
bool toInteger(const QVariant& value, qint64& out)
{
    // On this early return out is left as it was, so a caller must look at the result before it
    // uses the number.
    if (!value.isValid() || value.isNull())
        return false;
    bool ok = false;
    out = value.toLongLong(&ok);
    if (!ok) {
        // Second attempt on the trimmed text, for a value whose direct conversion was refused.
        const QString text = value.toString().trimmed();
        out = text.toLongLong(&ok);
    }
    return ok;
}

qint64 integerOrZero(const QVariant& value)
{
    qint64 v = 0;
    return toInteger(value, v) ? v : 0;
}

// Reads the text as unsigned first, so numbers above the signed 64-bit range survive. What does
// not parse that way takes the signed route, and what is no number at all becomes 0.
quint64 unsignedOrZero(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    bool ok = false;
    const quint64 v = value.toString().trimmed().toULongLong(&ok);
    if (ok)
        return v;
    return quint64(integerOrZero(value));
}

bool isUnreadableFileError(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    // SQLITE_CORRUPT (11) and SQLITE_NOTADB (26), plain or extended.
    bool ok = false;
    const int native = code.toInt(&ok);
    // An extended SQLite code keeps the plain code in its low byte: 267 is 11 + 256, and 267 &
    // 0xFF gives 11 again.
    if (ok && ((native & 0xFF) == 11 || (native & 0xFF) == 26))
        return true;
    // The message text decides when the driver's code is not numeric or is a different one.
    const QString text = error.text();
    return text.contains(QLatin1String("file is not a database"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("malformed"), Qt::CaseInsensitive);
}

// Yields decimal digits only, so the result can be put into a statement without quoting. The
// narrower unsigned types of the mark keys widen to quint64 without change.
QString num(quint64 v)
{
    return QString::number(v);
}

} // namespace

// SQLite treats column names without regard to ASCII case, so checkTable() must not reject a table
// over the case of a name.
bool containsIgnoreCase(const QStringList& list, const QString& name)
{
    for (const QString& element : list) {
        if (element.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Sqlite::Sqlite() = default;

Sqlite::~Sqlite()
{
    close();
}

// Speaks of the latest open() only, which clears the flag on entry.
bool Sqlite::isDriverFailure() const
{
    return driverFailure;
}

// Set when open() had to create the configuration file or checkDatabase() rebuilt it. Neither
// open() nor close() clears it, so it outlasts the call that set it.
bool Sqlite::isUserConfigRecreated() const
{
    return userConfigRecreated;
}

// Opens path and leaves the connection in database; on failure database is null and the result is
// false. A connection still open from an earlier call is closed first. KindExisting refuses a
// missing file, while the other kinds let SQLite create it and then add the table that belongs to
// the kind.
bool Sqlite::open(const QString& path, int kind)
{
    driverFailure = false;
    // Must be asked before database->open(): SQLite creates a missing file, so afterwards a new
    // file and an old one would look alike and the table would not be made.
    const bool existed = QFileInfo::exists(path);
    if (database)
        close();
    if (kind == KindExisting && !existed)
        return false;

    const QString name = connectionNameFor(path);
    // close() leaves the connection registered under its name, so a later open() on this thread
    // takes it up again. Calling addDatabase() with a name in use would replace that connection.
    // The false stops database() from opening it before the file name is set.
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    database = new QSqlDatabase(db);
    if (database->open()) {
        openPath = path;
        // Only a new file gets its table here. An existing file without the table is left to
        // checkIntegrity().
        if (!existed) {
            if (kind == KindUserConfig)
                userConfigRecreated = true;
            createTable(kind);
        }
        return true;
    }

    const QSqlError error = database->lastError();
    // Covers a driver that Qt could not load as well as a connection the driver reports as failed.
    if (error.text().contains(QLatin1String("Driver"), Qt::CaseInsensitive) ||
        error.type() == QSqlError::ConnectionError)
        driverFailure = true;
    const QString details =
        "Abriendo base de datos " + path + " " + error.text() + " errno: " + QString::number(int(error.type()));
    if (kind == KindMarks)
        updaterLog(tag + details);
    else
        appLog(errorTag + details, 0);
    // The pointer is non-null only while a connection is open; the helpers test it for that at
    // their start, so a failed open must reset it.
    delete database;
    database = nullptr;
    return false;
}

// May be called repeatedly; without an open connection it does nothing. Any QSqlQuery on the
// connection must be destroyed before, which is why callers confine theirs to a block.
void Sqlite::close()
{
    if (!database)
        return;
    database->close();
    delete database;
    database = nullptr;
    openPath.clear();
}

// Returns the number of rows, or -1 when there is no open database or the query fails, so 0
// reliably means an empty result. Table and condition go into the statement as they are: callers
// pass fixed table names and conditions built from numbers.
int Sqlite::count(const QString& table, const QString& condition)
{
    if (!database)
        return -1;
    const QString statement = "select count(*) from " + table + " " + condition + ";";
    QSqlQuery query(*database);
    if (!query.prepare(statement)) {
        appLog(QString(errorTag) + "Preparando query: " + query.lastError().text(), 0);
        return -1;
    }
    appLog(QString(tag) + "Ejecuta query: " + statement, 4);
    if (!query.exec()) {
        appLog(QString(errorTag) + "Preparando query: " + query.lastError().text(), 0);
        return -1;
    }
    if (!query.first())
        return -1;
    bool ok = false;
    const int n = query.value(0).toInt(&ok);
    return ok ? n : -1;
}

// Keeps the 20 newest operations, taking rowid as the order of insertion. It needs the history
// database open and leaves it open. A failed count gives -1, which also ends it at the first
// comparison.
void Sqlite::trimOperations()
{
    if (!database)
        return;
    const int n = count(QStringLiteral("operations"), QString());
    if (n <= 20)
        return;
    QString list;
    {
        QSqlQuery query(*database);
        if (!query.prepare(QStringLiteral("select rowid from operations order by rowid asc;"))) {
            appLog(QString(errorTag) + "Preparando query: " + query.lastError().text(), 0);
            return;
        }
        if (!query.exec()) {
            appLog(QString(errorTag) + "ejecutando query: " + query.lastError().text(), 0);
            return;
        }
        if (!query.first())
            return;
        int taken = 0;
        // Collects the oldest n - 20 rowids. With 23 rows it stops after three and the list reads
        // like "1,2,3"; with 21 it takes one and does not call next().
        do {
            if (!list.isEmpty())
                list += ",";
            list += QString::number(query.value(0).toLongLong());
            ++taken;
        } while (taken < n - 20 && query.next());
    }
    // The select above may have stopped before its last row; its block has ended, so it is no
    // longer active on this connection when the delete runs.
    QSqlQuery remove(*database);
    if (!remove.exec("delete from operations where rowid in (" + list + ");"))
        appLog(QString(errorTag) + "ejecutando query: " + remove.lastError().text(), 0);
}

void Sqlite::createTable(int kind)
{
    switch (kind) {
    case KindHistorial:
        createOperationsTable();
        break;
    case KindUserConfig:
        createUserConfigurationTable();
        break;
    case KindMarks:
        createMarksTable();
        break;
    // A kind without a table of its own, such as KindExisting, creates nothing.
    default:
        break;
    }
}

// Runs one create statement on the open database. Failure is logged but not returned, so a caller
// finds out at its next query. The statements carry no "if not exists", so running one while the
// table is there ends in a logged error and leaves the table as it is.
void Sqlite::createWith(const char* statement, bool toUpdaterLog)
{
    if (!database)
        return;
    QSqlQuery query(*database);
    if (!query.prepare(QString::fromLatin1(statement))) {
        const QString text = "Preparando query: " + query.lastError().text();
        if (toUpdaterLog)
            updaterLog(tag + text);
        else
            appLog(errorTag + text, 0);
        return;
    }
    if (!query.exec()) {
        const QString text = "ejecutando query: " + query.lastError().text();
        if (toUpdaterLog)
            updaterLog(tag + text);
        else
            appLog(errorTag + text, 0);
    }
}

void Sqlite::createOperationsTable()
{
    createWith(operationsDdl, false);
}

void Sqlite::createUserConfigurationTable()
{
    createWith(userConfigurationDdl, false);
}

void Sqlite::createMarksTable()
{
    createWith(marksDdl, true);
}

// Deletes the table with its rows. If it does not exist the statement fails and is logged, and the
// createTable() that follows in checkDatabase() still runs.
void Sqlite::dropTable(const QString& table)
{
    if (!database)
        return;
    QSqlQuery query(*database);
    if (!query.prepare("drop table \"" + table + "\";")) {
        appLog(QString(errorTag) + "preparando query de eliminaacion de tabla corrupta. Tabla: " + table, 0);
        return;
    }
    if (!query.exec())
        appLog(QString(errorTag) + "ejecutando query de eliminaacion de tabla corrupta. Tabla: " + table, 0);
}

// False means the table was examined and is missing or lacks a column, which lets checkDatabase()
// drop it. When the check itself fails the result is true, so that a passing trouble such as a
// locked file does not cost the data; lastCheckUnreadable then tells whether the file is beyond
// reading. Extra columns are accepted.
bool Sqlite::checkTable(const QString& table, const QStringList& expectedColumns)
{
    lastCheckUnreadable = false;
    if (!database)
        return true;
    QStringList names;
    {
        QSqlQuery query(*database);
        if (!query.prepare("PRAGMA table_info(\"" + table + "\");")) {
            lastCheckUnreadable = isUnreadableFileError(query.lastError());
            appLog(QString(errorTag) + "preparando query de verificacion de integrida para tabla: " + table, 0);
            return true;
        }
        if (!query.exec()) {
            lastCheckUnreadable = isUnreadableFileError(query.lastError());
            appLog(QString(errorTag) + "ejecutando query de verificacion de integrida para tabla: " + table, 0);
            return true;
        }
        if (!query.first()) {
            appLog(QString(errorTag) + "No hay ningun registro en la tabla: " + table + " esta corrupta", 0);
            return false;
        }
        const int nameColumn = query.record().indexOf(QStringLiteral("name"));
        do {
            names.append(query.value(nameColumn).toString());
        } while (query.next());
    }
    for (const QString& expected : expectedColumns) {
        if (!containsIgnoreCase(names, expected)) {
            appLog(QString(errorTag) + "La columna: " + expected + " no esta presente en la tabla: " + table +
                       " el archivo esta corrupto",
                   0);
            return false;
        }
    }
    return true;
}

// Renames the file to a free name beside it, for example marks.db to
// marks.db.damaged_20240305_070809. The database must be closed first, as some platforms refuse to
// rename an open file.
bool Sqlite::moveAside(const QString& path)
{
    const QString stamp = LDateTime::now().format(QStringLiteral("yyyyMMdd_hhmmss"));
    QString target = path + ".damaged_" + stamp;
    // QFile::rename() does not overwrite, so a second file set aside within the same second gets
    // "_1", then "_2".
    for (int i = 1; QFileInfo::exists(target); ++i)
        target = path + ".damaged_" + stamp + "_" + QString::number(i);
    const bool moved = QFile::rename(path, target);
    if (moved)
        appLog(QString(errorTag) + "El archivo " + path + " no es una base de datos legible. Se conserva como " +
                   target + " y se crea de nuevo",
               0);
    else
        appLog(QString(errorTag) + "No se pudo apartar el archivo ilegible " + path, 0);
    return moved;
}

// One database of the start-up check; true when it failed to open or was rebuilt.
bool Sqlite::checkDatabase(const QString& path, int kind, const QString& table, const QStringList& expected)
{
    // A missing file is created here with its table and then passes the check, so it does not
    // count as rebuilt; for the configuration isUserConfigRecreated() tells.
    if (!open(path, kind))
        return true;
    bool rebuilt = false;
    if (!checkTable(table, expected)) {
        // The rows of the old table are lost here; only its structure comes back.
        dropTable(table);
        createTable(kind);
        if (kind == KindUserConfig)
            userConfigRecreated = true;
        rebuilt = true;
    } else if (lastCheckUnreadable) {
        // SQLite cannot read the file at all: keep it under another name and start an empty one, instead
        // of passing it as healthy and failing every later use.
        close();
        if (moveAside(path)) {
            // The path is free now, so open() sees a new file and creates the table itself.
            if (!open(path, kind))
                return true;
            if (kind == KindUserConfig)
                userConfigRecreated = true;
        } else {
            return true;
        }
        rebuilt = true;
    }
    close();
    return rebuilt;
}

// Returns true when at least one database could not be opened or had to be rebuilt. The three
// checks stand in separate conditions so that each one runs; joining them with || would skip the
// rest after the first hit. The expected names must follow the create statements at the top.
bool Sqlite::checkIntegrity()
{
    Config* config = Config::instance();
    bool result = false;
    if (checkDatabase(config->getHistorialDbPath(), KindHistorial, QStringLiteral("operations"),
                      {"tipoConsulta", "uid", "fecha", "saldoAnterior", "saldoActual", "saldoCargado",
                       "cardLogicNumber", "NumeroTicketKiro"}))
        result = true;
    if (checkDatabase(config->getMarksDbPath(), KindMarks, QStringLiteral("marks"),
                      {"markId", "tipoDisp", "tipoUpd", "version", "data"}))
        result = true;
    if (checkDatabase(config->getUserConfigDbPath(), KindUserConfig, QStringLiteral("userConfiguration"),
                      {"useProxy", "ProxyIp", "ProxyPort", "ProxyUser", "ProxyPass", "PriorizedWs"}))
        result = true;
    return result;
}

// Replaces the stored configuration. True means the insert or update was executed; the file is
// closed again in either case.
bool Sqlite::saveUserConfiguration(quint8 useProxy, const QString& proxyIp, quint16 proxyPort, const QString& proxyUser,
                                   const QByteArray& proxyPass, quint8 priorizedWs)
{
    if (!open(Config::instance()->getUserConfigDbPath(), KindUserConfig))
        return false;
    const qint16 rows = qint16(count(QStringLiteral("userConfiguration"), QString()));
    // A failed count usually means the table is absent. It is created, but this call stores
    // nothing and returns false, so the caller has to save again.
    if (rows < 0) {
        createUserConfigurationTable();
        close();
        return false;
    }
    bool executed = false;
    {
        QSqlQuery query(*database);
        // The update has no where clause because the table is meant to hold a single row. Both
        // statements take the values in the same order, so one set of bindings serves them.
        const QString statement =
            rows > 0
                ? QStringLiteral("update userConfiguration set useProxy=:1 ,ProxyIp=:2 ,ProxyPort=:3 ,ProxyUser=:4 ,"
                                 "ProxyPass=:5 ,PriorizedWs=:6 ")
                : QStringLiteral("insert into userConfiguration values(:1,:2,:3,:4,:5,:6)");
        if (!query.prepare(statement)) {
            appLog(QString(errorTag) + "Preparando query: " + query.lastError().text(), 0);
        } else {
            // Any nonzero flag is stored as 1, and priorizedWs is treated alike.
            query.bindValue(":1", int(useProxy ? 1 : 0));
            query.bindValue(":2", proxyIp);
            query.bindValue(":3", int(proxyPort));
            query.bindValue(":4", proxyUser);
            query.bindValue(":5", proxyPass);
            query.bindValue(":6", int(priorizedWs ? 1 : 0));
            executed = query.exec();
            if (!executed)
                appLog(QString(errorTag) + "Ejecutando query: " + query.lastError().text(), 0);
        }
    }
    close();
    return executed;
}

// There are three outcomes. True with found set means a row was read; true with found cleared
// means the table is empty; false means failure. The settings are written only when a row was
// read. If opening, preparing or executing fails, found keeps the value the caller gave it.
bool Sqlite::loadUserConfiguration(bool& useProxy, QString& proxyIp, quint16& proxyPort, QString& proxyUser,
                                   QByteArray& proxyPass, bool& priorizedWs, bool& found)
{
    if (!open(Config::instance()->getUserConfigDbPath(), KindUserConfig))
        return false;
    bool result = false;
    bool empty = false;
    {
        QSqlQuery query(*database);
        if (!query.prepare(QStringLiteral("select * from userConfiguration"))) {
            appLog(QString(errorTag) + "Preparando query: " + query.lastError().text(), 0);
            query.finish();
        } else if (!query.exec()) {
            appLog(QString(errorTag) + "Ejecutando query: " + query.lastError().text(), 0);
        } else if (!query.first()) {
            empty = true;
        } else {
            // Columns are looked up by name, so their order in the file does not matter here. A
            // NULL reads as 0, false or empty.
            const QSqlRecord record = query.record();
            useProxy = integerOrZero(query.value(record.indexOf("useProxy"))) != 0;
            proxyIp = query.value(record.indexOf("ProxyIp")).toString();
            // Only the low 16 bits count: a stored 70000 would come back as 4464.
            proxyPort = quint16(integerOrZero(query.value(record.indexOf("ProxyPort"))) & 0xFFFF);
            proxyUser = query.value(record.indexOf("ProxyUser")).toString();
            proxyPass = query.value(record.indexOf("ProxyPass")).toByteArray();
            priorizedWs = integerOrZero(query.value(record.indexOf("PriorizedWs"))) != 0;
            found = true;
            result = true;
        }
    }
    if (empty) {
        // first() also returns false when reading the row fails, so the count decides. 0 rows is a
        // true empty table: found false, result true. Any other count turns the call into a
        // failure, and -1 also has the table created for next time.
        const qint16 rows = qint16(count(QStringLiteral("userConfiguration"), QString()));
        found = rows != 0;
        result = !found;
        if (rows < 0)
            createUserConfigurationTable();
    }
    close();
    return result;
}

// Adds one top-up to the history and then trims it. uid must point to at least 4 bytes, of which
// exactly 4 are stored. Failures are logged and not reported to the caller.
void Sqlite::insertRecarga(const quint8* uid, quint32 saldoAnterior, quint32 saldoActual, quint32 saldoCargado,
                           QByteArray cardLogicNumber, QByteArray numeroTicket)
{
    if (!open(Config::instance()->getHistorialDbPath(), KindHistorial))
        return;
    bool executed = false;
    {
        QSqlQuery query(*database);
        if (!query.prepare(QStringLiteral("insert into operations values(:1,:2,:3,:4,:5,:6,:7,:8);"))) {
            appLog(QString(errorTag) + "Preparando query: " + query.lastError().text(), 0);
        } else {
            // Type 2 marks a top-up; getHistorial() reads the previous balance, the loaded amount
            // and the ticket for this type only.
            query.bindValue(":1", 2);
            query.bindValue(":2", QByteArray(reinterpret_cast<const char*>(uid), 4));
            query.bindValue(":3", LDateTime::now().format(QStringLiteral("dd/MM/yy hh:mm")));
            query.bindValue(":4", saldoAnterior);
            query.bindValue(":5", saldoActual);
            query.bindValue(":6", saldoCargado);
            query.bindValue(":7", QString::fromUtf8(cardLogicNumber));
            query.bindValue(":8", QString::fromUtf8(numeroTicket));
            executed = query.exec();
            if (!executed)
                appLog(QString(errorTag) + "Ejecutando query: " + query.lastError().text(), 0);
        }
    }
    // Trimming follows a successful insert, while the database is still open and after the insert
    // query is gone. The new row has the highest rowid and so is not among those removed.
    if (executed)
        trimOperations();
    close();
}

void Sqlite::insertConsultaSaldo(const quint8*, quint32, QByteArray)
{
}

// Returns the newest operations first, ten rows at most. An empty list can mean an empty history
// or a failure, which is only logged.
QVector<OperationRecord> Sqlite::getHistorial()
{
    QVector<OperationRecord> list;
    if (!open(Config::instance()->getHistorialDbPath(), KindHistorial))
        return list;
    const int rows = count(QStringLiteral("operations"), QString());
    {
        QSqlQuery query(*database);
        if (!query.prepare(QStringLiteral("select * from operations order by rowid desc;"))) {
            appLog(QString(errorTag) + "Preparando query: " + query.lastError().text(), 0);
        } else if (!query.exec()) {
            appLog(QString(errorTag) + "Preparando query: " + query.lastError().text(), 0);
        } else if (query.first()) {
            const QSqlRecord rec = query.record();
            const int cTipo = rec.indexOf("tipoConsulta");
            const int cUid = rec.indexOf("uid");
            const int cFecha = rec.indexOf("fecha");
            const int cActual = rec.indexOf("saldoActual");
            const int cAnterior = rec.indexOf("saldoAnterior");
            const int cCargado = rec.indexOf("saldoCargado");
            const int cTicket = rec.indexOf("NumeroTicketKiro");
            const int cCard = rec.indexOf("cardLogicNumber");
            // If the count failed, rows is -1 and the loop does not run.
            int places = qMin(rows, 10);
            while (places > 0) {
                // A place is used up before the row is judged, so a skipped row is not made up for
                // by an older one: with two unusable rows among the newest ten, eight are
                // returned.
                --places;
                OperationRecord r;
                qint64 v = 0;
                bool keep = toInteger(query.value(cTipo), v);
                if (keep) {
                    r.tipoConsulta = quint8(v & 0xFF);
                    const QByteArray uid = query.value(cUid).toByteArray();
                    // Copies 7 bytes at most, however long the stored BLOB is; the rows of
                    // insertRecarga() supply 4.
                    if (!uid.isEmpty())
                        std::memcpy(r.uid, uid.constData(), size_t(qMin(uid.size(), 7)));
                    r.fecha = query.value(cFecha).toString();
                    keep = toInteger(query.value(cActual), v);
                    // The balances were bound as unsigned numbers, and the narrowing restores the
                    // sign: -5 is stored as 4294967291 and comes back as -5. After a failed
                    // conversion the value is meaningless, but keep is false and the record is
                    // dropped.
                    r.saldoActual = qint32(v);
                }
                // A top-up without a readable previous balance or loaded amount is left out
                // altogether; for other types these fields are not read.
                if (keep && r.tipoConsulta == 2) {
                    keep = toInteger(query.value(cAnterior), v);
                    r.saldoAnterior = qint32(v);
                    if (keep) {
                        keep = toInteger(query.value(cCargado), v);
                        r.saldoCargado = qint32(v);
                    }
                    if (keep)
                        r.numeroTicket = query.value(cTicket).toString();
                }
                if (keep) {
                    r.cardLogicNumber = query.value(cCard).toString();
                    list.append(r);
                }
                if (!query.next())
                    break;
            }
        }
    }
    close();
    return list;
}

// Prepares and runs a statement that has no placeholders, logging its text on failure. After true
// a select stands before its first row, so the caller still has to call first().
bool Sqlite::runMarksStatement(QSqlQuery& query, const QString& statement)
{
    if (!query.prepare(statement)) {
        updaterLog(QString(tag) + "Preparando query( " + statement + " )" + query.lastError().text());
        return false;
    }
    if (!query.exec()) {
        updaterLog(QString(tag) + "Ejecutando query( " + statement + " )" + query.lastError().text());
        return false;
    }
    return true;
}

// Stores the content of one mark, updating when a row with the same four key values exists and
// inserting otherwise. True means the write was executed.
bool Sqlite::setMark(quint32 markId, quint8 tipoDisp, quint16 tipoUpd, quint32 version, const quint8* data,
                     quint32 length)
{
    if (!open(Config::instance()->getMarksDbPath(), KindMarks))
        return false;
    const QString condition = "markId=" + num(markId) + " and tipoDisp=" + num(tipoDisp) +
                              " and tipoUpd=" + num(tipoUpd) + " and version=" + num(version);
    const qint16 rows = qint16(count(QStringLiteral("marks"), "where " + condition));
    // Unlike saveUserConfiguration(), a failed count creates no table here; the call just fails.
    if (rows < 0) {
        close();
        return false;
    }
    // A null pointer or length 0 stores empty content, which getMark() accepts when the expected
    // length is 0.
    const QByteArray content =
        (data && length) ? QByteArray(reinterpret_cast<const char*>(data), int(length)) : QByteArray();
    bool stored = false;
    {
        QSqlQuery query(*database);
        QString statement;
        bool prepared;
        if (rows > 0) {
            // The condition already names the version, so the row keeps its version and the data
            // is what changes.
            statement = "Update marks set version = :1, data = :2 where " + condition;
            prepared = query.prepare(statement);
            if (!prepared) {
                updaterLog(QString(tag) + "Preparando query: " + query.lastError().text());
            } else {
                query.bindValue(":1", version);
                query.bindValue(":2", content);
            }
        } else {
            statement = QStringLiteral(" insert into marks values(:1,:2,:3,:4,:5);");
            prepared = query.prepare(statement);
            if (!prepared) {
                updaterLog(QString(tag) + "Preparando query( " + statement + " )" + query.lastError().text());
            } else {
                // The values go in by position and must follow the column order of marksDdl.
                query.bindValue(":1", markId);
                query.bindValue(":2", uint(tipoDisp));
                query.bindValue(":3", int(tipoUpd));
                query.bindValue(":4", version);
                query.bindValue(":5", content);
            }
        }
        if (prepared) {
            stored = query.exec();
            if (!stored)
                updaterLog(QString(tag) + "Ejecutando query( " + statement + " )" + query.lastError().text());
        }
    }
    close();
    return stored;
}

// Reads the content of one mark into data. On entry *version selects the row and on return it
// holds the version found; *length is the exact size the caller expects and is not changed. Null
// pointers count as 0 for both.
bool Sqlite::getMark(quint32 markId, quint8 tipoDisp, quint16 tipoUpd, quint32* version, quint8* data,
                     const quint32* length)
{
    if (!open(Config::instance()->getMarksDbPath(), KindMarks))
        return false;
    const quint32 wanted = version ? *version : 0;
    // A given version is matched exactly; 0 asks for the greatest version, compared as a number (the
    // column holds decimal text, whose own order would put 9 after 10).
    QString statement;
    if (wanted == 0) {
        // With a single max(), SQLite takes the bare data column from the row that holds the
        // greatest version, so both values belong together. An aggregate without "group by"
        // returns a row even if nothing matches; the version then reads as 0 and the content as
        // empty.
        statement = "select max(CAST(version AS INTEGER)),data from marks where markId=" + num(markId) +
                    " and tipoDisp=" + num(tipoDisp) + " and tipoUpd=" + num(tipoUpd);
    } else {
        statement = "select version,data from marks where markId=" + num(markId) + " and tipoDisp=" + num(tipoDisp) +
                    " and tipoUpd=" + num(tipoUpd) + " and version=" + num(wanted);
    }
    bool haveRow = false;
    QByteArray content;
    quint32 foundVersion = 0;
    {
        QSqlQuery query(*database);
        if (runMarksStatement(query, statement) && query.first()) {
            haveRow = true;
            foundVersion = quint32(unsignedOrZero(query.value(0)));
            content = query.value(1).toByteArray();
        }
    }
    close();
    if (!haveRow)
        return false;
    // Written before the size test, so the caller learns the version even when false follows
    // because the size differs.
    if (version)
        *version = foundVersion;
    const quint32 expected = length ? *length : 0;
    // Content of another size is refused whole, neither cut nor padded: 100 stored bytes do not
    // satisfy a request for 64. This keeps the copy within the caller's buffer, which must hold
    // *length bytes.
    if (quint32(content.size()) != expected)
        return false;
    if (expected > 0 && data)
        std::memcpy(data, content.constData(), expected);
    // If bytes were expected but data is null, nothing was copied and the result is false.
    return expected == 0 || data != nullptr;
}

// Appends the keys of the marks stored under markId to list, whose earlier entries stay. The rows
// come in whatever order SQLite gives.
bool Sqlite::listMarks(quint32 markId, std::vector<MarkKey>& list)
{
    if (!open(Config::instance()->getMarksDbPath(), KindMarks))
        return false;
    const QString statement = "select * from marks where markId=" + num(markId);
    bool ok = false;
    bool none = false;
    {
        QSqlQuery query(*database);
        if (runMarksStatement(query, statement)) {
            if (query.first()) {
                const QSqlRecord rec = query.record();
                const int cDisp = rec.indexOf("tipoDisp");
                const int cUpd = rec.indexOf("tipoUpd");
                const int cVersion = rec.indexOf("version");
                do {
                    MarkKey key;
                    // The text is read as a number and cut to the width of the field: "259" would
                    // give 3.
                    key.tipoDisp = quint8(unsignedOrZero(query.value(cDisp)) & 0xFF);
                    key.tipoUpd = quint16(unsignedOrZero(query.value(cUpd)) & 0xFFFF);
                    key.version = quint32(unsignedOrZero(query.value(cVersion)));
                    list.push_back(key);
                } while (query.next());
                ok = true;
            } else {
                none = true;
            }
        }
    }
    // No mark for this id counts as success only if the whole table is empty. If other ids have
    // marks, or the count fails with -1, the result is false and nothing was appended.
    if (none)
        ok = qint16(count(QStringLiteral("marks"), QString())) == 0;
    close();
    return ok;
}

// Removes the mark that matches all four values. True means the statement ran, even if no row
// matched.
bool Sqlite::deleteMark(quint32 markId, quint8 tipoDisp, quint16 tipoUpd, quint32 version)
{
    if (!open(Config::instance()->getMarksDbPath(), KindMarks))
        return false;
    const QString statement = "delete from  marks where markId=" + num(markId) + " and tipoDisp=" + num(tipoDisp) +
                              " and tipoUpd=" + num(tipoUpd) + " and version=" + num(version);
    bool ok;
    {
        QSqlQuery query(*database);
        ok = runMarksStatement(query, statement);
    }
    close();
    return ok;
}

// Works like deleteMark() but without markId, so it removes the matching marks of every id.
bool Sqlite::deleteMarks(quint8 tipoDisp, quint16 tipoUpd, quint32 version)
{
    if (!open(Config::instance()->getMarksDbPath(), KindMarks))
        return false;
    const QString statement = "delete from  marks where version=" + num(version) + " and tipoDisp=" + num(tipoDisp) +
                              " and tipoUpd=" + num(tipoUpd);
    bool ok;
    {
        QSqlQuery query(*database);
        ok = runMarksStatement(query, statement);
    }
    // The query's block has ended, so the connection is free to be closed.
    close();
    return ok;
}
