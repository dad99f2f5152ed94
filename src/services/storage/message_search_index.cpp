/*
 * Keeps the grams of user and assistant messages in step with `messages` through notes that are
 * applied in batches. The triggers record in messages_fts_pending what the index held for a row
 * before its first change, and catchUp uses that to take the old grams out, put the current ones
 * in and drop the notes. Building from nothing goes through createAndFill, which recreate and
 * install both hand to fts_parts. The role filter in the rebuild and in both halves of catchUp has
 * to stay the same, or the index would be asked to remove text it never received.
 */
#include "services/storage/message_search_index.h"

#include "core/util/log.h"
#include "services/storage/database.h"
#include "services/storage/fts_parts.h"
#include "services/storage/gram_tokens.h"

namespace tavi::message_index {

namespace {

// Filling and removing both get their grams here. FTS5 has to be given the same tokens on 'delete'
// as on insert, so a change in how the text is cut calls for a rebuild of existing indexes.
QString tokensOf(const QString& content) {
    return gram_tokens::documentTokens({content});
}

// Adds the row's text to the index: what insert does, and what 'delete' takes away again.
void write(SqlStatement& statement, std::int64_t row, const QString& content) {
    statement.bind(statement.parameterIndex(":row"), row);
    statement.bind(statement.parameterIndex(":grams"), tokensOf(content));
    statement.run();
}

// A contentless FTS5 table is emptied with its 'delete-all' command. The notes go as well: the
// fill reads the current texts, and a note left over would make catchUp index its row a second
// time.
void rebuild(Database& db) {
    db.execute(QStringLiteral("INSERT INTO messages_fts(messages_fts) VALUES ('delete-all')"));
    db.execute(QStringLiteral("DELETE FROM messages_fts_pending"));
    SqlStatement rows = db.prepare(QStringLiteral(
        "SELECT rowid AS tavi_row, content FROM messages WHERE role IN ('user', 'assistant')"));
    SqlStatement insert =
        db.prepare(QStringLiteral("INSERT INTO messages_fts (rowid, grams) VALUES (:row, :grams)"));
    const int row = rows.columnIndex("tavi_row"), content = rows.columnIndex("content");
    while (rows.step())
        write(insert, rows.int64(row), rows.text(content));
}

} // namespace

void createSchema(Database& db) {
    // With content='' the old text must be supplied to remove a row, which is why the notes carry
    // it. detail=none stores no positions, so phrase queries cannot be answered from this table.
    db.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5("
                              "grams, content='', columnsize=0, detail=none, tokenize='ascii')"));
    // The primary key on `row` makes INSERT OR IGNORE keep the first note. A row changed from "a"
    // to "b" to "c" keeps "a", so catchUp removes the grams of "a" and adds those of "c".
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS messages_fts_pending (\n"
                              "  row INTEGER PRIMARY KEY,\n"
                              "  indexed INTEGER,\n"
                              "  role,\n"
                              "  content\n"
                              ")\n"));
    // The first note of a row keeps the text the index holds for it (indexed = 1), or says it holds none.
    // The before-insert note covers INSERT OR REPLACE, whose delete fires no trigger unless recursive
    // triggers are on. Only a change of role or text touches the index.
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS messages_fts_before_insert BEFORE INSERT ON messages BEGIN\n"
        "  INSERT OR IGNORE INTO messages_fts_pending\n"
        "    SELECT rowid, 1, role, content FROM messages WHERE id = new.id OR rowid = new.rowid;\n"
        "END"));
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS messages_fts_after_insert AFTER INSERT ON messages BEGIN\n"
        "  INSERT OR IGNORE INTO messages_fts_pending (row, indexed) VALUES (new.rowid, 0);\n"
        "END"));
    // The second insert can take effect only when the update also changed the rowid; otherwise the
    // key is already taken by the old row's note.
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS messages_fts_after_update AFTER UPDATE OF role, content ON messages\n"
        "BEGIN\n"
        "  INSERT OR IGNORE INTO messages_fts_pending VALUES (old.rowid, 1, old.role, old.content);\n"
        "  INSERT OR IGNORE INTO messages_fts_pending (row, indexed) VALUES (new.rowid, 0);\n"
        "END"));
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS messages_fts_after_delete AFTER DELETE ON messages BEGIN\n"
        "  INSERT OR IGNORE INTO messages_fts_pending VALUES (old.rowid, 1, old.role, old.content);\n"
        "END"));
}

namespace {
void createAndFill(Database& db) {
    createSchema(db);
    rebuild(db);
}
} // namespace

void recreate(Database& db) {
    fts_parts::recreate(db, QStringLiteral("messages"), [&] { createAndFill(db); });
}

bool install(Database& db) {
    return fts_parts::install(
        db, QStringLiteral("messages"), [&] { createAndFill(db); }, lcConversations,
        QStringLiteral("建不了聊天记录搜索索引，搜索改为逐条查找："));
}

bool isComplete(Database& db) {
    return fts_parts::allPresent(db, QStringLiteral("messages"));
}

void catchUp(Database& db) {
    if (!fts_parts::hasPending(db, QStringLiteral("messages")))
        return;
    // Removing, adding and clearing the notes succeed or fail together. Grams removed while their
    // notes stayed would be removed again by the next call.
    db.savepoint([&] {
        SqlStatement removed =
            db.prepare(QStringLiteral("SELECT row, content FROM messages_fts_pending WHERE indexed = 1 AND "
                                      "role IN ('user', 'assistant')"));
        SqlStatement remove = db.prepare(QStringLiteral(
            "INSERT INTO messages_fts (messages_fts, rowid, grams) VALUES ('delete', :row, :grams)"));
        const int row = removed.columnIndex("row"), content = removed.columnIndex("content");
        while (removed.step())
            write(remove, removed.int64(row), removed.text(content));

        // Reads the text as it is now. Deleted rows drop out of the join, and a row whose role is
        // no longer indexed is filtered out, so for those only the removal above happens.
        SqlStatement current = db.prepare(
            QStringLiteral("SELECT m.rowid AS row, m.content AS content FROM messages_fts_pending p "
                           "JOIN messages m ON m.rowid = p.row WHERE m.role IN ('user', 'assistant')"));
        SqlStatement insert =
            db.prepare(QStringLiteral("INSERT INTO messages_fts (rowid, grams) VALUES (:row, :grams)"));
        const int crow = current.columnIndex("row"), ccontent = current.columnIndex("content");
        while (current.step())
            write(insert, current.int64(crow), current.text(ccontent));
        db.execute(QStringLiteral("DELETE FROM messages_fts_pending"));
    });
}

} // namespace tavi::message_index
