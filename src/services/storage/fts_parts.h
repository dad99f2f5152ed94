#pragma once

#include "core/util/log.h"

#include <QString>

#include <functional>

namespace tavi {
class Database;
}

// The parts every character-pair index has over its table ("memories", "messages"): the FTS table
// `<table>_fts`, its note table `<table>_fts_pending` and the four triggers
// `<table>_fts_before_insert`, `…_after_insert`, `…_after_update`, `…_after_delete`. `table` is always one of
// the code's own names, never outside text.
namespace tavi::fts_parts {

// All six parts are there.
bool allPresent(Database& db, const QString& table);
// A change waits in the note table for the index to catch up.
bool hasPending(Database& db, const QString& table);
// Drops whatever there is of them, then `create` makes them again and fills the index. Throws
// DatabaseException.
void recreate(Database& db, const QString& table, const std::function<void()>& create);
// recreate() in one savepoint. False when SQLite cannot (no FTS5, a damaged file): logged under `area` as
// `failure` + the reason, and the search scans instead.
bool install(Database& db, const QString& table, const std::function<void()>& create, LogArea area,
             const QString& failure);

} // namespace tavi::fts_parts
