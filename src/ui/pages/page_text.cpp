/*
 * Turns values from the data into text for the pages: a timestamp is measured against the clock at
 * the moment of the call, and a memory kind is looked up by exact match.
 */
#include "page_text.h"

#include "core/util/time_text.h"

#include <QDateTime>

namespace tavi {

QString PageText::relativeTime(qint64 msSinceEpoch) {
    // The qualifier picks the two-argument free function; unqualified, the name would find this
    // member.
    return tavi::relativeTime(QDateTime::fromMSecsSinceEpoch(msSinceEpoch), QDateTime::currentDateTime());
}

QString PageText::kindLabel(const QString& kind) {
    if (kind == QLatin1String("fact"))
        return QStringLiteral("事实");
    if (kind == QLatin1String("preference"))
        return QStringLiteral("偏好");
    if (kind == QLatin1String("event"))
        return QStringLiteral("经历");
    if (kind == QLatin1String("relation"))
        return QStringLiteral("关系");
    if (kind == QLatin1String("summary"))
        return QStringLiteral("小结");
    return kind;
}

} // namespace tavi
