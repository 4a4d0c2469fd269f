#pragma once

// Helpers shared by the protocol tests: literal frames written as hexadecimal
// text, the frame CRC computed by zlib (independently of the program), a view
// of the lines the application log gained during a step, and what a misused
// frame object must keep.

#include "foundation/Log.h"
#include "installation_settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <zlib.h>

#include <sstream>

namespace pts
{

// "01 06 0a" -> the bytes 0x01 0x06 0x0A; blanks are ignored.
inline QByteArray hx(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

inline quint32 zlibCrc(const QByteArray& data, quint32 start = InstallationSettings::frameCrcStart)
{
    return quint32(crc32(start, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// The frame body followed by its CRC, least significant byte first.
inline QByteArray withCrc(const QByteArray& body)
{
    const quint32 crc = zlibCrc(body);
    QByteArray out = body;
    out.append(char(crc));
    out.append(char(crc >> 8));
    out.append(char(crc >> 16));
    out.append(char(crc >> 24));
    return out;
}

// The file the application log writes into, as the log opened it (a run keeps the file of the day it
// opened it in, also past midnight).
inline QString logPath()
{
    Log* log = Log::instance();
    return log ? log->fileName() : QString();
}

// The log only writes when its folder exists; the program never creates it.
// Call before the first use of the log.
inline bool prepareLog()
{
    if (!QDir().mkpath(QDir::homePath() + "/KIRO/logs"))
        return false;
    Log* log = Log::instance();
    return log && log->write("protocol tests start", 0);
}

// Lines written to the application log since construction, without their
// 18-character time stamp.
class LogCapture
{
public:
    LogCapture()
        : start(currentSize())
    {
    }

    QList<QByteArray> lines() const
    {
        QFile file(logPath());
        QList<QByteArray> out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        file.seek(start);
        const QList<QByteArray> raw = file.readAll().split('\n');
        for (const QByteArray& line : raw) {
            if (!line.isEmpty())
                out.append(line.mid(18));
        }
        return out;
    }

    bool contains(const QByteArray& text) const { return lines().contains(text); }

    // Lines that begin with prefix.
    QList<QByteArray> withPrefix(const QByteArray& prefix) const
    {
        QList<QByteArray> out;
        for (const QByteArray& line : lines()) {
            if (line.startsWith(prefix))
                out.append(line);
        }
        return out;
    }

private:
    static qint64 currentSize()
    {
        QFile file(logPath());
        return file.exists() ? file.size() : 0;
    }

    qint64 start;
};

// A reader status answer: firmware 1.2.3, terminal 258, hardware 5.1, state 0.
inline QByteArray statusAnswer()
{
    return withCrc(hx("01 02 05 0000 01 0a0b0c0d 000a  010203 00000102 0501 00"));
}

// What misuse of a frame object must not change: the header values, the
// Encripted data and the frame that the object builds.
template <typename P>
QByteArray snapshot(P& p)
{
    QByteArray out;
    quint8 idSistema, comando, tipo;
    quint32 id;
    p.getHeader(idSistema, comando, tipo, id);
    out += QByteArray::number(idSistema) + ',' + QByteArray::number(comando) + ',' + QByteArray::number(tipo) + ',' +
           QByteArray::number(id) + ',';
    QByteArray enc;
    p.getEncriptedData(enc);
    out += enc.toHex() + ',';
    QByteArray frame;
    p.getBuffer(frame);
    out += frame.toHex();
    return out;
}

// Dump of a frame object, as the bytes it writes.
template <typename P>
QByteArray dumpBytes(const P& protocolo)
{
    std::ostringstream stream;
    stream << protocolo;
    return QByteArray::fromStdString(stream.str());
}

// The same as text lines, one character per byte.
template <typename P>
QStringList dumpLines(const P& protocolo)
{
    QStringList lines = QString::fromLatin1(dumpBytes(protocolo)).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace pts
