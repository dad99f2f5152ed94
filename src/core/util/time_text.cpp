#include "core/util/time_text.h"

#include <algorithm>

namespace tavi {

QString relativeTime(const QDateTime& then, const QDateTime& now) {
    const qint64 ms = then.msecsTo(now);
    if (ms < 0)
        return QStringLiteral("刚刚");
    const qint64 minutes = ms / 60'000;
    if (minutes < 1)
        return QStringLiteral("刚刚");
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" 分钟前");
    const qint64 hours = ms / 3'600'000;
    if (hours < 24)
        return QString::number(hours) + QStringLiteral(" 小时前");
    // Calendar days between the two local dates: a day that daylight saving shortens still counts as one.
    // A full day ago on the same date (a lengthened day) still reads as yesterday.
    const qint64 days = std::max<qint64>(1, then.toLocalTime().date().daysTo(now.toLocalTime().date()));
    if (days == 1)
        return QStringLiteral("昨天");
    if (days < 30)
        return QString::number(days) + QStringLiteral(" 天前");
    if (days < 365)
        return QString::number(days / 30) + QStringLiteral(" 个月前");
    const QDate date = then.toLocalTime().date();
    return QStringLiteral("%1 年 %2 月 %3 日").arg(date.year()).arg(date.month()).arg(date.day());
}

} // namespace tavi
