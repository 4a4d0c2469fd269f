#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

#include "foundation/LDateTime.h"

// Pieces of the frame dumps. Internal to the protocol library.
namespace FrameDump {

// The time stamp that opens the lines of one dump, "dd-MM-yy hh:mm:ss ", read from the clock the logs
// read.
inline QByteArray stamp()
{
    return LDateTime::now().format(QStringLiteral("dd-MM-yy hh:mm:ss ")).toUtf8();
}

// One line, its bytes as they are, then a line feed; the stream is flushed after it.
inline void line(std::ostream &stream, const QByteArray &text)
{
    stream.write(text.constData(), text.size());
    stream << '\n' << std::flush;
}

} // namespace FrameDump
