/*
 * Keeps memories in one SQLite table and searches them in two steps: a query picks candidate rows,
 * then memory_search::rank orders them and applies the limit. Candidates come from the search
 * index or, when that cannot be used, from a LIKE scan over the table; both work from the same
 * candidate texts. Saving and removing share one write path that changes the row and brings the
 * index up to date in a single savepoint. Two flags steer the index: one records that its
 * completeness was checked, the other that it could not be built, after which searches scan.
 */
#include "services/memory_store.h"

#include "core/util/exceptions.h"
#include "core/util/log.h"
#include "services/database.h"
#include "services/memory_search_index.h"
#include "services/sql_row.h"

namespace tavi {

namespace {

// Feeds both the SELECT list and the upsert. A new column also needs its place in CREATE TABLE,
// and in MemoryRow and MemoryColumns to be read back.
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
    // Raw values, so that likeMatches can test a row before entryOf spends work on converting it.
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

    // Reads the row the statement stands on, so step() must have returned true before.
    MemoryRow read(const SqlStatement& st) const {
        return {st.value(m_id),         st.value(m_kind),       st.value(m_content),   st.value(m_subject),
                st.value(m_tags),       st.value(m_importance), st.value(m_createdAt), st.value(m_updatedAt),
                st.value(m_lastUsedAt), st.value(m_useCount)};
    }

private:
    int m_id, m_kind, m_content, m_subject, m_tags, m_importance, m_createdAt, m_updatedAt, m_lastUsedAt,
        m_useCount;
};

// Numbers are not turned into text: a row whose id is stored as an integer has no id for entryOf.
std::optional<QString> textOf(const SqlValue& v) {
    if (const auto* t = std::get_if<QString>(&v))
        return *t;
    return std::nullopt;
}

// NULL gives the fallback, a real number loses its fraction (3.7 becomes 3), and text throws;
// `column` serves only the message.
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
    // Index of the closing bracket. For ["a","b"] it is 8: the first pass takes the tag between
    // the quotes at 1 and 3 and steps over the comma at 4, the second takes the one between 5 and
    // 7 and lands on 8, which ends the list.
    const qsizetype end = text.size() - 1;
    if (end < 1 || text.front() != QLatin1Char('[') || text.back() != QLatin1Char(']'))
        return false;
    qsizetype i = 1;
    while (i < end) {
        if (text.at(i) != QLatin1Char('"'))
            return false;
        qsizetype close = i + 1;
        for (; close < end && text.at(close) != QLatin1Char('"'); ++close) {
            // A backslash starts an escape that only the JSON parser resolves, so such lists are
            // left to it.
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
    // The loop also ends here after a trailing comma, as in ["a",], where i is 5; only the empty
    // list gets here with i still 1.
    return i == 1; // "[]"
}

QStringList tagsOf(const SqlValue& v) {
    QStringList tags;
    // NULL, an empty text and a value that is no text all mean no tags, not an error.
    const std::optional<QString> text = textOf(v);
    if (!text || text->isEmpty())
        return tags;
    if (readPlainTagList(*text, tags))
        return tags;
    // The quick reader may have added tags before it gave up: ["a", "b"] fails at the blank with
    // "a" already in the list, which would then appear twice.
    tags.clear();
    const std::optional<Json> decoded = parseJson(*text);
    if (!decoded)
        throw TaviException(QStringLiteral("tags 不是合法 JSON：") + *text);
    if (!decoded->is_array())
        throw TaviException(QStringLiteral("tags 不是列表：") + *text);
    // Items that yield no string are left out, and the others are kept.
    for (const Json& item : *decoded) {
        if (auto tag = jsonString(item))
            tags.append(*tag);
    }
    return tags;
}

// A row as an entry; a row that cannot be read is logged and gives nothing.
std::optional<MemoryEntry> entryOf(const MemoryRow& row) {
    // What the helpers throw ends here, so one unreadable row costs only itself and not the whole
    // result.
    try {
        MemoryEntry entry;
        entry.tags = tagsOf(row.tags);
        const std::optional<QString> id = textOf(row.id);
        if (!id)
            throw TaviException(QStringLiteral("记忆缺少文本 id"));
        entry.id = *id;
        entry.kind = parseMemoryKind(textOf(row.kind));
        // Missing content becomes an empty text, while a missing subject stays unset.
        entry.content = textOf(row.content).value_or(QString());
        entry.subject = textOf(row.subject);
        entry.importance = int(intOr(row.importance, "importance", 3));
        entry.createdAt = intOr(row.createdAt, "created_at", 0);
        entry.updatedAt = intOr(row.updatedAt, "updated_at", 0);
        // NULL leaves the field unset, which keeps "no last use recorded" apart from a time of 0.
        if (!std::holds_alternative<SqlNull>(row.lastUsedAt))
            entry.lastUsedAt = intOr(row.lastUsedAt, "last_used_at", 0);
        entry.useCount = int(intOr(row.useCount, "use_count", 0));
        return entry;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("记忆行解析失败，已跳过：") + errorText(e));
        return std::nullopt;
    }
}

QList<MemoryEntry> entriesOf(SqlStatement& statement) {
    const MemoryColumns columns(statement);
    QList<MemoryEntry> entries;
    // Expects a statement that is fully bound and not yet stepped, since the loop runs it from the
    // first row to the last.
    while (statement.step()) {
        if (std::optional<MemoryEntry> entry = entryOf(columns.read(statement)))
            entries.append(std::move(*entry));
    }
    return entries;
}

// A column value as LIKE sees it, with ASCII letters folded (LIKE folds no others); NULL matches nothing.
std::optional<QString> likeText(const SqlValue& v) {
    QString text;
    // SQLite's LIKE compares an integer by its digits, so 42 has to be found by "4" here as well.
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
        // One text in one column is enough, like the ORs of the query. An empty text would match
        // each row with a non-NULL column; candidateTexts removes it beforehand.
        for (const QString& t : texts) {
            if (text->contains(t))
                return true;
        }
    }
    return false;
}

} // namespace

