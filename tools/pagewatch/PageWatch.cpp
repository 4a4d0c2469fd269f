/*
 * Turns show, hide and enable events of the running program's widgets into text lines in a file.
 * An event filter on the application object sees events before their receivers do, so eventFilter
 * drops unrelated types first and returns false on every path, which leaves the program's own
 * handling unchanged.
 */
#include "PageWatch.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

PageWatch::PageWatch(const QString& path)
    : file(path)
{
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        // If the file can't be opened no filter is installed, and the program runs on unwatched.
        QCoreApplication::instance()->installEventFilter(this);
    }
}

bool PageWatch::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::EnabledChange) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) {
        return false;
    }
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        if (type == QEvent::Show) {
            // One line whatever the text holds: a line break is written as the two characters \n.
            QByteArray text = box->text().toUtf8();
            // Backslashes must be doubled first. Done last, the backslash just written for a line
            // break would be doubled too, and a line feed would read like a literal backslash and
            // n.
            text.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r");
            note("box text " + text);
            note("box shown");
        } else if (type == QEvent::Hide) {
            note("box hidden");
        }
        return false;
    }
    const QByteArray name = widget->objectName().toUtf8();
    if (type == QEvent::EnabledChange) {
        if (qobject_cast<QPushButton*>(widget) && !name.isEmpty()) {
            note((widget->isEnabled() ? "enabled " : "disabled ") + name);
        }
        return false;
    }
    // A page: a full child of the top-level window, named "widget...".
    QWidget* window = widget->parentWidget();
    if (type == QEvent::Show && window && window->isWindow() && name.startsWith("widget")) {
        note("page " + name);
    }
    return false;
}

void PageWatch::note(const QByteArray& line)
{
    file.write(line + '\n');
}
