#pragma once

#include "updater/core/UpdaterCoreConfig.h"

#include <QString>
#include <QTime>

// The update library's settings on the application's side: its log's folder, name and level, an uptime
// clock, and the record the update core is built from. Everything is compiled in or derived from the
// application's folders. Process-wide, built on first use (on the GUI thread, before the updater thread
// starts) and never destroyed; afterwards only read.
class CUpdaterConfig
{
public:
    // The single object, built on first use; null when building it failed (the next call tries again).
    static CUpdaterConfig *instance();
    // The object when it has been built, without building it.
    static CUpdaterConfig *existingInstance();

    // The 23 lines that head every update-library log file, each behind one time stamp.
    QString configurationBanner() const;

    // Paths below the executable's folder; no flow uses them.
    QString getEventosDbPath() const;
    QString getNewReleasePath() const;
    QString getAppPath() const;
    QString getParametrosDbPath() const;

    // Milliseconds, and whole seconds, since construction (the clock wraps to 0 after 24 hours).
    qint32 uptimeMs() const;
    qint32 uptimeSeconds() const;
    // For tests: from this moment on the uptime clock runs `scale` times faster (scale >= 1; 1 is the
    // real clock), so that the update core's cycle periods and command time-outs pass sooner. The
    // clock stays continuous across the change. Any thread.
    static void setUptimeScale(unsigned scale);

    QTime uptime;                 // started at construction
    QString logFolder;            // ends in a path separator
    QString logName;              // "LogUpdater"
    quint8 logLevel;              // 6
    UpdaterCoreConfig coreConfig;

private:
    CUpdaterConfig();
};
