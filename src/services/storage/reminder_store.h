#pragma once

#include "core/reminder/reminder_store.h"

#include <memory>

namespace tavi {

class Database;

// Reminders in the `reminders` table over the shared connection.
class SqliteReminderStore : public ReminderStore {
public:
    explicit SqliteReminderStore(std::shared_ptr<Database> db);

    // Table and index; created by DbSchema when the file is new or upgraded.
    static void createSchema(Database& db);

    void save(const Reminder& reminder) override;
    QList<Reminder> pending() override;
    QList<Reminder> fired() override;

    // The reminder with this id, whatever its state.
    std::optional<Reminder> byId(const QString& id);
    // Sets a pending reminder's state to cancelled; false when no pending reminder has this id.
    bool cancel(const QString& id);

private:
    QList<Reminder> _select(const QString& state, const QString& orderAndLimit);

    std::shared_ptr<Database> m_db;
};

} // namespace tavi
