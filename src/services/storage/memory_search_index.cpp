/*
 * Keeps a contentless full-text table in step with the `memories` rows. Triggers write down a
 * row's first change since the last catch-up, and `catchUp` takes the old tokens out, puts the
 * current ones in and clears the notes. `rebuild` drops tokens and notes together and reads the
 * whole table again. Both paths make tokens through `documentTokens`, because removing a row needs
 * the very tokens that were added for it.
 */
#include "services/storage/memory_search_index.h"

#include "core/util/log.h"
#include "services/storage/database.h"
#include "services/storage/fts_parts.h"
#include "services/storage/gram_tokens.h"

namespace tavi::memory_index {

namespace {

void rebuild(Database& db) {
    // A contentless FTS5 table does not take a plain DELETE of its rows; this command empties it.
    db.execute(QStringLiteral("INSERT INTO memories_fts(memories_fts) VALUES ('delete-all')"));
    // Old notes describe the index just emptied. Left in place, they would make `catchUp` remove
    // tokens that are no longer there or add a row twice.
    db.execute(QStringLiteral("DELETE FROM memories_fts_pending"));
    // Every column by name: a file from an early build may lack some, which then index as empty text.
    SqlStatement rows = db.prepare(QStringLiteral("SELECT rowid AS tavi_row, * FROM memories"));
    SqlStatement insert =
        db.prepare(QStringLiteral("INSERT INTO memories_fts (rowid, grams) VALUES (:row, :grams)"));
    const int row = rows.columnIndex("tavi_row"), content = rows.findColumn("content"),
              subject = rows.findColumn("subject"), tags = rows.findColumn("tags");
    const auto text = [&](int column) { return column < 0 ? QString() : rows.text(column); };
    while (rows.step()) {
        insert.bind(insert.parameterIndex(":row"), rows.int64(row));
        insert.bind(insert.parameterIndex(":grams"),
                    documentTokens(text(content), text(subject), text(tags)));
        insert.run();
    }
}

} // namespace

// A change to the tokens made here needs a rebuild of existing indexes, since removals would no
// longer match what was added.
QString documentTokens(const QString& content, const QString& subject, const QString& tags) {
    return gram_tokens::documentTokens({content, subject, tags});
}

std::optional<QString> matchQuery(const QStringList& texts) {
    return gram_tokens::anyOf(texts);
}

void createSchema(Database& db) {
    // With `detail=none` no positions are kept, so a row with "ab" and "bc" apart can match a
    // search for "abc"; the caller must check the text. The ascii tokenizer treats every non-ASCII
    // character as part of a token, so Chinese grams stay whole.
    db.execute(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS memories_fts USING fts5("
                              "grams, content='', columnsize=0, detail=none, tokenize='ascii')"));
    // The primary key allows one note per row, and the triggers' INSERT OR IGNORE makes the first
    // one win.
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS memories_fts_pending (\n"
                              "  row INTEGER PRIMARY KEY,\n"
                              "  indexed INTEGER,\n"
                              "  content,\n"
                              "  subject,\n"
                              "  tags\n"
                              ")\n"));
    // The first note of a row keeps the text the index holds for it (indexed = 1), or says it holds none.
    // The before-insert note covers INSERT OR REPLACE, whose delete fires no trigger unless recursive
    // triggers are on.
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS memories_fts_before_insert BEFORE INSERT ON memories BEGIN\n"
        "  INSERT OR IGNORE INTO memories_fts_pending\n"
        "    SELECT rowid, 1, content, subject, tags FROM memories WHERE id = new.id OR rowid = new.rowid;\n"
        "END"));
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS memories_fts_after_insert AFTER INSERT ON memories BEGIN\n"
        "  INSERT OR IGNORE INTO memories_fts_pending (row, indexed) VALUES (new.rowid, 0);\n"
        "END"));
    // If row 5 goes from "a" to "b" to "c" between catch-ups, its note keeps "a", the text still
    // indexed. The second insert matters only when the rowid itself changes.
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS memories_fts_after_update AFTER UPDATE ON memories BEGIN\n"
        "  INSERT OR IGNORE INTO memories_fts_pending\n"
        "    VALUES (old.rowid, 1, old.content, old.subject, old.tags);\n"
        "  INSERT OR IGNORE INTO memories_fts_pending (row, indexed) VALUES (new.rowid, 0);\n"
        "END"));
    // A row both added and deleted since the last catch-up keeps its `indexed = 0` note, so
    // nothing is removed or added for it.
    db.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS memories_fts_after_delete AFTER DELETE ON memories BEGIN\n"
        "  INSERT OR IGNORE INTO memories_fts_pending\n"
        "    VALUES (old.rowid, 1, old.content, old.subject, old.tags);\n"
        "END"));
}

namespace {
void createAndFill(Database& db) {
    createSchema(db);
    rebuild(db);
}
} // namespace

void recreate(Database& db) {
    fts_parts::recreate(db, QStringLiteral("memories"), [&] { createAndFill(db); });
}

// On false the store falls back to scanning, so `memories` stays usable without the index.
bool install(Database& db) {
    return fts_parts::install(
        db, QStringLiteral("memories"), [&] { createAndFill(db); }, lcMemory,
        QStringLiteral("建不了记忆搜索索引，记忆搜索改为逐行查找："));
}

bool isComplete(Database& db) {
    return fts_parts::allPresent(db, QStringLiteral("memories"));
}

void catchUp(Database& db) {
    if (!fts_parts::hasPending(db, QStringLiteral("memories")))
        return;
    // Removals, additions and clearing the notes belong together: notes applied but not cleared
    // would be applied again.
    db.savepoint([&] {
        SqlStatement removed = db.prepare(
            QStringLiteral("SELECT row, content, subject, tags FROM memories_fts_pending WHERE indexed = 1"));
        // FTS5 cannot look up the old text here, so the 'delete' command must be handed the same
        // tokens again.
        SqlStatement remove = db.prepare(QStringLiteral(
            "INSERT INTO memories_fts (memories_fts, rowid, grams) VALUES ('delete', :row, :grams)"));
        const int row = removed.columnIndex("row"), content = removed.columnIndex("content"),
                  subject = removed.columnIndex("subject"), tags = removed.columnIndex("tags");
        while (removed.step()) {
            remove.bind(remove.parameterIndex(":row"), removed.int64(row));
            remove.bind(remove.parameterIndex(":grams"),
                        documentTokens(removed.text(content), removed.text(subject), removed.text(tags)));
            remove.run();
        }

        // The join ignores `indexed`, so changed and new rows are both added with their present
        // text, while deleted rows drop out.
        SqlStatement current = db.prepare(QStringLiteral(
            "SELECT m.rowid AS row, m.content AS content, m.subject AS subject, m.tags AS tags "
            "FROM memories_fts_pending p JOIN memories m ON m.rowid = p.row"));
        SqlStatement insert =
            db.prepare(QStringLiteral("INSERT INTO memories_fts (rowid, grams) VALUES (:row, :grams)"));
        const int crow = current.columnIndex("row"), ccontent = current.columnIndex("content"),
                  csubject = current.columnIndex("subject"), ctags = current.columnIndex("tags");
        while (current.step()) {
            insert.bind(insert.parameterIndex(":row"), current.int64(crow));
            insert.bind(insert.parameterIndex(":grams"),
                        documentTokens(current.text(ccontent), current.text(csubject), current.text(ctags)));
            insert.run();
        }
        db.execute(QStringLiteral("DELETE FROM memories_fts_pending"));
    });
}

} // namespace tavi::memory_index
