#include "services/storage/memory_store.h"

#include "core/util/exceptions.h"
#include "core/util/log.h"
#include "services/storage/database.h"
#include "services/storage/memory_search_index.h"
#include "services/storage/sql_row.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace tavi {

namespace {

const QStringList kColumns{QStringLiteral("id"),           QStringLiteral("kind"),
                           QStringLiteral("content"),      QStringLiteral("subject"),
                           QStringLiteral("tags"),         QStringLiteral("importance"),
                           QStringLiteral("created_at"),   QStringLiteral("updated_at"),
                           QStringLiteral("last_used_at"), QStringLiteral("use_count")};

const QString& selectColumns() {
    static const QString sql =
        QStringLiteral("SELECT ") + kColumns.join(QStringLiteral(", ")) + QStringLiteral(" FROM memories");
    return sql;
}

// One row's values, taken by column name.
struct MemoryRow {
    SqlValue id, kind, content, subject, tags, importance, createdAt, updatedAt, lastUsedAt, useCount;
};

// Column positions of a memories query, looked up once per statement.
class MemoryColumns {
public:
    explicit MemoryColumns(const SqlStatement& st)
        : m_id(st.columnIndex("id"))
        , m_kind(st.columnIndex("kind"))
        , m_content(st.columnIndex("content"))
        , m_subject(st.columnIndex("subject"))
        , m_tags(st.columnIndex("tags"))
        , m_importance(st.columnIndex("importance"))
        , m_createdAt(st.columnIndex("created_at"))
        , m_updatedAt(st.columnIndex("updated_at"))
        , m_lastUsedAt(st.columnIndex("last_used_at"))
        , m_useCount(st.columnIndex("use_count")) {}

