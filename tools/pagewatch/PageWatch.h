#pragma once

#include <QFile>
#include <QObject>

class QEvent;

// Tells a script what the program's window really shows. Loaded into the
// program as a Qt plugin, it watches every widget event of the process and
// appends one line to its file, at once, for each of these:
//   "page <name>"      a page of the window (a child named "widget...") is shown
//   "enabled <name>"   a push button becomes enabled
//   "disabled <name>"  a push button becomes disabled
//   "box text <text>"  a message box opens with that text (in UTF-8; a
//                      backslash, line feed and carriage return written as
//                      \\, \n and \r), followed at once by
//   "box shown"        and, when it closes, "box hidden"
// The last "page" line is the page on screen; counting lines tells a page
// shown again from one left up. The program itself knows nothing of it.
class PageWatch : public QObject
{
public:
    explicit PageWatch(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void note(const QByteArray& line);

    QFile file;
};
