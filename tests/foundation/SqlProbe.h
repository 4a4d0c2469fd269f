/*
 * Opens a SQLite connection under a name of its own in the constructor, finds it again by that
 * name for each statement, and closes and unregisters it in the destructor. No QSqlDatabase is
 * kept as a member, because Qt expects no live handle when a connection is removed. Failures show
 * only as false, an empty list or an invalid QVariant.
 */
#pragma once

// A connection of the test's own to a database file, for setting up and inspecting tables behind the
// back of the layer under test.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

class SqlProbe
{
public:
    explicit SqlProbe(const QString& path)
    {
        // addDatabase replaces a connection whose name is already in use, so each probe takes the
        // next number.
        static int serial = 0;
        name = QStringLiteral("probe-%1").arg(++serial);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            opened = db.open();
        }
    }
    ~SqlProbe()
    {
        {
            // The inner block ends this handle's life before removeDatabase runs.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    bool isOpen() const { return opened; }

    bool exec(const QString& sql, const QVariantList& binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(name, false));
        if (!q.prepare(sql))
            return false;
        for (const QVariant& b : binds)
            q.addBindValue(b);
        return q.exec();
    }

    // First column of every row.
    QVariantList column(const QString& sql, const QVariantList& binds = {})
    {
        QVariantList out;
        QSqlQuery q(QSqlDatabase::database(name, false));
        if (!q.prepare(sql))
            return out;
        for (const QVariant& b : binds)
            q.addBindValue(b);
        if (!q.exec())
            return out;
        while (q.next())
            out.append(q.value(0));
        return out;
    }

    QVariant value(const QString& sql, const QVariantList& binds = {})
    {
        const QVariantList c = column(sql, binds);
        // An invalid QVariant means no row or a failed statement; callers can't tell which.
        return c.isEmpty() ? QVariant() : c.first();
    }

    QString schema(const QString& table)
    {
        return value(QStringLiteral("select sql from sqlite_master where type='table' and name=?"), {table}).toString();
    }

private:
    QString name;
    bool opened = false;
};