    MemoryRow read(const SqlStatement& st) const {
        return {st.value(m_id),         st.value(m_kind),       st.value(m_content),   st.value(m_subject),
                st.value(m_tags),       st.value(m_importance), st.value(m_createdAt), st.value(m_updatedAt),
                st.value(m_lastUsedAt), st.value(m_useCount)};
    }

private:
    int m_id, m_kind, m_content, m_subject, m_tags, m_importance, m_createdAt, m_updatedAt, m_lastUsedAt,
        m_useCount;
};

std::optional<QString> textOf(const SqlValue& v) {
    if (const auto* t = std::get_if<QString>(&v))
        return *t;
    return std::nullopt;
}

std::int64_t intOr(const SqlValue& v, const char* column, std::int64_t fallback) {
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return *n;
    if (const auto* d = std::get_if<double>(&v))
        return std::int64_t(*d);
    if (std::holds_alternative<SqlNull>(v))
        return fallback;
    throw TaviException(QStringLiteral("字段 %1 不是数字").arg(QLatin1String(column)));
}

// ["a","b"] without escapes, control characters or blanks, as the store writes it; false for anything else.
bool readPlainTagList(const QString& text, QStringList& tags) {
    const qsizetype end = text.size() - 1;
    if (end < 1 || text.front() != QLatin1Char('[') || text.back() != QLatin1Char(']'))
        return false;
    qsizetype i = 1;
    while (i < end) {
        if (text.at(i) != QLatin1Char('"'))
            return false;
        qsizetype close = i + 1;
        for (; close < end && text.at(close) != QLatin1Char('"'); ++close) {
            if (text.at(close) == QLatin1Char('\\') || text.at(close).unicode() < 0x20)
                return false;
        }
        if (close >= end)
            return false;
        tags.append(text.mid(i + 1, close - i - 1));
        i = close + 1;
        if (i == end)
            return true;
        if (text.at(i) != QLatin1Char(','))
            return false;
        ++i;
    }
    return i == 1; // "[]"
}

QStringList tagsOf(const SqlValue& v) {
    QStringList tags;
    const std::optional<QString> text = textOf(v);
    if (!text || text->isEmpty())
        return tags;
    if (readPlainTagList(*text, tags))
        return tags;
    tags.clear();
    const std::optional<Json> decoded = parseJson(*text);
    if (!decoded)
        throw TaviException(QStringLiteral("tags 不是合法 JSON：") + *text);
    if (!decoded->is_array())
        throw TaviException(QStringLiteral("tags 不是列表：") + *text);
    for (const Json& item : *decoded) {
        if (auto tag = jsonString(item))
            tags.append(*tag);
    }
    return tags;
}

// A row as an entry; a row that cannot be read is logged and gives nothing.
std::optional<MemoryEntry> entryOf(const MemoryRow& row) {
    try {
        MemoryEntry entry;
        entry.tags = tagsOf(row.tags);
        const std::optional<QString> id = textOf(row.id);
        if (!id)
            throw TaviException(QStringLiteral("记忆缺少文本 id"));
        entry.id = *id;
        entry.kind = parseMemoryKind(textOf(row.kind));
        entry.content = textOf(row.content).value_or(QString());
        entry.subject = textOf(row.subject);
        entry.importance = int(intOr(row.importance, "importance", 3));
        entry.createdAt = intOr(row.createdAt, "created_at", 0);
        entry.updatedAt = intOr(row.updatedAt, "updated_at", 0);
        if (!std::holds_alternative<SqlNull>(row.lastUsedAt))
            entry.lastUsedAt = intOr(row.lastUsedAt, "last_used_at", 0);
        entry.useCount = int(intOr(row.useCount, "use_count", 0));
        return entry;
    } catch (const std::exception& e) {
        debugLog(lcMemory, QStringLiteral("记忆行解析失败，已跳过：") + errorText(e));
        return std::nullopt;
    }
}

QList<MemoryEntry> entriesOf(SqlStatement& statement) {
    const MemoryColumns columns(statement);
    QList<MemoryEntry> entries;
    while (statement.step()) {
        if (std::optional<MemoryEntry> entry = entryOf(columns.read(statement)))
            entries.append(std::move(*entry));
    }
    return entries;
}

// A column value as LIKE sees it, with ASCII letters folded (LIKE folds no others); NULL matches nothing.
std::optional<QString> likeText(const SqlValue& v) {
    QString text;
    if (const auto* t = std::get_if<QString>(&v))
        text = *t;
    else if (const auto* n = std::get_if<std::int64_t>(&v))
        text = QString::number(*n);
    else
        return std::nullopt; // NULL; the text columns never hold floating-point values
    for (QChar& c : text) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

// What "content LIKE '%t%' ESCAPE '\' OR subject LIKE … OR tags LIKE …" gives for the candidate texts: the
// texts come from the lower-cased query, so they hold no upper-case ASCII letter.
bool likeMatches(const MemoryRow& row, const QStringList& texts) {
    for (const SqlValue* column : {&row.content, &row.subject, &row.tags}) {
        const std::optional<QString> text = likeText(*column);
        if (!text)
            continue;
        for (const QString& t : texts) {
            if (text->contains(t))
                return true;
        }
    }
    return false;
}

// Importance beyond this is taken as it comes: scores near it could overflow.
constexpr std::int64_t kPlainImportance = 1000000;

// The importance as entryOf reads it (a missing one is 3), when it is a number of ordinary size; nothing
// otherwise.
std::optional<int> plainImportance(const SqlValue& v) {
    std::int64_t n = 3;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        n = *i;
    else if (const auto* d = std::get_if<double>(&v)) {
        if (!(*d >= -double(kPlainImportance) && *d <= double(kPlainImportance)))
            return std::nullopt;
        n = std::int64_t(*d);
    } else if (!std::holds_alternative<SqlNull>(v))
        return std::nullopt;
    if (n < -kPlainImportance || n > kPlainImportance)
        return std::nullopt;
    return int(n);
}

// updated_at as entryOf reads it (a missing one is 0), when it is a number; nothing otherwise.
std::optional<std::int64_t> plainTime(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        if (*d > -9.0e18 && *d < 9.0e18)
            return std::int64_t(*d);
        return std::nullopt;
    }
    if (std::holds_alternative<SqlNull>(v))
        return 0;
    return std::nullopt;
}

// The best `limit` rows offered so far, ordered as memory_search::rank orders them: score, index order, then
// the place in the table (rowid), where a full scan meets the row. Knows the most a row of a given
// importance can score: every searched text found (memory_search::score).
class BestRows {
public:
    BestRows(const QString& q, int limit)
        : m_q(q)
        , m_words(memory_search::words(q))
        , m_limit(size_t(std::max(limit, 0))) {
        m_highestSum = q.size() + 10;
        for (const QString& word : m_words) {
            if (word.size() >= 2)
                m_highestSum += word.size() + 3;
        }
    }

    void offer(std::int64_t rowid, MemoryEntry entry) {
        const int score = memory_search::score(entry, m_q, m_words);
        if (score <= 0 || m_limit == 0)
            return;
        Ranked ranked{score, rowid, std::move(entry)};
        // A heap whose top is the worst row kept.
        if (m_rows.size() < m_limit) {
            m_rows.push_back(std::move(ranked));
            std::push_heap(m_rows.begin(), m_rows.end(), before);
        } else if (before(ranked, m_rows.front())) {
            std::pop_heap(m_rows.begin(), m_rows.end(), before);
            m_rows.back() = std::move(ranked);
            std::push_heap(m_rows.begin(), m_rows.end(), before);
        }
    }

