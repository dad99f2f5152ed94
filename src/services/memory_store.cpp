#include "services/memory_store.h"

namespace tavi {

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

} // namespace tavi
