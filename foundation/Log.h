#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <fstream>

class Config;

// The application log: one process-wide object, created on first use and never destroyed. Each
// accepted message becomes one line "dd-MM-yy hh:mm:ss " + text + "\n" in logs/Tandelo_yyyyMMdd.txt,
// named after the day the file was opened. Any thread may write; a mutex keeps lines whole.
//
// Building the log asks the configuration for the logs folder, and building the configuration writes to
// the log (database trace and errors). So the first instance() makes the configuration first; its first
// line makes the log, on the same thread, from the configuration being built, whose folder and level are
// already fixed (failing that, the first instance() makes it once the configuration stands). The log is
// whole when any thread can see it, and no thread waits for the configuration while it holds the log's
// mutex.
class Log
{
public:
    // The process's log, or null when it could not be built (a later call tries again).
    static Log* instance();

    // Writes one line when level is at most the configured level; text is UTF-8 and written unchanged.
    // False when the level filter dropped the message or the file could not be opened.
    bool write(const QByteArray& text, quint8 level);

    // Closes and reopens the day's file once it has grown past 2 MiB.
    void rotateIfLarge();

    // The time stamp that opens each line, "dd-MM-yy hh:mm:ss ", read from LDateTime's clock. The frame
    // dumps open their lines with it too.
    static QByteArray stamp();

    // The path of the file the log writes into, as it was opened (a run keeps it past midnight); empty
    // while no line has opened it.
    QString fileName();

    virtual ~Log();

private:
    explicit Log(const Config* config);
    bool openFile();
    bool ensureOpen();

    QMutex mutex;
    std::ofstream file;
    QString logsFolder;
    QString openName;
    const Config* config; // the process's configuration, possibly still being built on this thread
};
