#pragma once

namespace tavi {

class Database;

// The messages' search index: an FTS5 table (`messages_fts`) holding the grams (gram_tokens) of the text of
// every user message and every answer of Tavi; reasoning, tool calls and tool results are not indexed. As
// with the memories' index, the FTS table keeps no text: SQL triggers note every change to `messages` (with
// the role and text that were indexed) in `messages_fts_pending`, whoever makes it, and `catchUp` applies
// those notes before the index is read.
namespace message_index {

// Table, note table and triggers, each only when missing.
void createSchema(Database& db);
// Drops whatever is left of the index and builds it afresh from `messages`.
void recreate(Database& db);
// recreate() inside a savepoint; a failure (an SQLite built without FTS5, say) is logged and leaves the file
// without an index, so the search scans instead. False then.
bool install(Database& db);
// True when the FTS table, the note table and the triggers all exist.
bool isComplete(Database& db);
// Applies the notes of changed rows; cheap when there are none.
void catchUp(Database& db);

} // namespace message_index
} // namespace tavi
