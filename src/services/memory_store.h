#pragma once

#include "services/database.h"

namespace tavi {

// Long-term memories in the `memories` table.
class SqliteMemoryStore {
public:
    // Table and index; runs only on a new file, so no IF NOT EXISTS.
    static void _createSchema(Database& db);
};

} // namespace tavi
