#pragma once

#include "core/util/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tavi {

// Only one-time reminders exist.
enum class ReminderKind { once };
enum class ReminderState { pending, fired, cancelled };

QString reminderKindName(ReminderKind kind);
ReminderKind parseReminderKind(const std::optional<QString>& text);
QString reminderStateName(ReminderState state);
ReminderState parseReminderState(const std::optional<QString>& text);

// Whole milliseconds since the epoch, rounded towards minus infinity for times before 1970.
std::int64_t toEpochMillis(const QDateTime& time);

// A one-time message to say to the user at a local time.
struct Reminder {
    QString id;
    QDateTime fireAt;
    QString message;
    QString sourceText;
    ReminderKind kind = ReminderKind::once;
    ReminderState state = ReminderState::pending;
    QDateTime createdAt;
    std::optional<QDateTime> firedAt;
    std::optional<QString> messageId;

    // New "rem" id, kind once, state pending, never fired.
    static Reminder create(const QDateTime& fireAt, const QString& message, const QDateTime& createdAt,
                           const QString& sourceText);

    // Also the row form.
    Json toJson() const;
    static Reminder fromJson(const Json& row);
};

} // namespace tavi