    // Whether a row of this importance and update time (nothing: not known) could still be among the best.
    bool mayEnter(std::optional<int> importance, std::optional<std::int64_t> updatedAt) const {
        if (m_rows.size() < m_limit || !importance)
            return true;
        const Ranked& worst = m_rows.front();
        const std::int64_t bound = highest(*importance);
        if (bound != worst.score)
            return bound > worst.score;
        // At best a tie on score: importance, then update time decide.
        if (*importance != worst.entry.importance)
            return *importance > worst.entry.importance;
        return !updatedAt || *updatedAt >= worst.entry.updatedAt;
    }

    // For a walk in SQL index order (importance, then updated_at falling) over numeric importance: true when
    // neither this row nor any after it could be among the best.
    bool noLaterRowMayEnter(const SqlValue& importance, const SqlValue& updatedAt) const {
        if (m_rows.size() < m_limit)
            return false;
        // Later rows have the same importance or a lower one, as entries read it too (fractions are cut
        // towards zero, which keeps the order).
        const std::optional<int> value = plainImportance(importance);
        if (!value)
            return false;
        const Ranked& worst = m_rows.front();
        const std::int64_t bound = highest(*value);
        if (bound != worst.score)
            return bound < worst.score;
        if (*value != worst.entry.importance)
            return *value < worst.entry.importance;
        // Same importance: later rows of it come with the same update time or an earlier one, as entries read
        // it, when both values here are whole numbers that are not negative (a fraction of the same
        // importance, or a negative one, sorts apart from the rows whose entries read the same).
        const auto* i = std::get_if<std::int64_t>(&importance);
        const auto* u = std::get_if<std::int64_t>(&updatedAt);
        return i && *i >= 0 && u && *u >= 0 && *u < worst.entry.updatedAt;
    }

    // The kept entries in table order, for memory_search::rank to put in order.
    QList<MemoryEntry> entriesInRowOrder() const {
        std::vector<const Ranked*> kept;
        for (const Ranked& r : m_rows)
            kept.push_back(&r);
        std::sort(kept.begin(), kept.end(),
                  [](const Ranked* a, const Ranked* b) { return a->rowid < b->rowid; });
        QList<MemoryEntry> out;
        out.reserve(qsizetype(kept.size()));
        for (const Ranked* r : kept)
            out.append(r->entry);
        return out;
    }

private:
    struct Ranked {
        int score;
        std::int64_t rowid;
        MemoryEntry entry;
    };
    static bool before(const Ranked& a, const Ranked& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (memory_search::byIndexOrder(a.entry, b.entry))
            return true;
        if (memory_search::byIndexOrder(b.entry, a.entry))
            return false;
        return a.rowid < b.rowid;
    }
    std::int64_t highest(int importance) const {
        return std::int64_t(m_highestSum) + 2 * std::int64_t(importance);
    }

    QString m_q;
    QStringList m_words;
    size_t m_limit;
    qsizetype m_highestSum = 0;
    std::vector<Ranked> m_rows;
};

using Consider = std::function<void(std::int64_t rowid)>;

void considerFew(Database& db, const QString& match, const BestRows& best, const Consider& consider) {
    struct Row {
        std::int64_t rowid;
        std::optional<int> importance;
        std::optional<std::int64_t> updatedAt;
        bool plain() const { return importance && updatedAt; }
    };
    std::vector<Row> rows;
    {
        SqlStatement statement = db.prepare(QStringLiteral(
            "SELECT rowid, importance, updated_at FROM memories "
            "WHERE rowid IN (SELECT rowid FROM memories_fts WHERE memories_fts MATCH :match)"));
        bindRow(statement, Json{{"match", toUtf8(match)}});
        while (statement.step())
            rows.push_back(
                {statement.int64(0), plainImportance(statement.value(1)), plainTime(statement.value(2))});
    }
    // Rows with odd values first, each one considered; then the best possible rows first, so the first that
    // cannot enter ends the search: every row after it has the same or a lower bound.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.plain() != b.plain())
            return !a.plain();
        if (a.plain()) {
            if (*a.importance != *b.importance)
                return *a.importance > *b.importance;
            if (*a.updatedAt != *b.updatedAt)
                return *a.updatedAt > *b.updatedAt;
        }
        return a.rowid < b.rowid;
    });
    for (const Row& row : rows) {
        if (row.plain() && !best.mayEnter(row.importance, row.updatedAt))
            return;
        consider(row.rowid);
    }
}

