#pragma once

#include "services/storage/database.h"
#include "services/storage/memory_store.h"
#include "services/storage/message_store.h"
#include "services/storage/reminder_store.h"

#include <QString>

#include <memory>

namespace tavi {

// The data root's database and the stores kept in it, opened the way every front end opens them. Nothing
// here needs the network, a key store or a browser, so tavi-cli's storage commands open only this (and start
// without loading any of those); the runtime opens its stores through it too.
struct LocalStores {
    std::shared_ptr<Database> database;
    std::shared_ptr<SqliteMessageStore> messages;
    std::shared_ptr<SqliteMemoryStore> memories;
    std::shared_ptr<SqliteReminderStore> reminders;

    // The data root (installed before) with its folder made and "tavi.db" opened, its schema up to date.
    // Throws TaviException when SQLite, the folder or the file cannot be used.
    static LocalStores open();
    // The database at `path` (":memory:" for one without a file), its folder made first.
    static std::shared_ptr<Database> openDatabase(const QString& path);
};

} // namespace tavi
