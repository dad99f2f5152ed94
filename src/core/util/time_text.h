#pragma once

#include <QDateTime>
#include <QString>

namespace tavi {

// How long ago `then` was, as the memory cards say it, both moments in local time: "刚刚" under a minute (and
// for a moment still to come), "N 分钟前", "N 小时前" under a day, then by calendar days: "昨天", "N 天前"
// under 30, "N 个月前" (30-day months) under 365, and the date ("2025 年 3 月 7 日") from there on.
QString relativeTime(const QDateTime& then, const QDateTime& now);

} // namespace tavi
