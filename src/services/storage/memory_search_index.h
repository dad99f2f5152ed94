#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavi {

class Database;

// The memories' search index: an FTS5 table (`memories_fts`) holding, for every row of `memories`, the single
// characters and character pairs of its content, subject and tags text. It only narrows the rows that the
// keyword search then checks and scores exactly as a full scan would, so it must never miss a row that
// contains a searched text; an extra row costs time, never a wrong result.
//
// The grams are those of gram_tokens. The FTS table stores no text of its own; SQL triggers note every
// change to `memories` (with the text that was indexed) in `memories_fts_pending`, whoever makes it, and
// `catchUp` applies those notes before the index is read.
namespace memory_index {

// Table, note table and triggers, each only when missing.
void createSchema(Database& db);
// Drops whatever is left of the index and builds it afresh from `memories`.
void recreate(Database& db);
// recreate() inside a savepoint; a failure (an SQLite built without FTS5, say) is logged and leaves the file
// without an index, so the search scans instead. False then.
bool install(Database& db);
// True when the FTS table, the note table and the triggers all exist.
bool isComplete(Database& db);
// Applies the notes of changed rows; cheap when there are none.
void catchUp(Database& db);

// The space-separated tokens indexed for one row.
QString documentTokens(const QString& content, const QString& subject, const QString& tags);
// An FTS5 query matching every row that may contain any of `texts` (each one as a whole, in any of the three
// columns); nothing when some text has no gram, so the index cannot narrow the search.
std::optional<QString> matchQuery(const QStringList& texts);

} // namespace memory_index
} // namespace tavi
