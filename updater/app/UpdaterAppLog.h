#pragma once

#include "updater/support/CUpdaterLog.h"

#include <QString>

// The update integration writes its lines to the update library's log at level 0, and only while that
// log exists and admits the level.
inline void writeUpdaterLine(const QString& text)
{
    if (CUpdaterLog* log = CUpdaterLog::instance()) {
        log->log(text, 0);
    }
}

// The interface implementation's lines, and those of the update file table behind it.
inline void writeInterfazLine(const QString& text)
{
    writeUpdaterLine(QStringLiteral("UPDATER_INTERFAZ: ") + text);
}

inline void writeInterfazError(const QString& text)
{
    writeUpdaterLine(QStringLiteral("UPDATER_INTERFAZ: **** Error ") + text);
}
