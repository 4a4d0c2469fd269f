#pragma once

#include <QMutex>
#include <QString>

#include <map>
#include <memory>

class QFile;

// The disk files the update core has open through the interface implementation: the core sees small
// file numbers, the table maps each to an open file. Numbers start at 2 (1 is the in-memory reader
// firmware, 0 is never used) and are never handed out twice; at most 30 files are open at a time.
//
// One table for the process, created on first use and never destroyed, so a number stays valid across
// rebuilds of the update core until it is closed. Only the updater thread uses it; the mutex guards the
// map all the same. Failures are "UPDATER_INTERFAZ: **** Error " lines in the update library's log.
class CUpdaterFileTable
{
public:
    static constexpr int kMaxOpenFiles = 30;

    // Null when the table cannot be created; the next call tries again.
    static CUpdaterFileTable* instance();

    // A file number (2 or more), or -2 when the file cannot be opened or too many are open.
    qint32 create(const QString& path, bool readOnly, bool create, bool truncate, bool append);
    // The open file of that number; null (with a line) for an unknown number. Callers hold the mutex.
    QFile* find(qint32 number);
    // Bytes read or written, the size: -1 for an unknown number or an I/O failure. A write counts once
    // it is flushed; a size follows a flush, so a full disk reads as a failed write and a failed size.
    qint64 read(qint32 number, char* buffer, qint32 count);
    qint64 write(qint32 number, const char* data, qint32 count);
    qint64 size(qint32 number);
    // origin 1 counts from the current position, any other from the start: 1 positioned, 0 the
    // positioning failed, -1 unknown number.
    qint32 seek(qint32 number, qint64 offset, qint32 origin);
    bool close(qint32 number);
    bool closeAll();
    // The size of the file at path, opened on its own; -1 when it cannot be opened.
    qint64 sizeOfFile(const QString& path);

    int openCount();

private:
    CUpdaterFileTable();

    qint32 nextNumber = 2;
    std::map<qint32, std::unique_ptr<QFile>> files;
    QMutex mutex;
};
