#include "engine/EngineClock.h"

#include <QDateTime>
#include <QThread>

#include <atomic>
#include <mutex>

namespace
{
std::mutex anchorMutex;
std::atomic<unsigned> clockScale{1};
qint64 anchorRealMs = 0;   // real time when the scale was set
qint64 anchorEngineMs = 0; // engine time at that moment
} // namespace

quint32 EngineClock::now()
{
    const qint64 realMs = QDateTime::currentMSecsSinceEpoch();
    std::lock_guard<std::mutex> lock(anchorMutex);
    const unsigned s = clockScale.load();
    // Before any scaling both anchors are 0 and this is the system clock.
    return static_cast<quint32>((anchorEngineMs + (realMs - anchorRealMs) * s) / 1000);
}

void EngineClock::sleepSeconds(unsigned long seconds)
{
    sleepMs(seconds * 1000);
}

void EngineClock::sleepMs(unsigned long milliseconds)
{
    const unsigned s = clockScale.load();
    QThread::msleep(s <= 1 ? milliseconds : milliseconds / s);
}

void EngineClock::sleepUs(unsigned long microseconds)
{
    QThread::usleep(scaledUs(microseconds));
}

unsigned long EngineClock::scaledUs(unsigned long microseconds)
{
    const unsigned s = clockScale.load();
    return s <= 1 ? microseconds : microseconds / s;
}

void EngineClock::setScale(unsigned scale)
{
    if (scale < 1) {
        scale = 1;
    }
    std::lock_guard<std::mutex> lock(anchorMutex);
    const qint64 realMs = QDateTime::currentMSecsSinceEpoch();
    // Keep engine time continuous across the change.
    const qint64 engineMs = anchorEngineMs + (realMs - anchorRealMs) * clockScale.load();
    anchorRealMs = realMs;
    anchorEngineMs = engineMs;
    clockScale.store(scale);
}

unsigned EngineClock::scale()
{
    return clockScale.load();
}