SqliteMemoryStore::SqliteMemoryStore(std::shared_ptr<Database> db)
    : m_db(std::move(db)) {}

// Plain CREATE without IF NOT EXISTS, so it is for a database that has no memories table yet. The
// text primary key leaves SQLite's own rowid in place, which ties a row to its search index entry.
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
    // Has the same columns and directions as the ORDER BY in index(), so SQLite can read the first
    // rows in order without sorting; change the two together.
    db.execute(QStringLiteral(
        "CREATE INDEX idx_memories_index_order ON memories(importance DESC, updated_at DESC, id ASC)"));
    // The result is ignored on purpose of no harm to the table: if the index could not be built,
    // _prepareIndex finds it incomplete later and tries again.
    memory_index::install(db);
}

// Brings the index level with the table, for writes and searches alike. The completeness check
// runs once per store, the catching up on each call. install() reports failure by returning false,
// whereas a DatabaseException from catchUp() passes to the caller, and both callers handle it.
void SqliteMemoryStore::_prepareIndex() {
    if (m_indexBroken)
        return;
    if (!m_indexChecked) {
        m_indexChecked = true;
        if (!memory_index::isComplete(*m_db)) {
            debugLog(QStringLiteral("记忆搜索索引缺了部分，重新建立。"));
            if (!memory_index::install(*m_db)) {
                m_indexBroken = true;
                return;
            }
        }
    }
    // Returns quickly when the triggers have left no notes of changed rows.
    memory_index::catchUp(*m_db);
}

// The SQL depends only on the fixed column list, so it is built once and reused.
void SqliteMemoryStore::save(const MemoryEntry& entry) {
    static const QString sql = upsertSql(QStringLiteral("memories"), kColumns);
    _write(sql, memoryRowOf(entry));
}

// An id that is not stored matches no row and is no error.
void SqliteMemoryStore::remove(const QString& id) {
    _write(QStringLiteral("DELETE FROM memories WHERE id = :id"), Json{{"id", toUtf8(id)}});
}

void SqliteMemoryStore::_write(const QString& sql, const Json& row) {
    // One transaction for the row and its index entry.
    m_db->savepoint([&] {
        SqlStatement statement = m_db->prepare(sql);
        bindRow(statement, row);
        // Must run before _prepareIndex: the table's triggers write the notes that the index
        // catches up from. An error here is not caught and reaches the caller.
        statement.run();
        // Caught inside the savepoint, so that an index error does not leave the lambda and undo
        // the stored row with it.
        try {
            _prepareIndex();
        } catch (const DatabaseException& e) {
            // The change is stored and its note stays: the next search catches up or rebuilds.
            debugLog(QStringLiteral("记忆搜索索引没跟上这次改动，下次搜索时补上：") + e.message());
        }
    });
}

// Counts rows as stored, including ones that entryOf would skip, so it can exceed the number of
// entries a listing gives.
int SqliteMemoryStore::count() {
    SqlStatement statement = m_db->prepare(QStringLiteral("SELECT COUNT(*) FROM memories"));
    if (!statement.step())
        return 0;
    return int(statement.int64(0));
}

QList<MemoryEntry> SqliteMemoryStore::index(int limit) {
    // The id breaks ties, so equal importance and time still give a fixed order. The limit counts
    // rows before unreadable ones are skipped, so fewer entries may come back; SQLite takes a
    // negative limit as none.
    SqlStatement statement = m_db->prepare(
        selectColumns() + QStringLiteral(" ORDER BY importance DESC, updated_at DESC, id ASC LIMIT :limit"));
    bindRow(statement, Json{{"limit", limit}});
    return entriesOf(statement);
}

