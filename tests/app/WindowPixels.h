#pragma once

// What the window tests read off the rendered window: a picture that no page
// shows, to be named in markup, and how much of it a widget shows.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace WindowPixels
{
// A small pure red picture in the test's HOME.
inline QString redPicture()
{
    const QString path = QDir::homePath() + "/red.png";
    if (!QFile::exists(path)) {
        QImage red(24, 24, QImage::Format_RGB32);
        red.fill(QColor(255, 0, 0));
        red.save(path);
    }
    return path;
}

// Pure red pixels the window shows inside the widget.
inline int redPixels(QWidget* window, QWidget* widget)
{
    const QImage img = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect r(widget->mapTo(window, QPoint(0, 0)), widget->size());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            n += (c.red() > 200 && c.green() < 60 && c.blue() < 60) ? 1 : 0;
        }
    }
    return n;
}
} // namespace WindowPixels
