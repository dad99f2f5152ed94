/*
 * Keeps the conversation rows and searches the text of their messages. A search splits the query
 * into words, brings the full-text index up to date, and then runs one query in which the index at
 * most narrows the candidates while LIKE decides what matches. Each hit is cut down to a marked
 * snippet. When the index fails, it is rebuilt and tried once more; after that, this object scans
 * the messages for the rest of its life.
 */
#include "services/storage/conversation_store.h"

#include "core/util/log.h"
#include "services/storage/gram_tokens.h"
#include "services/storage/memory_store.h"
#include "services/storage/message_search_index.h"
#include "services/storage/sql_row.h"

#include <algorithm>

namespace tavi {

namespace {

// Looks columns up by name, so the query must supply these names; kSelect does so through its
// aliases.
Conversation conversationOf(const SqlStatement& row) {
    Conversation c;
    c.id = row.text(row.columnIndex("id"));
    c.title = row.text(row.columnIndex("title"));
    c.createdAt = row.int64(row.columnIndex("created_at"));
    c.updatedAt = row.int64(row.columnIndex("updated_at"));
    c.pinned = row.int64(row.columnIndex("pinned")) != 0;
    return c;
}

// NULL columns become an empty title, zero times and unpinned here, so conversationOf() needs no
// NULL handling. The trailing space lets callers append their WHERE or ORDER BY directly.
const QString kSelect =
    QStringLiteral("SELECT id, IFNULL(title, '') AS title, IFNULL(created_at, 0) AS created_at, "
                   "IFNULL(updated_at, 0) AS updated_at, IFNULL(pinned, 0) AS pinned FROM conversations ");

// ASCII letters folded as LIKE folds them, every other character kept: positions stay those of `text`.
QString foldAscii(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return out;
}

// Snippet edges never split a surrogate pair.
qsizetype safeEdge(const QString& text, qsizetype at) {
    // If a pair fills positions 4 and 5, an edge at 5 moves back to 4: a start then takes in the
    // whole character, and an end leaves it out.
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate())
        return at - 1;
    return at;
}

} // namespace

SqliteConversationStore::SqliteConversationStore(std::shared_ptr<Database> db)
    : m_db(std::move(db)) {}

void SqliteConversationStore::createSchema(Database& db) {
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS conversations (\n"
                              "  id TEXT PRIMARY KEY,\n"
                              "  title TEXT,\n"
                              "  created_at INTEGER,\n"
                              "  updated_at INTEGER,\n"
                              "  pinned INTEGER NOT NULL DEFAULT 0\n"
                              ")\n"));
    // Same columns and directions as the ORDER BY in list(), so SQLite can walk the index instead
    // of sorting. Change the two together. The id at the end settles ties, which keeps the order
    // stable.
    db.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_conversations_order ON conversations("
                              "pinned DESC, updated_at DESC, created_at DESC, id DESC)"));
}

QList<Conversation> SqliteConversationStore::list() {
    SqlStatement st = m_db->prepare(
        kSelect + QStringLiteral("ORDER BY pinned DESC, updated_at DESC, created_at DESC, id DESC"));
    QList<Conversation> out;
    while (st.step())
        out.append(conversationOf(st));
    return out;
}

std::optional<Conversation> SqliteConversationStore::find(const QString& id) {
    SqlStatement st = m_db->prepare(kSelect + QStringLiteral("WHERE id = ?"));
    st.bind(1, id);
    if (!st.step())
        return std::nullopt;
    return conversationOf(st);
}

void SqliteConversationStore::rename(const QString& id, const QString& title) {
    // Trims the ends and turns inner runs of whitespace, line breaks included, into single spaces,
    // so a title of blanks counts as empty.
    QString name = title.simplified();
    if (name.isEmpty()) {
        SqlStatement first = m_db->prepare(QStringLiteral(
            "SELECT content FROM messages WHERE conversation_id = ? AND role = 'user' ORDER BY seq LIMIT 1"));
        first.bind(1, id);
        if (first.step())
            name = Conversation::titleFrom(first.text(0));
    }
    SqlStatement st = m_db->prepare(QStringLiteral("UPDATE conversations SET title = ? WHERE id = ?"));
    // Still empty when the conversation has no user message to take a title from.
    if (name.isEmpty())
        st.bind(1, SqlValue());
    else
        st.bind(1, name);
    st.bind(2, id);
    st.run();
}

void SqliteConversationStore::setPinned(const QString& id, bool pinned) {
    SqlStatement st = m_db->prepare(QStringLiteral("UPDATE conversations SET pinned = ? WHERE id = ?"));
    st.bind(1, std::int64_t(pinned ? 1 : 0));
    st.bind(2, id);
    st.run();
}

