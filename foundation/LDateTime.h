#pragma once

#include <QString>

#include <ctime>

// A local date and time held as a signed 32-bit count of seconds since 1970-01-01 00:00:00 UTC, with a
// pattern formatter ("dd-MM-yy hh:mm:ss", "yyyyMMdd", ...) and a clock-skew test. A plain value; each
// thread uses its own. The clock it reads can be replaced (tests move time by hand).
class LDateTime
{
public:
    using Clock = qint32 (*)();

    LDateTime(); // now
    explicit LDateTime(qint32 seconds);
    LDateTime(const LDateTime& other) = default;
    LDateTime& operator=(const LDateTime& other) = default;
    virtual ~LDateTime();

    static LDateTime now();

    // The value in local time written by the pattern: dd/d day, MM/M month, yyyy/YYYY/yy/YY year,
    // hh/HH/h/H hour, mm/m minute, ss/s second; everything else is copied.
    QString format(const QString& pattern) const;

    // True when the current time is unusable or lies more than tolerance seconds away from the value.
    bool isOutOfSync(quint32 tolerance) const;

    qint32 seconds() const { return value; }
    int hour() const;                     // local hour, -1 when not convertible
    bool localTime(struct tm& out) const; // false when not convertible
    LDateTime addSeconds(qint32 delta) const;
    LDateTime setSeconds(qint32 seconds); // returns a copy of the new value
    void set(qint32 seconds);

    bool operator==(const LDateTime& o) const { return value == o.value; }
    bool operator!=(const LDateTime& o) const { return value != o.value; }
    bool operator<(const LDateTime& o) const { return value < o.value; }
    bool operator<=(const LDateTime& o) const { return value <= o.value; }
    bool operator>(const LDateTime& o) const { return value > o.value; }
    bool operator>=(const LDateTime& o) const { return value >= o.value; }
    qint32 operator-(const LDateTime& o) const { return qint32(qint64(value) - qint64(o.value)); }

    // Replace the clock read by now(), the default constructor and isOutOfSync; null restores the
    // system clock.
    static void setClock(Clock clock);
    static qint32 currentSeconds();

private:
    qint32 value;
};
