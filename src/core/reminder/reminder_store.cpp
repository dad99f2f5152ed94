/*
 * Turns a stored row into a reminder, refusing one whose id is absent or empty before other fields
 * are read.
 */
#include "core/reminder/reminder_store.h"

#include "core/util/log.h"

namespace tavi {

std::optional<Reminder> reminderOfRow(const Json& row) {
    const std::optional<QString> id = jsonString(row, "id");
    if (!id || id->isEmpty()) {
        debugLog(lcReminder, QStringLiteral("提醒行缺 id，已跳过：") + dumpJsonText(row));
        return std::nullopt;
    }
    return Reminder::fromJson(row);
}

} // namespace tavi