// Expects a normalised query. With the words foo, b and bar, the query "foo b bar" gives itself,
// "foo", "bar" and the joined form foo","b","bar.
QStringList SqliteMemoryStore::candidateTexts(const QString& q) {
    QStringList set{q};
    for (const QString& word : memory_search::words(q)) {
        // One-character words do not count on their own, but a query that is just one character is
        // still searched, because the set starts with the whole query.
        if (word.size() >= 2 && !set.contains(word))
            set.append(word);
    }
    // Tags are stored as ["foo","bar"], so the query "foo bar" can match two neighbouring tags
    // only with the blank replaced by the quotes and comma between them.
    if (q.contains(QLatin1Char(' '))) {
        QString joined = q;
        joined.replace(QLatin1Char(' '), QStringLiteral("\",\""));
        if (!set.contains(joined))
            set.append(joined);
    }
    // An empty text would become the pattern %%, which matches any column that is not NULL.
    set.removeAll(QString());
    return set;
}

// Wraps each text for a match anywhere in the column: 50% becomes %50\%%, where only the outer
// percent signs are wildcards.
QStringList SqliteMemoryStore::candidatePatterns(const QString& q) {
    QStringList patterns;
    for (const QString& text : candidateTexts(q))
        patterns.append(QLatin1Char('%') + escapeLike(text) + QLatin1Char('%'));
    return patterns;
}

QString SqliteMemoryStore::escapeLike(const QString& text) {
    QString out = text;
    // Backslashes go first. Done last, this would double the ones added for % and _, and \\% reads
    // as a literal backslash followed by a wildcard.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    out.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return out;
}

// Each pattern gives three conditions and three arguments in the same order, so two patterns make
// six placeholders. The list must not be empty, or nothing would follow WHERE; a non-empty query
// yields at least the pattern for itself.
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
    // SQLite numbers parameters from 1, the list from 0.
    for (int i = 0; i < filter.args.size(); ++i)
        statement.bind(i + 1, filter.args.at(i));
    // The limit belongs to the ranking; a LIMIT in the SQL could cut off the best matches before
    // they were compared.
    return memory_search::rank(entriesOf(statement), q, limit);
}

QList<MemoryEntry> SqliteMemoryStore::_searchIndexed(const QString& q, const QStringList& texts,
                                                     const QString& match, int limit) {
    // Has to come before the query, or rows changed since the last call would be looked up by
    // their old text.
    _prepareIndex();
    SqlStatement statement = m_db->prepare(
        selectColumns() +
        QStringLiteral(" WHERE rowid IN (SELECT rowid FROM memories_fts WHERE memories_fts MATCH :match)"));
    bindRow(statement, Json{{"match", toUtf8(match)}});
    const MemoryColumns columns(statement);
    QList<MemoryEntry> candidates;
    while (statement.step()) {
        const MemoryRow row = columns.read(statement);
        // The index only narrows the choice. A search for "abc" asks for the pairs "ab" and "bc",
        // which a row with "ab bc" also has, so the real text is compared here.
        if (!likeMatches(row, texts))
            continue;
        if (std::optional<MemoryEntry> entry = entryOf(row))
            candidates.append(std::move(*entry));
    }
    return memory_search::rank(candidates, q, limit);
}

QList<MemoryEntry> SqliteMemoryStore::search(const QString& query, int limit) {
    const QString q = memory_search::normalise(query);
    if (q.isEmpty())
        return index(limit);
    const QStringList texts = candidateTexts(q);
    // Only blanks and control characters between the words: nothing the index could narrow by.
    const std::optional<QString> match = memory_index::matchQuery(texts);
    // No match expression exists when one of the texts has nothing to index; the scan then covers
    // them all.
    if (!match || m_indexBroken)
        return searchByScan(q, limit);
    // An index error gets one repair: rebuild, then the same search again. If that fails too, the
    // scan below still answers.
    try {
        return _searchIndexed(q, texts, *match, limit);
    } catch (const DatabaseException& e) {
        debugLog(QStringLiteral("记忆搜索索引出错，重新建立：") + e.message());
    }
    try {
        // The savepoint makes the rebuild all or nothing, so a failure halfway does not leave a
        // partly filled index behind.
        m_db->savepoint([&] { memory_index::recreate(*m_db); });
        return _searchIndexed(q, texts, *match, limit);
    } catch (const DatabaseException& e) {
        debugLog(QStringLiteral("记忆搜索索引重建失败，之后的搜索逐行查找：") + e.message());
        // From here on this store skips the index in both searches and writes, instead of trying a
        // rebuild each time.
        m_indexBroken = true;
    }
    return searchByScan(q, limit);
}

} // namespace tavi
