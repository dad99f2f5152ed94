#pragma once

#include "core/memory/memory_store.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace tavi {

class Database;

// Memories in the `memories` table over the shared connection: the index query and the scored keyword
// search. The search asks the memories' FTS index (services/memory_search_index) for the rows that may hold
// a searched text, checks those exactly as the LIKE conditions of a full scan would, and ranks them with
// memory_search::rank; without a usable index it scans.
class SqliteMemoryStore : public MemoryStore {
public:
    explicit SqliteMemoryStore(std::shared_ptr<Database> db);

    // Table, its index and the search index; created by DbSchema when the file is new.
    static void createSchema(Database& db);

    void save(const MemoryEntry& entry) override;
    void remove(const QString& id) override;
    int count() override;
    QList<MemoryEntry> index(int limit) override;
    QList<MemoryEntry> search(const QString& query, int limit) override;
    // Up to this many candidate rows, a search reads each one's importance and update time and considers
    // them best possible first; above it, it walks the memories in index order and skips the others. Either
    // way it stops where no later row could rank. Tests set it to take one way or the other.
    void setFewCandidates(qsizetype rows) { m_fewCandidates = rows; }
    // The same search by LIKE over every row, without the FTS index: the fallback, and the reference the
    // indexed search is checked against.
    QList<MemoryEntry> searchByScan(const QString& query, int limit);

    // The texts a row must contain (in content, subject or tags) to be a candidate for the normalised query
    // q, in order: q itself, each word of at least two code units, and q with blanks turned into "," between
    // quotes (so consecutive tags typed as separate words match the tags text).
    static QStringList candidateTexts(const QString& q);
    // Those texts as "%…%" LIKE patterns.
    static QStringList candidatePatterns(const QString& q);
    // Backslash is the LIKE escape character.
    static QString escapeLike(const QString& text);

    struct SqlFilter {
        QString where;    // "content LIKE ? ESCAPE '\' OR subject LIKE ? …"
        QStringList args; // one per placeholder, in order
    };
    static SqlFilter filterFor(const QStringList& patterns);

private:
    QList<MemoryEntry> _searchIndexed(const QString& q, const QStringList& texts, const QString& match,
                                      int limit);
    // Runs one write of `memories` and brings the index up to date with it.
    void _write(const QString& sql, const Json& row);
    // Makes sure the index exists (once per store) and has caught up with every change.
    void _prepareIndex();

    std::shared_ptr<Database> m_db;
    bool m_indexChecked = false;
    // Set when the index could not be rebuilt: from then on this store scans, and says so once.
    bool m_indexBroken = false;
    // idx_memories_index_order, which lets a search with many candidates meet them best first.
    bool m_hasOrderIndex = false;
    qsizetype m_fewCandidates = 2000;
    // The candidate rows of the last search; kept to reuse its memory.
    std::vector<std::int64_t> m_candidates;
};

} // namespace tavi
