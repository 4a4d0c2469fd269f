#pragma once

#include <QtGlobal>

// The engine's clock: whole seconds since 1970 and the sleeps of its polling
// loops. Every time-out of the engine reads this clock, so a test can run a
// long scenario faster by scaling it: with a scale of 10 one real second counts
// as ten engine seconds and every sleep lasts a tenth. A scale of 1 (the
// default) is the system clock and plain sleeps. Safe to use from any thread.
class EngineClock
{
public:
    // Current time in whole seconds since 1970-01-01 00:00 UTC.
    static quint32 now();

    static void sleepSeconds(unsigned long seconds);
    static void sleepMs(unsigned long milliseconds);
    static void sleepUs(unsigned long microseconds);
    // The real length of a wait that stands for `microseconds` of engine time.
    static unsigned long scaledUs(unsigned long microseconds);

    // For tests: from this moment on, time runs `scale` times faster (scale >= 1).
    static void setScale(unsigned scale);
    static unsigned scale();
};