void SqliteConversationStore::remove(const QString& id) {
    m_db->transaction([&] {
        SqlStatement messages =
            m_db->prepare(QStringLiteral("DELETE FROM messages WHERE conversation_id = ?"));
        messages.bind(1, id);
        messages.run();
        SqlStatement row = m_db->prepare(QStringLiteral("DELETE FROM conversations WHERE id = ?"));
        row.bind(1, id);
        row.run();
    });
}

QStringList SqliteConversationStore::words(const QString& query) {
    QStringList out;
    for (const QString& word : memory_search::words(query.trimmed())) {
        // Duplicates are compared with case, so "Tea tea" keeps both words, which match the same
        // messages. Words beyond the limit are dropped, and the search then no longer requires
        // them.
        if (!word.isEmpty() && !out.contains(word))
            out.append(word);
        if (out.size() == kMaxWords)
            break;
    }
    return out;
}

SearchHit SqliteConversationStore::snippetOf(const QString& text, const QStringList& words) {
    QString flat = text;
    // One character is replaced by one space, never removed, so positions found in the folded copy
    // also hold in `flat`.
    for (QChar& c : flat) {
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    const QString folded = foldAscii(flat);
    QStringList foldedWords;
    for (const QString& w : words)
        foldedWords << foldAscii(w);
    // The earliest place of whichever word comes first; stays -1 when none is found, and the
    // snippet then starts at the beginning of the text.
    qsizetype first = -1;
    for (const QString& w : std::as_const(foldedWords)) {
        const qsizetype at = folded.indexOf(w);
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    const qsizetype length = SearchHit::kSnippetLength;
    // Leaves up to 20 characters of context before the first match, then pulls the start back if
    // the text ends too soon to fill the window. With a length of 80 and a text of 200, a match at
    // 190 gives 170 to 200, which becomes 120 to 200.
    qsizetype start = std::max<qsizetype>(0, first - 20);
    qsizetype end = std::min(flat.size(), start + length);
    start = safeEdge(flat, std::max<qsizetype>(0, std::min(start, end - length)));
    end = safeEdge(flat, end);
    SearchHit hit;
    const QString lead = start > 0 ? QStringLiteral("…") : QString();
    hit.snippet = lead + flat.mid(start, end - start) + (end < flat.size() ? QStringLiteral("…") : QString());
    for (const QString& w : std::as_const(foldedWords)) {
        // Marks count from the start of the snippet, including the leading ellipsis: with start
        // 30, a match at 50 is marked at 21. A word cut by the end of the window gets no mark. The
        // words must not be empty, as words() ensures, since an empty one would never move the
        // search forward.
        for (qsizetype at = folded.indexOf(w, start); at >= 0 && at + w.size() <= end;
             at = folded.indexOf(w, at + w.size()))
            hit.marks.append({int(at - start + lead.size()), int(w.size())});
    }
    std::sort(hit.marks.begin(), hit.marks.end());
    // Overlapping marks (one word inside another) become one.
    QList<std::pair<int, int>> merged;
    // Relies on the sort above: a mark can then only touch or overlap the last merged one. {3,4}
    // and {5,6} cover 3 to 7 and 5 to 11, which gives {3,8}. Marks that merely touch are joined
    // too.
    for (const auto& m : std::as_const(hit.marks)) {
        if (!merged.isEmpty() && m.first <= merged.last().first + merged.last().second)
            merged.last().second = std::max(merged.last().first + merged.last().second, m.first + m.second) -
                                   merged.last().first;
        else
            merged.append(m);
    }
    hit.marks = merged;
    return hit;
}

void SqliteConversationStore::_prepareIndex() {
    if (m_indexBroken)
        return;
    // Completeness is checked once per store object, on the first search that wants the index.
    // Catching up below happens on each such search, so that messages added since the last one are
    // found.
    if (!m_indexChecked) {
        m_indexChecked = true;
        if (!message_index::isComplete(*m_db)) {
            debugLog(lcConversations, QStringLiteral("聊天记录搜索索引缺了部分，重新建立。"));
            if (!message_index::install(*m_db)) {
                m_indexBroken = true;
                return;
            }
        }
    }
    message_index::catchUp(*m_db);
}

QList<SearchHit> SqliteConversationStore::_search(const QStringList& words,
                                                  const std::optional<QString>& match, int limit) {
    QString sql = QStringLiteral(
        "SELECT m.id AS id, m.role AS role, m.content AS content, IFNULL(m.created_at, 0) AS created_at, "
        "m.conversation_id AS conversation_id, IFNULL(c.title, '') AS title "
        "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        "WHERE m.role IN ('user', 'assistant')");
    // The index only preselects rows. The LIKE conditions below still apply to each, which is what
    // keeps the results equal to those of a plain scan.
    if (match)
        sql += QStringLiteral(
            " AND m.rowid IN (SELECT rowid FROM messages_fts WHERE messages_fts MATCH :match)");
    // Only numbered placeholders enter the SQL text; the words themselves are bound by name
    // further down, under the same w0, w1 and so on.
    for (int i = 0; i < words.size(); ++i)
        sql += QStringLiteral(" AND m.content LIKE :w%1 ESCAPE '\\'").arg(i);
    sql += QStringLiteral(" ORDER BY m.seq DESC LIMIT :limit");
    Json args = Json::object();
    if (match)
        args["match"] = toUtf8(*match);
    for (int i = 0; i < words.size(); ++i) {
        // escapeLike() and the ESCAPE clause above belong together: an unescaped % or _ typed by
        // the user would act as a wildcard.
        args[QStringLiteral("w%1").arg(i).toStdString()] =
            toUtf8(QLatin1Char('%') + SqliteMemoryStore::escapeLike(words.at(i)) + QLatin1Char('%'));
    }
    args["limit"] = limit;
    QList<SearchHit> hits;
    m_db->savepoint([&] {
        SqlStatement st = m_db->prepare(sql);
        bindRow(st, args);
        const int id = st.columnIndex("id"), role = st.columnIndex("role"),
                  content = st.columnIndex("content"), createdAt = st.columnIndex("created_at"),
                  conversation = st.columnIndex("conversation_id"), title = st.columnIndex("title");
        while (st.step()) {
            SearchHit hit = snippetOf(st.text(content), words);
            hit.messageId = st.text(id);
            hit.role = st.text(role);
            hit.createdAt = st.int64(createdAt);
            hit.conversationId = st.text(conversation);
            hit.conversationTitle = Conversation{QString(), st.text(title)}.displayTitle();
            hits.append(std::move(hit));
        }
    });
    return hits;
}

QList<SearchHit> SqliteConversationStore::searchByScan(const QString& query, int limit) {
    const QStringList w = words(query);
    if (w.isEmpty() || limit <= 0)
        return {};
    return _search(w, std::nullopt, limit);
}

QList<SearchHit> SqliteConversationStore::search(const QString& query, int limit) {
    const QStringList w = words(query);
    // The limit check matters because SQLite reads a negative LIMIT as no limit at all.
    if (w.isEmpty() || limit <= 0)
        return {};
    // Without a match expression for these words the index cannot help, so the scan answers and
    // the index is left untouched.
    const std::optional<QString> match = gram_tokens::allOf(w);
    if (!match || m_indexBroken)
        return _search(w, std::nullopt, limit);
    try {
        _prepareIndex();
        // _prepareIndex() reports a failed rebuild through this flag rather than by throwing.
        if (!m_indexBroken) {
            // A word said in many messages is found among the newest ones sooner by reading them in order
            // than by gathering every message the index names: past kManyCandidates the plain scan runs.
            SqlStatement count = m_db->prepare(QStringLiteral(
                "SELECT count(*) FROM (SELECT rowid FROM messages_fts WHERE messages_fts MATCH "
                ":match LIMIT :cap)"));
            // The inner LIMIT stops the count at the cap, so a very common word does not cost a
            // full count. Reaching 3000 selects the scan; 2999 still uses the index.
            bindRow(count, Json{{"match", toUtf8(*match)}, {"cap", kManyCandidates}});
            const bool many = count.step() && count.int64(0) >= kManyCandidates;
            return _search(w, many ? std::nullopt : match, limit);
        }
    } catch (const DatabaseException& e) {
        debugLog(lcConversations, QStringLiteral("聊天记录搜索索引出错，重新建立：") + e.message());
        // An error in preparing, counting or searching leads here. The retry goes straight to the
        // indexed query, without counting again.
        if (message_index::install(*m_db)) {
            try {
                return _search(w, match, limit);
            } catch (const DatabaseException& again) {
                debugLog(lcConversations,
                         QStringLiteral("聊天记录搜索索引重建后仍出错，之后逐条查找：") + again.message());
            }
        }
        // Reached when the rebuild fails or the retry throws; later searches then skip the index
        // from the start.
        m_indexBroken = true;
    }
    // This last scan runs outside the try block, so a database error here reaches the caller.
    return _search(w, std::nullopt, limit);
}

} // namespace tavi
