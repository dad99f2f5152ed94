/*
 * Maps reminders to and from JSON rows, with times as epoch milliseconds and enums as their text
 * names. Reading fills in defaults for absent fields instead of failing, so a caller that needs an
 * id has to check for it beforehand. New reminders get their id in create, while fromJson takes
 * the stored one.
 */
#include "core/reminder/reminder.h"

#include "core/util/ids.h"

namespace tavi {

QString reminderKindName(ReminderKind) {
    return QStringLiteral("once");
}

ReminderKind parseReminderKind(const std::optional<QString>&) {
    return ReminderKind::once;
}

QString reminderStateName(ReminderState state) {
    switch (state) {
    case ReminderState::pending:
        return QStringLiteral("pending");
    case ReminderState::fired:
        return QStringLiteral("fired");
    case ReminderState::cancelled:
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("pending");
}

ReminderState parseReminderState(const std::optional<QString>& text) {
    // An empty optional compares unequal to a string, so absent and unknown text both fall through
    // to pending.
    if (text == QStringLiteral("fired"))
        return ReminderState::fired;
    if (text == QStringLiteral("cancelled"))
        return ReminderState::cancelled;
    return ReminderState::pending;
}

std::int64_t toEpochMillis(const QDateTime& time) {
    // QDateTime already keeps whole milliseconds, floored for negative times.
    return time.toMSecsSinceEpoch();
}

namespace {

// Accepts integers only; null, text or a fraction such as 1.5 becomes the epoch itself.
QDateTime timeOf(const Json& value) {
    if (value.is_number_integer())
        return QDateTime::fromMSecsSinceEpoch(value.get<std::int64_t>());
    return QDateTime::fromMSecsSinceEpoch(0);
}

// A missing key and an explicit null look the same to the callers.
Json member(const Json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? Json(nullptr) : *it;
}

} // namespace

Reminder Reminder::create(const QDateTime& fireAt, const QString& message, const QDateTime& createdAt,
                          const QString& sourceText) {
    Reminder r;
    r.id = newId(QStringLiteral("rem"));
    r.fireAt = fireAt;
    r.message = message;
    r.sourceText = sourceText;
    r.createdAt = createdAt;
    return r;
}

Json Reminder::toJson() const {
    Json map = Json::object();
    map["id"] = toUtf8(id);
    map["fire_at"] = toEpochMillis(fireAt);
    map["message"] = toUtf8(message);
    map["source_text"] = toUtf8(sourceText);
    map["kind"] = toUtf8(reminderKindName(kind));
    map["state"] = toUtf8(reminderStateName(state));
    map["created_at"] = toEpochMillis(createdAt);
    // Unset optionals are written as null, so the row has the same keys whether or not the
    // reminder has fired.
    map["fired_at"] = firedAt ? Json(toEpochMillis(*firedAt)) : Json(nullptr);
    map["message_id"] = messageId ? Json(toUtf8(*messageId)) : Json(nullptr);
    return map;
}

Reminder Reminder::fromJson(const Json& row) {
    Reminder r;
    r.id = jsonString(row, "id").value_or(QString());
    r.fireAt = timeOf(member(row, "fire_at"));
    r.message = jsonString(row, "message").value_or(QString());
    r.sourceText = jsonString(row, "source_text").value_or(QString());
    r.kind = parseReminderKind(jsonString(row, "kind"));
    r.state = parseReminderState(jsonString(row, "state"));
    r.createdAt = timeOf(member(row, "created_at"));
    // Null has to be tested before timeOf, which would turn it into the epoch and make an unfired
    // reminder look fired in 1970.
    if (const Json fired = member(row, "fired_at"); !fired.is_null())
        r.firedAt = timeOf(fired);
    r.messageId = jsonString(row, "message_id");
    return r;
}

} // namespace tavi
