#pragma once

#include "core/memory/memory_entry.h"
#include "core/util/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavi {

// Long-term memories. Calls are synchronous; a storage failure is thrown as a TaviException.
class MemoryStore {
public:
    virtual ~MemoryStore() = default;

    virtual void save(const MemoryEntry& entry) = 0;
    virtual void remove(const QString& id) = 0;
    virtual int count() = 0;
    // The most important memories first, then the most recently updated, then by id.
    virtual QList<MemoryEntry> index(int limit) = 0;
    // Entries ranked for `query`; a blank query yields `index(limit)`.
    virtual QList<MemoryEntry> search(const QString& query, int limit) = 0;
};

// The pure pieces of the keyword search, shared by the SQLite store and its tests.
namespace memory_search {

// Trimmed (Unicode white space, U+3000 included) and lower-cased.
QString normalise(const QString& query);
// Split at runs of ECMAScript white space; pieces may be empty at the edges.
QStringList words(const QString& q);
int score(const MemoryEntry& entry, const QString& q);
// The same with words(q) given, for scoring many entries against one query.
int score(const MemoryEntry& entry, const QString& q, const QStringList& queryWords);
// Index order: importance, then updatedAt (both descending), then id ascending.
bool byIndexOrder(const MemoryEntry& a, const MemoryEntry& b);

// Scores, drops the zero scores, sorts (score, then index order) and cuts at `limit`.
QList<MemoryEntry> rank(const QList<MemoryEntry>& candidates, const QString& q, int limit);

} // namespace memory_search

// The row form (column name -> value): toJson with the tags as compact JSON text.
Json memoryRowOf(const MemoryEntry& entry);

} // namespace tavi
