#pragma once

#include "services/database.h"

namespace tavi {

// One-time reminders in the `reminders` table.
class SqliteReminderStore {
public:
    static void _createSchema(Database& db);
};

} // namespace tavi
