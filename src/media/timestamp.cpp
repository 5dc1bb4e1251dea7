#include "media/timestamp.h"

#include <QDateTime>

#include <chrono>

namespace Yx {

time_stamp time_stamp::now()
{
    // 100-ns ticks since the epoch, divided by 10: whole microseconds.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const qint64 ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return time_stamp(ticks / 10);
}

QString time_stamp::toString() const
{
    return QDateTime::fromMSecsSinceEpoch(m_value / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace Yx
