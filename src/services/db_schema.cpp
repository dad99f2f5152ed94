#include "services/db_schema.h"

#include "services/memory_search_index.h"
#include "services/memory_store.h"
#include "services/message_store.h"
#include "services/reminder_store.h"

namespace tavi {

void DbSchema::createAll(Database& db) {
    SqliteMemoryStore::createSchema(db);
    SqliteMessageStore::createSchema(db);
    SqliteReminderStore::createSchema(db);
}

void DbSchema::upgrade(Database& db, int oldVersion, int /*newVersion*/) {
    if (oldVersion < 2) {
        SqliteReminderStore::createSchema(db);
        addColumnIfMissing(db, QStringLiteral("origin"), QStringLiteral("TEXT"));
    }
    if (oldVersion < 3) {
        addColumnIfMissing(db, QStringLiteral("seq"), QStringLiteral("INTEGER"));
        db.execute(QStringLiteral("UPDATE messages SET seq = rowid WHERE seq IS NULL"));
        // A version 1 index of this name covers other columns.
        db.execute(QStringLiteral("DROP INDEX IF EXISTS idx_messages_recent"));
        SqliteMessageStore::createSchema(db);
    }
    if (oldVersion < 4) {
        // The memories' search index, built from every row already stored; the table itself is not altered
        // (a file that somehow lacks it gets a new one).
        bool hasMemories = false;
        {
            SqlStatement exists = db.prepare(
                QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'memories'"));
            hasMemories = exists.step();
        }
        if (hasMemories)
            memory_index::install(db);
        else
            SqliteMemoryStore::createSchema(db);
    }
    if (oldVersion < 5) {
        // Marks an answer stored while it streamed; the rows already there are whole answers (NULL).
        addColumnIfMissing(db, QStringLiteral("incomplete"), QStringLiteral("INTEGER"));
        // What each reply cost; older rows have no counts (NULL).
        addColumnIfMissing(db, QStringLiteral("prompt_tokens"), QStringLiteral("INTEGER"));
        addColumnIfMissing(db, QStringLiteral("completion_tokens"), QStringLiteral("INTEGER"));
    }
}

bool DbSchema::hasColumn(Database& db, const QString& column) {
    SqlStatement info = db.prepare(QStringLiteral("PRAGMA table_info(messages)"));
    int nameColumn = -1;
    while (info.step()) {
        if (nameColumn < 0) {
            for (int i = 0; i < info.columnCount(); ++i) {
                if (info.columnName(i) == QLatin1String("name"))
                    nameColumn = i;
            }
        }
        if (nameColumn >= 0 && info.text(nameColumn) == column)
            return true;
    }
    return false;
}

void DbSchema::addColumnIfMissing(Database& db, const QString& column, const QString& type) {
    // Column names and types are constants of this file, never outside text.
    if (!hasColumn(db, column))
        db.execute(QStringLiteral("ALTER TABLE ") + QStringLiteral("messages") +
                   QStringLiteral(" ADD COLUMN ") + column + QLatin1Char(' ') + type);
}

Database::Options DbSchema::openOptions() {
    Database::Options options;
    options.version = kVersion;
    options.onCreate = [](Database& db) { createAll(db); };
    options.onUpgrade = [](Database& db, int oldVersion, int newVersion) {
        upgrade(db, oldVersion, newVersion);
    };
    return options;
}

} // namespace tavi
