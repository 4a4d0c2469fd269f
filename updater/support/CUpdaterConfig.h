#pragma once

#include "updater/core/UpdaterCoreConfig.h"

#include <QElapsedTimer>
#include <QString>

// The update library's settings on the application's side: its log's folder, name and level, an uptime
// clock, and the record the update core is built from. Everything is compiled in or derived from the
// application's folders. Process-wide, built on first use (on the GUI thread, before the updater thread
// starts) and never destroyed; afterwards only read.
class CUpdaterConfig
{
public:
    // The single object, built on first use; null when building it failed (the next call tries again).
    static CUpdaterConfig* instance();
    // The object when it has been built, without building it.
    static CUpdaterConfig* existingInstance();

    // The 23 lines that head every update-library log file, each behind one time stamp.
    QString configurationBanner() const;

    // Paths below the executable's folder; no flow uses them.
    QString getEventosDbPath() const;
    QString getNewReleasePath() const;
    QString getAppPath() const;
    QString getParametrosDbPath() const;

    // Milliseconds since construction on the system's monotonic clock: it never goes back and does
    // not follow changes of the local clock or summer time. The update library's interface hands the
    // core this count, and its whole seconds, modulo 2^32.
    qint64 uptimeMs() const;
    // For tests: from this moment on the uptime clock runs `scale` times faster (scale >= 1; 1 is the
    // real clock), so that the update core's cycle periods and command time-outs pass sooner. The
    // clock stays continuous across the change. Any thread.
    static void setUptimeScale(unsigned scale);
    // For tests: the uptime clock jumps `milliseconds` ahead at once (a day, or to just before its
    // 32-bit wrap), and runs on from there. Any thread.
    static void advanceUptime(qint64 milliseconds);

    QElapsedTimer uptime; // started at construction; monotonic
    QString logFolder;    // ends in a path separator
    QString logName;      // "LogUpdater"
    quint8 logLevel;      // 6
    UpdaterCoreConfig coreConfig;

private:
    CUpdaterConfig();
};
