/*
 * Turns second counts into local calendar fields and text, and supplies the current second from
 * the system clock or a replacement. Reads of the present go through currentSeconds(), so one
 * setClock() call moves now(), the default constructor and isOutOfSync() together. Calendar work
 * goes through localTime(), whose failure format() and hour() answer with a fallback.
 */
#include "LDateTime.h"

#include <atomic>

namespace
{

qint32 systemClock()
{
    const std::time_t t = std::time(nullptr);
    // Times before 1970 or past the signed 32-bit range become -1, and isOutOfSync() treats a
    // negative time as unusable.
    if (t < 0 || t > std::time_t(0x7FFFFFFF))
        return -1;
    return qint32(t);
}

std::atomic<LDateTime::Clock> activeClock{nullptr};

QString twoDigits(int v)
{
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}

} // namespace

void LDateTime::setClock(Clock clock)
{
    activeClock.store(clock);
}

qint32 LDateTime::currentSeconds()
{
    // Loaded once, so a setClock(nullptr) on another thread cannot slip in between the test and
    // the call.
    const Clock clock = activeClock.load();
    return clock ? clock() : systemClock();
}

LDateTime::LDateTime()
    : value(currentSeconds())
{
}

LDateTime::LDateTime(qint32 seconds)
    : value(seconds)
{
}

LDateTime::~LDateTime() = default;

LDateTime LDateTime::now()
{
    return LDateTime();
}

bool LDateTime::localTime(struct tm& out) const
{
    const std::time_t t = std::time_t(value);
    return localtime_r(&t, &out) != nullptr;
}

int LDateTime::hour() const
{
    struct tm t
    {
    };
    return localTime(t) ? t.tm_hour : -1;
}

LDateTime LDateTime::addSeconds(qint32 delta) const
{
    // Unsigned addition wraps on overflow, where signed addition would be undefined.
    return LDateTime(qint32(quint32(value) + quint32(delta)));
}

LDateTime LDateTime::setSeconds(qint32 seconds)
{
    value = seconds;
    return *this;
}

void LDateTime::set(qint32 seconds)
{
    value = seconds;
}

QString LDateTime::format(const QString& pattern) const
{
    struct tm t
    {
    };
    if (!localTime(t))
        return pattern;
    const int day = t.tm_mday;
    const int month = t.tm_mon + 1;
    const int year = t.tm_year + 1900;

    // Fields are replaced one after another in the same string; the inserted digits hold no
    // pattern letters, so later steps leave them alone. With "dd-MM-yy hh:mm:ss", 5 March 2024 at
    // 7:08:09 gives "05-03-24 07:08:09".
    QString r = pattern;
    if (r.contains(QLatin1String("dd")))
        r.replace(QLatin1String("dd"), twoDigits(day));
    else if (r.contains(QLatin1Char('d')))
        r.replace(QLatin1Char('d'), QString::number(day));

    if (r.contains(QLatin1String("MM")))
        r.replace(QLatin1String("MM"), twoDigits(month));
    else if (r.contains(QLatin1Char('M')))
        r.replace(QLatin1Char('M'), QString::number(month));

    // The four-letter forms are tried first, because "yy" alone would turn "yyyy" into "2424" for
    // 2024.
    if (r.contains(QLatin1String("yyyy")))
        r.replace(QLatin1String("yyyy"), QString::number(year));
    else if (r.contains(QLatin1String("YYYY")))
        r.replace(QLatin1String("YYYY"), QString::number(year));
    else if (r.contains(QLatin1String("yy")))
        r.replace(QLatin1String("yy"), twoDigits(year % 100));
    else if (r.contains(QLatin1String("YY")))
        r.replace(QLatin1String("YY"), twoDigits(year % 100));

    if (r.contains(QLatin1String("hh")) || r.contains(QLatin1String("HH"))) {
        if (r.contains(QLatin1String("hh")))
            r.replace(QLatin1String("hh"), twoDigits(t.tm_hour));
        else
            r.replace(QLatin1String("HH"), twoDigits(t.tm_hour));
    } else if (r.contains(QLatin1Char('h')) || r.contains(QLatin1Char('H'))) {
        r.replace(QLatin1Char('h'), QString::number(t.tm_hour));
        r.replace(QLatin1Char('H'), QString::number(t.tm_hour));
    }

    if (r.contains(QLatin1String("mm")))
        r.replace(QLatin1String("mm"), twoDigits(t.tm_min));
    else
        r.replace(QLatin1Char('m'), QString::number(t.tm_min));

    if (r.contains(QLatin1String("ss")))
        r.replace(QLatin1String("ss"), twoDigits(t.tm_sec));
    else
        r.replace(QLatin1Char('s'), QString::number(t.tm_sec));

    return r;
}

bool LDateTime::isOutOfSync(quint32 tolerance) const
{
    const qint64 current = currentSeconds();
    if (current < 0)
        return true;
    // The sums are made in 64 bits so they cannot wrap. Value 1000 with tolerance 60 accepts 940
    // to 1060 inclusive; 1061 is out of sync.
    const qint64 low = qint64(value) - qint64(tolerance);
    const qint64 high = qint64(value) + qint64(tolerance);
    return current > high || current < low;
}
