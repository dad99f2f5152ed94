/*
 * Keeps reminders as rows that pass through JSON in both directions: save() binds the members of
 * the reminder's JSON to named parameters, and the reads turn a row back into JSON for
 * reminderOfRow. One column list feeds the write and the selects, so they can't drift apart.
 * cancel() bypasses that mapping and changes only the state column, under a condition.
 */
#include "services/storage/reminder_store.h"

#include "services/storage/database.h"
#include "services/storage/sql_row.h"

#include <sqlite3.h>

namespace tavi {

namespace {
// These names must match both the table below and the keys of Reminder::toJson. bindRow throws on
// a key that is missing here and on a column the JSON lacks, so even an unset fired_at needs a
// member, with null as its value.
const QStringList kColumns{
    QStringLiteral("id"),          QStringLiteral("fire_at"),  QStringLiteral("message"),
    QStringLiteral("source_text"), QStringLiteral("kind"),     QStringLiteral("state"),
    QStringLiteral("created_at"),  QStringLiteral("fired_at"), QStringLiteral("message_id")};
} // namespace

SqliteReminderStore::SqliteReminderStore(std::shared_ptr<Database> db)
    : m_db(std::move(db)) {}

void SqliteReminderStore::createSchema(Database& db) {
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
    // Equality on state, then fire_at and id in order, is the shape of the query in pending(), so
    // SQLite can read its first 100 rows without sorting.
    db.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_reminders_pending ON reminders(state, fire_at ASC, id ASC)"));
}

// Replaces the whole row, state included, whatever state was stored before.
void SqliteReminderStore::save(const Reminder& reminder) {
    static const QString sql = upsertSql(QStringLiteral("reminders"), kColumns);
    SqlStatement statement = m_db->prepare(sql);
    bindRow(statement, reminder.toJson());
    statement.run();
    _notifySaved();
}

// `orderAndLimit` becomes part of the SQL text, so pass only fixed strings; `state` is bound. The
// limit counts rows before unreadable ones are dropped: if 2 of 100 selected rows don't convert,
// the list has 98.
QList<Reminder> SqliteReminderStore::_select(const QString& state, const QString& orderAndLimit) {
    SqlStatement statement =
        m_db->prepare(QStringLiteral("SELECT ") + kColumns.join(QStringLiteral(", ")) +
                      QStringLiteral(" FROM reminders WHERE state = :state ") + orderAndLimit);
    bindRow(statement, Json{{"state", toUtf8(state)}});
    QList<Reminder> out;
    while (statement.step()) {
        if (std::optional<Reminder> reminder = reminderOfRow(sqlRowJson(statement)))
            out.append(std::move(*reminder));
    }
    return out;
}

QList<Reminder> SqliteReminderStore::pending() {
    return _select(QStringLiteral("pending"), QStringLiteral("ORDER BY fire_at ASC, id ASC LIMIT 100"));
}

QList<Reminder> SqliteReminderStore::fired() {
    return _select(QStringLiteral("fired"), QStringLiteral("ORDER BY fired_at DESC, id ASC LIMIT 50"));
}

// Empty both when no row has the id and when reminderOfRow can't make a reminder of the row.
std::optional<Reminder> SqliteReminderStore::byId(const QString& id) {
    SqlStatement statement = m_db->prepare(QStringLiteral("SELECT ") + kColumns.join(QStringLiteral(", ")) +
                                           QStringLiteral(" FROM reminders WHERE id = ?"));
    statement.bind(1, id);
    if (!statement.step())
        return std::nullopt;
    return reminderOfRow(sqlRowJson(statement));
}

bool SqliteReminderStore::cancel(const QString& id) {
    // Conditional, like the claim that fires a reminder: of a cancel and a firing that meet, only one wins.
    SqlStatement statement =
        m_db->prepare(QStringLiteral("UPDATE reminders SET state = ? WHERE id = ? AND state = ?"));
    statement.bind(1, reminderStateName(ReminderState::cancelled));
    statement.bind(2, id);
    statement.bind(3, reminderStateName(ReminderState::pending));
    statement.run();
    return sqlite3_changes(m_db->handle()) == 1;
}

} // namespace tavi
