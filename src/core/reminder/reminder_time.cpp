/*
 * Writes reminder times as text, parses the strict form back, and checks that a parsed time lies
 * within the permitted window. Problems come back as message text rather than exceptions.
 * parseFireAt does not compare with the current time; that is left to windowError, which takes now
 * as an argument.
 */
#include "core/reminder/reminder_time.h"

#include <QRegularExpression>

namespace tavi::reminder_time {

namespace {
// The LL suffix keeps the product in 64 bits: 31,536,000,000 does not fit a 32-bit int.
constexpr qint64 kMaxAheadMs = 365LL * 24 * 60 * 60 * 1000;

QString twoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}
} // namespace

QString machineTime(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    // Seconds are cut off, not rounded: 15:00:59 is written as 15:00.
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(twoDigits(d.month()), twoDigits(d.day()), twoDigits(t.hour()), twoDigits(t.minute()));
}

QString friendly(const QDateTime& time) {
    return QString::number(time.date().month()) + QStringLiteral("月") + QString::number(time.date().day()) +
           QStringLiteral("日 ") + twoDigits(time.time().hour()) + QLatin1Char(':') +
           twoDigits(time.time().minute());
}

FireAt parseFireAt(const QString& text) {
    // [0-9] rather than \d: full-width and other Unicode digits are not accepted. \z, not $: "$" also matches
    // before a final "\n".
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2})\\z"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) {
        return {std::nullopt, QStringLiteral("`fire_at` 格式不对：「") + text +
                                  QStringLiteral("」。要写成 `YYYY-MM-DD HH:MM`，例如 2026-09-26 15:00。")};
    }
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    // The day is not range-checked here, since its upper limit depends on the month.
    if (month < 1 || month > 12 || hour > 23 || minute > 59)
        return {std::nullopt, QStringLiteral("`fire_at` 里的数字越界了：「") + text + QStringLiteral("」。")};
    // Day 31 of a 30-day month rolls into the next month, which the comparison below catches.
    const QDate date = QDate(year, month, 1).addDays(day - 1);
    // 2026-02-30 becomes 2 March and 2026-03-00 becomes 28 February, so both differ from the
    // input; year 0000 gives an invalid date.
    if (!date.isValid() || date.year() != year || date.month() != month || date.day() != day)
        return {std::nullopt,
                QStringLiteral("`fire_at` 不是真实存在的日期：「") + text + QStringLiteral("」。")};
    return {QDateTime(date, QTime(hour, minute)), QString()};
}

QString windowError(const QDateTime& fireAt, const QDateTime& now, const QString& text) {
    // A time equal to now counts as past.
    if (fireAt <= now) {
        return QStringLiteral("`fire_at` 是过去的时间（") + text +
               QStringLiteral("）。设不了已经过去的提醒。");
    }
    if (now.msecsTo(fireAt) > kMaxAheadMs) {
        return QStringLiteral("`fire_at` 太远了（") + text +
               QStringLiteral("）。最多只能设一年以内——这个多半是年份写错了，确认一下。");
    }
    return QString();
}

} // namespace tavi::reminder_time
