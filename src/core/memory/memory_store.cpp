/*
 * Ranks memories against a search text and turns an entry into a row. rank splits the query once,
 * scores each candidate on the whole query and on its words, drops those scoring 0 and returns
 * copies of the best. The query must already be lower-case, as normalise leaves it, because the
 * entry's text is lowered before the comparison.
 */
#include "core/memory/memory_store.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace tavi {

namespace memory_search {

namespace {

// ECMAScript's \s, so U+3000 between Chinese words splits them as the user expects.
const QRegularExpression& whiteSpaceRun() {
    static const QRegularExpression re(QStringLiteral(
        "[\\t\\n\\x{000B}\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
        "\\x{3000}\\x{FEFF}]+"));
    return re;
}

} // namespace

QString normalise(const QString& query) {
    return query.trimmed().toLower();
}

// White space at either end leaves empty strings in the list; score passes over them by their
// length.
QStringList words(const QString& q) {
    return q.split(whiteSpaceRun());
}

int score(const MemoryEntry& entry, const QString& q) {
    return score(entry, q, words(q));
}

// For "green tea" against "likes green tea" with importance 3: 9 + 10 for the whole query, 5 + 3
// and 3 + 3 for the words, then 2 * 3, in all 39. An empty query is found in every entry and gives
// 10 before importance.
int score(const MemoryEntry& entry, const QString& q, const QStringList& queryWords) {
    const QString haystack = (entry.content + QLatin1Char(' ') + entry.subject.value_or(QString()) +
                              QLatin1Char(' ') + entry.tags.join(QLatin1Char(' ')))
                                 .toLower();
    qsizetype sum = 0;
    if (haystack.contains(q))
        sum += q.size() + 10;
    for (const QString& word : queryWords) {
        if (word.size() >= 2 && haystack.contains(word))
            sum += word.size() + 3;
    }
    // Importance is added only after a hit, so it cannot bring in an entry that does not match.
    if (sum == 0)
        return 0;
    return int(sum) + 2 * entry.importance;
}

bool byIndexOrder(const MemoryEntry& a, const MemoryEntry& b) {
    if (a.importance != b.importance)
        return a.importance > b.importance;
    if (a.updatedAt != b.updatedAt)
        return a.updatedAt > b.updatedAt;
    return a.id < b.id;
}

QList<MemoryEntry> rank(const QList<MemoryEntry>& candidates, const QString& q, int limit) {
    struct Scored {
        int score;
        qsizetype at; // position among the candidates: the last tie-break, as a stable sort keeps it
        const MemoryEntry* entry;
    };
    const QStringList queryWords = words(q);
    std::vector<Scored> scored;
    scored.reserve(size_t(candidates.size()));
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const int s = score(candidates.at(i), q, queryWords);
        if (s > 0)
            scored.push_back({s, i, &candidates.at(i)});
    }
    const auto before = [](const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (byIndexOrder(*a.entry, *b.entry))
            return true;
        if (byIndexOrder(*b.entry, *a.entry))
            return false;
        return a.at < b.at;
    };
    // Only the first `limit` need sorting: a search may have thousands of candidates.
    const size_t n = std::min(scored.size(), size_t(std::max(limit, 0)));
    std::partial_sort(scored.begin(), scored.begin() + qsizetype(n), scored.end(), before);
    QList<MemoryEntry> out;
    out.reserve(qsizetype(n));
    for (size_t i = 0; i < n; ++i)
        out.append(*scored[i].entry);
    return out;
}

} // namespace memory_search

Json memoryRowOf(const MemoryEntry& entry) {
    Json row = entry.toJson();
    // The tags become the text of a JSON array, ["a","b"] as one string; fromJson takes tags only
    // from a real array, so they must be parsed back before it reads the row.
    row["tags"] = toUtf8(dumpJsonText(row["tags"]));
    return row;
}

} // namespace tavi
