#include "core/memory/memory_store.h"

#include "core/util/exceptions.h"
#include "core/util/log.h"

#include <QRegularExpression>

#include <algorithm>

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

QStringList words(const QString& q) {
    return q.split(whiteSpaceRun());
}

QString escapeLike(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    out.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return out;
}

QStringList candidatePatterns(const QString& q) {
    QStringList set{q};
    for (const QString& word : words(q)) {
        if (word.size() >= 2 && !set.contains(word))
            set.append(word);
    }
    if (q.contains(QLatin1Char(' '))) {
        QString joined = q;
        joined.replace(QLatin1Char(' '), QStringLiteral("\",\""));
        if (!set.contains(joined))
            set.append(joined);
    }
    QStringList patterns;
    for (const QString& text : std::as_const(set)) {
        if (!text.isEmpty())
            patterns.append(QLatin1Char('%') + escapeLike(text) + QLatin1Char('%'));
    }
    return patterns;
}

SqlFilter filterFor(const QStringList& patterns) {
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

int score(const MemoryEntry& entry, const QString& q) {
    const QString haystack = (entry.content + QLatin1Char(' ') + entry.subject.value_or(QString()) +
                              QLatin1Char(' ') + entry.tags.join(QLatin1Char(' ')))
                                 .toLower();
    qsizetype sum = 0;
    if (haystack.contains(q))
        sum += q.size() + 10;
    for (const QString& word : words(q)) {
        if (word.size() >= 2 && haystack.contains(word))
            sum += word.size() + 3;
    }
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
        const MemoryEntry* entry;
    };
    std::vector<Scored> scored;
    scored.reserve(candidates.size());
    for (const MemoryEntry& entry : candidates) {
        const int s = score(entry, q);
        if (s > 0)
            scored.push_back({s, &entry});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return byIndexOrder(*a.entry, *b.entry);
    });
    QList<MemoryEntry> out;
    const qsizetype n = std::min<qsizetype>(qsizetype(scored.size()), std::max(limit, 0));
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out.append(*scored[size_t(i)].entry);
    return out;
}

} // namespace memory_search

std::optional<MemoryEntry> memoryEntryOfRow(const Json& row) {
    try {
        Json tags = Json::array();
        if (auto text = jsonString(row, "tags"); text && !text->isEmpty()) {
            std::optional<Json> decoded = parseJson(*text);
            if (!decoded)
                throw TaviException(QStringLiteral("tags 不是合法 JSON：") + *text);
            if (!decoded->is_array())
                throw TaviException(QStringLiteral("tags 不是列表：") + *text);
            for (const Json& item : *decoded) {
                if (item.is_string())
                    tags.push_back(item);
            }
        }
        Json map = row;
        map["tags"] = std::move(tags);
        return MemoryEntry::fromJson(map);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("记忆行解析失败，已跳过：") + errorText(e));
        return std::nullopt;
    }
}

Json memoryRowOf(const MemoryEntry& entry) {
    Json row = entry.toJson();
    row["tags"] = toUtf8(dumpJsonText(row["tags"]));
    return row;
}

} // namespace tavi
