#pragma once

// What the files of MainMenuChannel share for their lines: the window's tag, the mask that stands in
// for a password, and the line for the program's log. Included by those files only.

#include "foundation/Log.h"

#include <QByteArray>

namespace ChannelLog
{
inline const QByteArray kTag("MainMenu: ");
inline const QByteArray kHiddenPassword("*********");

// One line for the program's log, under the window's tag.
inline void logLine(const QByteArray& text, quint8 level)
{
    if (Log* log = Log::instance()) {
        log->write(kTag + text, level);
    }
}
} // namespace ChannelLog
