#pragma once

// Shared by the Transaction*.cpp files only: the engine's log lines and the
// bound of one look at the back-end channel.

#include "engine/EngineClock.h"
#include "foundation/Log.h"

#include <QByteArray>

#include <sstream>

namespace TransactionLog
{
inline const QByteArray kTrace("Transaction: ");
inline const QByteArray kError("**** ERROR Transaction: ");
inline const QByteArray kWarning("==== WARNING Transaction: ");

inline void writeLog(const QByteArray& line, quint8 level)
{
    if (Log* log = Log::instance()) {
        log->write(line, level);
    }
}

inline void trace(const QByteArray& text, quint8 level = 4)
{
    writeLog(kTrace + text, level);
}

inline void error(const QByteArray& text)
{
    writeLog(kError + text, 0);
}

inline void warning(const QByteArray& text)
{
    writeLog(kWarning + text, 1);
}

// The frame's dump as bytes; the back-end's texts in it are as the back-end sent them.
template <typename Frame>
QByteArray dump(const Frame& frame)
{
    std::ostringstream stream;
    stream << frame;
    return QByteArray::fromStdString(stream.str());
}

inline QByteArray num(qint64 value)
{
    return QByteArray::number(value);
}

// The longest one look at the back-end channel may block. A wait ends as soon
// as the channel brings its event; this bound only sets how late a waiting
// loop notices its own flags (exit, reader removed, cancel) and the turn of
// its whole-second time-outs.
constexpr unsigned long kEsperaCanalUs = 20000;

inline int esperaCanal()
{
    return static_cast<int>(EngineClock::scaledUs(kEsperaCanalUs));
}
} // namespace TransactionLog
