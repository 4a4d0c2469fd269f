#pragma once

#include <QAtomicInt>
#include <QFile>
#include <QMutex>
#include <QString>

// The update library's own text log: files "LogUpdater" + yyyyMMdd + "_" + hhmmss + ".txt" in the
// update-library log folder, each headed by the configuration banner. Process-wide, created on first use
// and never destroyed. Its level is -1 (nothing written, no file made) until the update library's
// configuration sets it to 6. Any thread may write; one mutex covers each whole line, banner included.
//
// Creating it also installs it as the database layer's UpdaterLogSink, so the marks database's messages
// come here.
class CUpdaterLog
{
public:
    // The single log, or null when it could not be created (the next call tries again).
    static CUpdaterLog* instance();

    // True when the configured level is at least level (level -1 admits nothing).
    bool isEnabled(quint8 level) const;
    // A negative level is refused (false, level unchanged).
    bool setLevel(qint32 level);
    qint32 level() const;

    // One line "dd-MM-yy hh:mm:ss " + text + "\n"; opens a file first when none is open. False when the
    // level is negative or no file could be opened.
    bool write(const QString& text);
    // write() when isEnabled(level).
    void log(const QString& text, quint8 level);

    // Opens a new file and writes the banner at its head; whether the file opened.
    bool openNewFile();
    // The current local time "dd-MM-yy hh:mm:ss " into prefix; true when today differs from the day of
    // the open file.
    bool linePrefix(QString& prefix) const;
    // The current local time "dd-MM-yy hh:mm:ss".
    static QString timestamp();

private:
    CUpdaterLog();
    bool openNewFileLocked();

    QFile file;
    QAtomicInt currentLevel;
    QString day;
    QMutex mutex;
};
