#include "services/memory_store.h"

#include "services/database.h"
#include "services/sql_row.h"

namespace tavi {

namespace {

const QString kColumns = QStringLiteral(
    "id, kind, content, subject, tags, importance, created_at, updated_at, last_used_at, use_count");

QList<MemoryEntry> entriesOf(SqlStatement& statement) {
    QList<MemoryEntry> entries;
    while (statement.step()) {
        if (std::optional<MemoryEntry> entry = memoryEntryOfRow(sqlRowJson(statement)))
            entries.append(std::move(*entry));
    }
    return entries;
}

} // namespace

SqliteMemoryStore::SqliteMemoryStore(std::shared_ptr<Database> db)
    : m_db(std::move(db)) {}

void SqliteMemoryStore::_createSchema(Database& db) {
    db.execute(QStringLiteral("CREATE TABLE memories (\n"
                              "  id TEXT PRIMARY KEY,\n"
                              "  kind TEXT,\n"
                              "  content TEXT,\n"
                              "  subject TEXT,\n"
                              "  tags TEXT,\n"
                              "  importance INTEGER,\n"
                              "  created_at INTEGER,\n"
                              "  updated_at INTEGER,\n"
                              "  last_used_at INTEGER,\n"
                              "  use_count INTEGER\n"
                              ")\n"));
    db.execute(QStringLiteral(
        "CREATE INDEX idx_memories_index_order ON memories(importance DESC, updated_at DESC, id ASC)"));
}

void SqliteMemoryStore::save(const MemoryEntry& entry) {
    const Json row = memoryRowOf(entry);
    SqlStatement statement = m_db->prepare(QStringLiteral("INSERT OR REPLACE INTO memories (") + kColumns +
                                           QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    int column = 1;
    for (const auto& [key, value] : row.items())
        statement.bind(column++, sqlValueOf(value));
    statement.run();
}

void SqliteMemoryStore::remove(const QString& id) {
    SqlStatement statement = m_db->prepare(QStringLiteral("DELETE FROM memories WHERE id = ?"));
    statement.bind(1, id);
    statement.run();
}

int SqliteMemoryStore::count() {
    SqlStatement statement = m_db->prepare(QStringLiteral("SELECT COUNT(*) FROM memories"));
    if (!statement.step())
        return 0;
    return int(statement.int64(0));
}

QList<MemoryEntry> SqliteMemoryStore::index(int limit) {
    SqlStatement statement = m_db->prepare(
        QStringLiteral("SELECT ") + kColumns +
        QStringLiteral(" FROM memories ORDER BY importance DESC, updated_at DESC, id ASC LIMIT ?"));
    statement.bind(1, std::int64_t(limit));
    return entriesOf(statement);
}

QList<MemoryEntry> SqliteMemoryStore::search(const QString& query, int limit) {
    const QString q = memory_search::normalise(query);
    if (q.isEmpty())
        return index(limit);
    const memory_search::SqlFilter filter = memory_search::filterFor(memory_search::candidatePatterns(q));
    SqlStatement statement = m_db->prepare(QStringLiteral("SELECT ") + kColumns +
                                           QStringLiteral(" FROM memories WHERE ") + filter.where);
    for (int i = 0; i < filter.args.size(); ++i)
        statement.bind(i + 1, filter.args.at(i));
    return memory_search::rank(entriesOf(statement), q, limit);
}

} // namespace tavi
