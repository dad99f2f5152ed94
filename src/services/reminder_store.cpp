/*
 * Sets up the reminders table and its index; both statements use IF NOT EXISTS, so running them
 * again keeps existing rows.
 */
#include "services/reminder_store.h"

namespace tavi {

void SqliteReminderStore::_createSchema(Database& db) {
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS reminders (\n"
                              "  id TEXT PRIMARY KEY,\n"
                              "  fire_at INTEGER,\n"
                              "  message TEXT,\n"
                              "  source_text TEXT,\n"
                              "  kind TEXT,\n"
                              "  state TEXT,\n"
                              "  created_at INTEGER,\n"
                              "  fired_at INTEGER,\n"
                              "  message_id TEXT\n"
                              ")\n"));
    // A query for one state can read its rows already sorted by fire_at, with id settling equal
    // times.
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_reminders_pending ON reminders(state, fire_at ASC, id ASC)"));
}

} // namespace tavi
