#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ostream>
#include <utility>

// Pieces of the frame dumps, whose lines open with the application log's Log::stamp(). Internal to the
// protocol library.
namespace FrameDump
{

// One line, its bytes as they are, then a line feed; the stream is flushed after it.
inline void line(std::ostream& stream, const QByteArray& text)
{
    stream.write(text.constData(), text.size());
    stream << '\n' << std::flush;
}

// The lines of one dump after its header lines, each but a bare line opening with the one time stamp
// taken for them.
class Lines
{
public:
    Lines(std::ostream& stream, QByteArray stamp)
        : stream_(stream)
        , stamp_(std::move(stamp))
    {
    }

    // Without the time stamp.
    void line(const QByteArray& text) const { FrameDump::line(stream_, text); }
    // Time stamp, label, the value's bytes as they are.
    void text(const char* label, const QByteArray& value) const { line(stamp_ + label + value); }
    // Time stamp, label, the value in unsigned decimal.
    void number(const char* label, quint64 value) const { text(label, QByteArray::number(value)); }

private:
    std::ostream& stream_;
    const QByteArray stamp_;
};

} // namespace FrameDump
