#pragma once

#include <QMetaType>
#include <QString>

namespace Yx {

// Acquisition time of a picture: microseconds since 1970-01-01T00:00:00 UTC.
class time_stamp
{
public:
    time_stamp() = default;
    explicit constexpr time_stamp(qint64 microseconds) : m_value(microseconds) {}

    // The system wall clock, truncated to whole microseconds.
    static time_stamp now();

    constexpr qint64 value() const { return m_value; }
    // Local time with millisecond precision, "yyyy-MM-dd HH:mm:ss.zzz".
    QString toString() const;

    friend constexpr bool operator==(time_stamp a, time_stamp b) { return a.m_value == b.m_value; }
    friend constexpr bool operator!=(time_stamp a, time_stamp b) { return a.m_value != b.m_value; }
    friend constexpr bool operator<(time_stamp a, time_stamp b) { return a.m_value < b.m_value; }

private:
    qint64 m_value = 0;
};

} // namespace Yx

Q_DECLARE_METATYPE(Yx::time_stamp)
