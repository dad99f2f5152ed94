#include "services/storage/db_schema.h"

#include "core/agent/agent_loop.h"
#include "core/models/conversation.h"
#include "core/util/ids.h"
#include "services/storage/conversation_store.h"
#include "services/storage/memory_search_index.h"
#include "services/storage/memory_store.h"
#include "services/storage/message_search_index.h"
#include "services/storage/message_store.h"
#include "services/storage/reminder_store.h"
#include "services/storage/sql_row.h"

namespace tavi {

void DbSchema::createAll(Database& db) {
    SqliteMemoryStore::createSchema(db);
    SqliteMessageStore::createSchema(db);
    SqliteReminderStore::createSchema(db);
    SqliteConversationStore::createSchema(db);
    SqliteMessageStore::createConversationIndex(db);
    message_index::install(db);
}

namespace {
// The messages of a file from before conversations become one conversation, named after its first user
// message and dated by its first and last message.
void gatherIntoOneConversation(Database& db) {
    std::int64_t first = 0, last = 0;
    {
        // A very early file may lack the time column; its conversation is then dated 0, as its messages are.
        const QString at = DbSchema::hasColumn(db, QStringLiteral("created_at"))
                               ? QStringLiteral("created_at")
                               : QStringLiteral("0");
        SqlStatement span =
            db.prepare(QStringLiteral("SELECT count(*), IFNULL(MIN(%1), 0), IFNULL(MAX(%1), 0) "
                                      "FROM messages WHERE conversation_id IS NULL")
                           .arg(at));
        if (!span.step() || span.int64(0) == 0)
            return;
        first = span.int64(1);
        last = span.int64(2);
    }
    QString title;
    {
        SqlStatement opening = db.prepare(QStringLiteral("SELECT content FROM messages WHERE conversation_id "
                                                         "IS NULL AND role = 'user' ORDER BY seq LIMIT 1"));
        if (opening.step())
            title = Conversation::titleFrom(opening.text(0));
    }
    const QString id = newId(QStringLiteral("conv"));
    {
        SqlStatement insert =
            db.prepare(QStringLiteral("INSERT INTO conversations (id, title, created_at, updated_at, pinned) "
                                      "VALUES (:id, :title, :first, :last, 0)"));
        bindRow(insert, Json{{"id", toUtf8(id)},
                             {"title", title.isEmpty() ? Json(nullptr) : Json(toUtf8(title))},
                             {"first", first},
                             {"last", last}});
        insert.run();
    }
    SqlStatement assign =
        db.prepare(QStringLiteral("UPDATE messages SET conversation_id = ? WHERE conversation_id IS NULL"));
    assign.bind(1, id);
    assign.run();
}
} // namespace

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
    if (oldVersion < 6) {
        // Several conversations: what was the one history becomes the first of them, and what was said is
        // indexed for the search.
        SqliteConversationStore::createSchema(db);
        addColumnIfMissing(db, QStringLiteral("conversation_id"), QStringLiteral("TEXT"));
        SqliteMessageStore::createConversationIndex(db);
        gatherIntoOneConversation(db);
        message_index::install(db);
        // A failed tool call is a flag from now on. Earlier files told it only by the text the model read,
        // so their tool rows are judged by it this once.
        addColumnIfMissing(db, QStringLiteral("tool_failed"), QStringLiteral("INTEGER"));
        SqlStatement failed = db.prepare(QStringLiteral("UPDATE messages SET tool_failed = 1 WHERE role = "
                                                        "'tool' AND substr(content, 1, length(?1)) = ?1"));
        failed.bind(1, AgentLoop::kToolFailurePrefix);
        failed.run();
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
