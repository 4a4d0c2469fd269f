#pragma once

#include "updater/support/CUpdaterLog.h"

#include <QString>

// The update integration writes its lines to the update library's log at level 0, and only while that
// log exists and admits the level.
inline void writeUpdaterLine(const QString& text)
{
    if (CUpdaterLog* log = CUpdaterLog::instance()) {
        if (log->isEnabled(0)) {
            log->write(text);
        }
    }
}
