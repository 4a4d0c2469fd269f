#pragma once

// Small helpers shared by the reader-link tests: the log tap of the transport and a count of the libusb
// contexts and device handles alive.

#include "engine/CHidCom.h"

#include <QByteArrayList>
#include <QMutex>
#include <QMutexLocker>

class HidLogCapture
{
public:
    HidLogCapture()
    {
        CHidCom::setLogTap([this](const QByteArray& text, quint8 level) {
            QMutexLocker lock(&mutex);
            lines.append(text);
            levels.append(level);
        });
    }
    ~HidLogCapture() { CHidCom::setLogTap(nullptr); }

    QByteArrayList all()
    {
        QMutexLocker lock(&mutex);
        return lines;
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        lines.clear();
        levels.clear();
    }
    bool contains(const QByteArray& line)
    {
        QMutexLocker lock(&mutex);
        return lines.contains(line);
    }
    int countStartingWith(const QByteArray& prefix)
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const QByteArray& l : lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    int levelOf(const QByteArray& line)
    {
        QMutexLocker lock(&mutex);
        const int i = lines.indexOf(line);
        return i < 0 ? -1 : levels.at(i);
    }

private:
    QMutex mutex;
    QByteArrayList lines;
    QList<quint8> levels;
};

// libusb contexts and device handles alive in this process (UsbCallCounter.cpp).
int liveUsbContexts();
int liveUsbHandles();
