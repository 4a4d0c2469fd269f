#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

class QSqlDatabase;
class QSqlQuery;

// One row of the history table in memory.
struct OperationRecord
{
    quint8 tipoConsulta = 0;
    QString fecha;
    quint8 uid[7] = {};
    qint32 saldoAnterior = 0;
    qint32 saldoActual = 0;
    qint32 saldoCargado = 0;
    QString cardLogicNumber;
    QString numeroTicket;
};

// The key of one row of the marks table: device, update type and version, as its columns hold them.
struct MarkKey
{
    quint8 tipoDisp = 0;
    quint16 tipoUpd = 0;
    quint32 version = 0;
};

// The database helper, made on the stack for each use. Every table operation opens its database file,
// runs prepared statements and closes it again before it returns.
//
// The three databases live in the configuration folder: historial.db (operations), userConfig.db
// (userConfiguration) and marks.db (marks). Each thread has its own connection to each file, registered
// under the file's path on the thread's first open and kept until that thread ends: a connection can
// only be used on the thread that made it, and the history is written on the engine's thread, read on
// the GUI thread, and the marks are used on the updater thread.
//
// What the layer says about marks.db goes to the update library's log (UpdaterLogSink); everything else
// to the application log.
class Sqlite
{
public:
    // Database kinds for open().
    enum Kind
    {
        KindHistorial = 0,
        KindPlain = 1,
        KindUserConfig = 2,
        KindMarks = 3,
        KindExisting = 4, // fails when the file does not exist
    };

    Sqlite();
    virtual ~Sqlite(); // closes what is still open

    bool open(const QString& path, int kind);
    void close();
    bool isDriverFailure() const;
    bool isUserConfigRecreated() const;

    // "select count(*) from <table> <condition>;" on the open database; -1 on any failure.
    int count(const QString& table, const QString& condition);
    // Keeps the 20 newest rows of operations (by rowid). Needs an open database.
    void trimOperations();
    void createTable(int kind);
    void createOperationsTable();
    void createUserConfigurationTable();
    void createMarksTable();
    void dropTable(const QString& table);

    // Start-up check of the three databases: a missing table or one that lacks an expected column is
    // dropped and created again empty; a file SQLite cannot read is moved aside and created anew. True
    // when something failed to open or was rebuilt.
    bool checkIntegrity();
    // True when the table is healthy or the check could not run; false when it is missing or lacks an
    // expected column. Needs an open database.
    bool checkTable(const QString& table, const QStringList& expectedColumns);

    // User configuration (userConfig.db).
    bool saveUserConfiguration(quint8 useProxy, const QString& proxyIp, quint16 proxyPort, const QString& proxyUser,
                               const QByteArray& proxyPass, quint8 priorizedWs);
    bool loadUserConfiguration(bool& useProxy, QString& proxyIp, quint16& proxyPort, QString& proxyUser,
                               QByteArray& proxyPass, bool& priorizedWs, bool& found);

    // History (historial.db). uid points to the card's 7 bytes; the first 4 are stored.
    void insertRecarga(const quint8* uid, quint32 saldoAnterior, quint32 saldoActual, quint32 saldoCargado,
                       QByteArray cardLogicNumber, QByteArray numeroTicket);
    // A balance query leaves no trace: does nothing.
    void insertConsultaSaldo(const quint8* uid, quint32 saldo, QByteArray cardLogicNumber);
    // The 10 newest rows, newest first.
    QVector<OperationRecord> getHistorial();

    // Update marks (marks.db). Sqlite.cpp is the one place that writes the marks table; its callers are
    // the update library's marks (updater/app/CUpdaterInterfazMarks.cpp, which turns the table's keys into
    // update keys with updater/app/MarkKeys.h) and the installer manager's digests
    // (updater/app/Actualizador.cpp).
    bool setMark(quint32 markId, quint8 tipoDisp, quint16 tipoUpd, quint32 version, const quint8* data, quint32 length);
    // With *version not 0 the mark of exactly that version; with 0 the numerically greatest version, which
    // is written back. True when a mark was found whose content has exactly *length bytes (copied to data).
    bool getMark(quint32 markId, quint8 tipoDisp, quint16 tipoUpd, quint32* version, quint8* data,
                 const quint32* length);
    bool listMarks(quint32 markId, std::vector<MarkKey>& list);
    // True when the deletion ran.
    bool deleteMark(quint32 markId, quint8 tipoDisp, quint16 tipoUpd, quint32 version);
    bool deleteMarks(quint8 tipoDisp, quint16 tipoUpd, quint32 version);

private:
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    void createWith(const char* statement, bool toUpdaterLog);
    bool checkDatabase(const QString& path, int kind, const QString& table, const QStringList& expected);
    bool moveAside(const QString& path);
    bool runMarksStatement(QSqlQuery& query, const QString& statement);

    QSqlDatabase* database = nullptr;
    bool driverFailure = false;
    bool userConfigRecreated = false;
    bool lastCheckUnreadable = false; // the last checkTable failed because the file is no database
    QString openPath;
};

// True when some element of list equals name, ignoring case.
bool containsIgnoreCase(const QStringList& list, const QString& name);
