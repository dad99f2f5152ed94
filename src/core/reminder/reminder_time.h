#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavi::reminder_time {

// "2026-09-26 15:00": the one form the model may pass and the form reminder_list shows.
QString machineTime(const QDateTime& time);
// "9月26日 15:00", for the answer to the model.
QString friendly(const QDateTime& time);

struct FireAt {
    std::optional<QDateTime> time; // set when the text is a real local date-time
    QString error;                 // the message for the model otherwise
};
// Strict "YYYY-MM-DD HH:MM" in local time: format, ranges, then the date must really exist.
FireAt parseFireAt(const QString& text);

// Empty when `fireAt` is after `now` and at most 365 days ahead; otherwise the rejection for the model.
QString windowError(const QDateTime& fireAt, const QDateTime& now, const QString& text);

} // namespace tavi::reminder_time
