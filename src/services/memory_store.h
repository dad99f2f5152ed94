#pragma once

#include "core/memory/memory_store.h"

#include <memory>

namespace tavi {

class Database;

// Memories in the `memories` table over the shared connection: the index query and the scored LIKE search.
class SqliteMemoryStore : public MemoryStore {
public:
    explicit SqliteMemoryStore(std::shared_ptr<Database> db);

    // Table and index; created by DbSchema when the file is new or upgraded.
    static void _createSchema(Database& db);

    void save(const MemoryEntry& entry) override;
    void remove(const QString& id) override;
    int count() override;
    QList<MemoryEntry> index(int limit) override;
    QList<MemoryEntry> search(const QString& query, int limit) override;

private:
    std::shared_ptr<Database> m_db;
};

} // namespace tavi
