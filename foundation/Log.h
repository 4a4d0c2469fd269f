#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>

#include <fstream>

// The application log: one process-wide object, created on first use and never destroyed. Each
// accepted message becomes one line "dd-MM-yy hh:mm:ss " + text + "\n" in logs/Tandelo_yyyyMMdd.txt,
// named after the day the file was opened. Any thread may write; a mutex keeps lines whole.
//
// Building the log asks the configuration for the logs folder, and building the configuration writes to
// the log (database trace and errors). The object is registered before it asks, so those writes reach
// this same object; they are held back in memory and written once the log knows its folder.
class Log
{
public:
    // The process's log, or null when it could not be built (a later call tries again).
    static Log *instance();

    // Writes one line when level is at most the configured level; text is UTF-8 and written unchanged.
    // False when the level filter dropped the message or the file could not be opened.
    bool write(const QByteArray &text, quint8 level);

    // Closes and reopens the day's file once it has grown past 2 MiB.
    void rotateIfLarge();

    virtual ~Log();

private:
    Log();
    void init();
    bool openFile();
    bool ensureOpen();
    void writeLine(const QByteArray &line);
    void flushHeldBack();

    QMutex mutex;
    std::ofstream file;
    QString logsFolder;

    bool ready = false;                 // the logs folder is known
    QVector<QByteArray> heldBack;       // lines written before that, time stamps included
};
