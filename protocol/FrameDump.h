#pragma once

#include <QByteArray>

#include <ostream>

// Pieces of the frame dumps, whose lines open with the application log's Log::stamp(). Internal to the
// protocol library.
namespace FrameDump {

// One line, its bytes as they are, then a line feed; the stream is flushed after it.
inline void line(std::ostream &stream, const QByteArray &text)
{
    stream.write(text.constData(), text.size());
    stream << '\n' << std::flush;
}

} // namespace FrameDump
