#pragma once

#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>

// The application log's lines written since before that hold tag, each from the tag on (the time stamp
// cut off).
inline QStringList newLogLines(const QByteArray& before, const QByteArray& tag)
{
    QStringList lines;
    for (const QByteArray& line : KiroTest::logText().mid(before.size()).split('\n')) {
        const int at = line.indexOf(tag);
        if (at >= 0)
            lines.append(QString::fromUtf8(line.mid(at)));
    }
    return lines;
}

// Everything the update library's log files of this HOME hold so far, in file-name order.
inline QByteArray updaterLogText()
{
    return KiroTest::folderText(QDir::homePath() + "/KIRO/logs/Updater");
}

// The update library's log lines written since before that hold needle, without their time stamps.
inline QStringList newUpdaterLogLines(const QByteArray& before, const QByteArray& needle)
{
    static const int stampLength = int(sizeof "dd-MM-yy hh:mm:ss ") - 1;
    QStringList lines;
    for (const QByteArray& line : updaterLogText().mid(before.size()).split('\n')) {
        if (line.contains(needle))
            lines.append(QString::fromUtf8(line.mid(stampLength)));
    }
    return lines;
}