void considerInIndexOrder(Database& db, const std::vector<std::int64_t>& candidates, const BestRows& best,
                          const Consider& consider) {
    const auto isCandidate = [&](std::int64_t rowid) {
        return std::binary_search(candidates.cbegin(), candidates.cend(), rowid);
    };
    // Rows whose importance is missing or far out of range do not follow the index order as entries
    // compare; each one is considered on its own.
    {
        SqlStatement odd = db.prepare(QStringLiteral(
            "SELECT rowid, importance, updated_at FROM memories INDEXED BY idx_memories_index_order "
            "WHERE importance IS NULL OR importance < -1000000 OR importance > 1000000"));
        while (odd.step()) {
            const std::int64_t rowid = odd.int64(0);
            if (isCandidate(rowid) && best.mayEnter(plainImportance(odd.value(1)), plainTime(odd.value(2))))
                consider(rowid);
        }
    }
    SqlStatement walk = db.prepare(QStringLiteral(
        "SELECT rowid, importance, updated_at FROM memories INDEXED BY idx_memories_index_order "
        "WHERE importance BETWEEN -1000000 AND 1000000 ORDER BY importance DESC, updated_at DESC, id ASC"));
    while (walk.step()) {
        const SqlValue importance = walk.value(1);
        const SqlValue updatedAt = walk.value(2);
        if (best.noLaterRowMayEnter(importance, updatedAt))
            return;
        const std::int64_t rowid = walk.int64(0);
        if (isCandidate(rowid) && best.mayEnter(plainImportance(importance), plainTime(updatedAt)))
            consider(rowid);
    }
}

} // namespace

SqliteMemoryStore::SqliteMemoryStore(std::shared_ptr<Database> db)
    : m_db(std::move(db)) {}

void SqliteMemoryStore::createSchema(Database& db) {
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
    memory_index::install(db);
}

void SqliteMemoryStore::_prepareIndex() {
    if (m_indexBroken)
        return;
    if (!m_indexChecked) {
        m_indexChecked = true;
        {
            SqlStatement order = m_db->prepare(QStringLiteral(
                "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_memories_index_order'"));
            m_hasOrderIndex = order.step();
        }
        if (!memory_index::isComplete(*m_db)) {
            debugLog(lcMemory, QStringLiteral("记忆搜索索引缺了部分，重新建立。"));
            if (!memory_index::install(*m_db)) {
                m_indexBroken = true;
                return;
            }
        }
    }
    memory_index::catchUp(*m_db);
}

void SqliteMemoryStore::save(const MemoryEntry& entry) {
    static const QString sql = upsertSql(QStringLiteral("memories"), kColumns);
    _write(sql, memoryRowOf(entry));
}

void SqliteMemoryStore::remove(const QString& id) {
    _write(QStringLiteral("DELETE FROM memories WHERE id = :id"), Json{{"id", toUtf8(id)}});
}

void SqliteMemoryStore::_write(const QString& sql, const Json& row) {
    // One transaction for the row and its index entry.
    m_db->savepoint([&] {
        SqlStatement statement = m_db->prepare(sql);
        bindRow(statement, row);
        statement.run();
        try {
            _prepareIndex();
        } catch (const DatabaseException& e) {
            // The change is stored and its note stays: the next search catches up or rebuilds.
            debugLog(lcMemory, QStringLiteral("记忆搜索索引没跟上这次改动，下次搜索时补上：") + e.message());
        }
    });
}

int SqliteMemoryStore::count() {
    SqlStatement statement = m_db->prepare(QStringLiteral("SELECT COUNT(*) FROM memories"));
    if (!statement.step())
        return 0;
    return int(statement.int64(0));
}

QList<MemoryEntry> SqliteMemoryStore::index(int limit) {
    SqlStatement statement = m_db->prepare(
        selectColumns() + QStringLiteral(" ORDER BY importance DESC, updated_at DESC, id ASC LIMIT :limit"));
    bindRow(statement, Json{{"limit", limit}});
    return entriesOf(statement);
}

QStringList SqliteMemoryStore::candidateTexts(const QString& q) {
    QStringList set{q};
    for (const QString& word : memory_search::words(q)) {
        if (word.size() >= 2 && !set.contains(word))
            set.append(word);
    }
    if (q.contains(QLatin1Char(' '))) {
        QString joined = q;
        joined.replace(QLatin1Char(' '), QStringLiteral("\",\""));
        if (!set.contains(joined))
            set.append(joined);
    }
    set.removeAll(QString());
    return set;
}

QStringList SqliteMemoryStore::candidatePatterns(const QString& q) {
    QStringList patterns;
    for (const QString& text : candidateTexts(q))
        patterns.append(QLatin1Char('%') + escapeLike(text) + QLatin1Char('%'));
    return patterns;
}

QString SqliteMemoryStore::escapeLike(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    out.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return out;
}

SqliteMemoryStore::SqlFilter SqliteMemoryStore::filterFor(const QStringList& patterns) {
    static const char* const columns[] = {"content", "subject", "tags"};
    QStringList conditions;
    SqlFilter filter;
    for (const QString& pattern : patterns) {
        for (const char* column : columns) {
            conditions.append(QLatin1String(column) + QStringLiteral(" LIKE ? ESCAPE '\\'"));
            filter.args.append(pattern);
        }
    }
    filter.where = conditions.join(QStringLiteral(" OR "));
    return filter;
}

QList<MemoryEntry> SqliteMemoryStore::searchByScan(const QString& query, int limit) {
    const QString q = memory_search::normalise(query);
    if (q.isEmpty())
        return index(limit);
    const SqlFilter filter = filterFor(candidatePatterns(q));
    SqlStatement statement = m_db->prepare(selectColumns() + QStringLiteral(" WHERE ") + filter.where);
    for (int i = 0; i < filter.args.size(); ++i)
        statement.bind(i + 1, filter.args.at(i));
    return memory_search::rank(entriesOf(statement), q, limit);
}

QList<MemoryEntry> SqliteMemoryStore::_searchIndexed(const QString& q, const QStringList& texts,
                                                     const QString& match, int limit) {
    _prepareIndex();
    if (m_indexBroken) // it could not be rebuilt just now
        return searchByScan(q, limit);
    if (limit <= 0)
        return {};
    BestRows best(q, limit);
    // One read transaction for the whole search: one snapshot, and no lock taken again for every row.
    m_db->savepoint([&] {
        std::vector<std::int64_t>& candidates = m_candidates;
        candidates.clear();
        {
            SqlStatement statement = m_db->prepare(
                QStringLiteral("SELECT rowid FROM memories_fts WHERE memories_fts MATCH :match"));
            bindRow(statement, Json{{"match", toUtf8(match)}});
            while (statement.step())
                candidates.push_back(statement.int64(0));
        }
        if (candidates.empty())
            return;
        if (!std::is_sorted(candidates.cbegin(), candidates.cend())) // they come in rowid order
            std::sort(candidates.begin(), candidates.end());

        SqlStatement fetch = m_db->prepare(selectColumns() + QStringLiteral(" WHERE rowid = ?"));
        const MemoryColumns columns(fetch);
        const auto consider = [&](std::int64_t rowid) {
            fetch.bind(1, rowid);
            std::optional<MemoryRow> row;
            if (fetch.step())
                row = columns.read(fetch);
            fetch.run(); // rewound for the next row
            // A row another program deleted after the index was brought up to date is simply gone.
            if (!row || !likeMatches(*row, texts))
                return;
            if (std::optional<MemoryEntry> entry = entryOf(*row))
                best.offer(rowid, std::move(*entry));
        };
        if (qsizetype(candidates.size()) <= m_fewCandidates || !m_hasOrderIndex)
            considerFew(*m_db, match, best, consider);
        else
            considerInIndexOrder(*m_db, candidates, best, consider);
    });
    return memory_search::rank(best.entriesInRowOrder(), q, limit);
}

QList<MemoryEntry> SqliteMemoryStore::search(const QString& query, int limit) {
    const QString q = memory_search::normalise(query);
    if (q.isEmpty())
        return index(limit);
    const QStringList texts = candidateTexts(q);
    // Only blanks and control characters between the words: nothing the index could narrow by.
    const std::optional<QString> match = memory_index::matchQuery(texts);
    if (!match || m_indexBroken)
        return searchByScan(q, limit);
    try {
        return _searchIndexed(q, texts, *match, limit);
    } catch (const DatabaseException& e) {
        debugLog(lcMemory, QStringLiteral("记忆搜索索引出错，重新建立：") + e.message());
    }
    try {
        m_db->savepoint([&] { memory_index::recreate(*m_db); });
        return _searchIndexed(q, texts, *match, limit);
    } catch (const DatabaseException& e) {
        debugLog(lcMemory, QStringLiteral("记忆搜索索引重建失败，之后的搜索逐行查找：") + e.message());
        m_indexBroken = true;
    }
    return searchByScan(q, limit);
}

} // namespace tavi
