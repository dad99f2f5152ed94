/*
 * Builds memory entries, converts them to and from JSON, and renders them as single lines for the
 * prompt's index. Kinds are written by name, and one name list serves the lookup in both
 * directions. create fills a new entry from its arguments, the clock and a new id, while fromJson
 * restores a written one with defaults for what is absent. toIndexLine cuts long text first and
 * then flattens its line breaks.
 */
#include "core/memory/memory_entry.h"

#include "core/util/exceptions.h"
#include "core/util/ids.h"

#include <QDateTime>

#include <algorithm>

namespace tavi {

const QStringList& memoryKindNames() {
    // The order must match MemoryKind's, since the functions below turn a position into an enum
    // value and back by a cast: "relation" is 3 both here and there.
    static const QStringList names{QStringLiteral("fact"), QStringLiteral("preference"),
                                   QStringLiteral("event"), QStringLiteral("relation"),
                                   QStringLiteral("summary")};
    return names;
}

QString memoryKindName(MemoryKind kind) {
    return memoryKindNames().at(int(kind));
}

std::optional<MemoryKind> memoryKindNamed(const QString& text) {
    const qsizetype at = memoryKindNames().indexOf(text);
    if (at < 0)
        return std::nullopt;
    return MemoryKind(at);
}

MemoryKind parseMemoryKind(const std::optional<QString>& text) {
    if (!text)
        return MemoryKind::fact;
    return memoryKindNamed(*text).value_or(MemoryKind::fact);
}

MemoryEntry MemoryEntry::create(const QString& content, int importance, MemoryKind kind,
                                const std::optional<QString>& subject, const QStringList& tags) {
    MemoryEntry entry;
    entry.id = newId(QStringLiteral("mem"));
    entry.kind = kind;
    entry.content = content;
    entry.subject = subject;
    entry.tags = tags;
    entry.importance = std::clamp(importance, 1, 5);
    entry.createdAt = QDateTime::currentMSecsSinceEpoch();
    entry.updatedAt = entry.createdAt;
    entry.useCount = 0;
    return entry;
}

Json MemoryEntry::toJson() const {
    Json tagList = Json::array();
    for (const QString& tag : tags)
        tagList.push_back(toUtf8(tag));
    Json map = Json::object();
    map["id"] = toUtf8(id);
    map["kind"] = toUtf8(memoryKindName(kind));
    map["content"] = toUtf8(content);
    map["subject"] = subject ? Json(toUtf8(*subject)) : Json(nullptr);
    map["tags"] = std::move(tagList);
    map["importance"] = importance;
    map["created_at"] = createdAt;
    map["updated_at"] = updatedAt;
    // An entry never used is written as null, which fromJson keeps apart from a use at time 0.
    map["last_used_at"] = lastUsedAt ? Json(*lastUsedAt) : Json(nullptr);
    map["use_count"] = useCount;
    return map;
}

namespace {

// Absent and null give the fallback; a fraction is cut toward zero, so 3.9 gives 3. Anything else,
// a quoted "3" included, throws, and that exception leaves fromJson too.
std::int64_t intOr(const Json& map, const char* key, std::int64_t fallback) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return fallback;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number())
        return std::int64_t(it->get<double>());
    throw TaviException(QStringLiteral("字段 %1 不是数字").arg(QLatin1String(key)));
}

} // namespace

MemoryEntry MemoryEntry::fromJson(const Json& map) {
    if (!map.is_object())
        throw TaviException(QStringLiteral("记忆不是对象"));
    const std::optional<QString> id = jsonString(map, "id");
    if (!id)
        throw TaviException(QStringLiteral("记忆缺少文本 id"));
    MemoryEntry entry;
    entry.id = *id;
    entry.kind = parseMemoryKind(jsonString(map, "kind"));
    entry.content = jsonString(map, "content").value_or(QString());
    entry.subject = jsonString(map, "subject");
    // A value that is not an array leaves the tags empty, and elements for which jsonString gives
    // nothing are dropped; neither rejects the entry.
    if (auto tags = map.find("tags"); tags != map.end() && tags->is_array()) {
        for (const Json& tag : *tags) {
            if (auto text = jsonString(tag))
                entry.tags.append(*text);
        }
    }
    entry.importance = int(intOr(map, "importance", 3));
    entry.createdAt = intOr(map, "created_at", 0);
    entry.updatedAt = intOr(map, "updated_at", 0);
    // Tested here because intOr would turn an absent or null time into 0, and the entry would look
    // used.
    if (auto last = map.find("last_used_at"); last != map.end() && !last->is_null())
        entry.lastUsedAt = intOr(map, "last_used_at", 0);
    entry.useCount = int(intOr(map, "use_count", 0));
    return entry;
}

namespace {

// One line whatever the text holds: every line break (CR LF counting as one) becomes a blank, so a memory can
// neither end its index line early nor start a heading of its own in the prompt.
QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case u'\r':
            // Steps over the "\n" so that "a\r\nb" gives "a b" with one blank, not two.
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            out += u' ';
            break;
        case u'\n':
        case u'\v':
        case u'\f':
        case 0x0085:
        case 0x2028:
        case 0x2029:
            out += u' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

QString memoryTextForModel(const QString& text) {
    if (text.size() <= kMaxMemoryChars)
        return text;
    // A text of 2001 units becomes its first 2000 and the mark; when index 1999 holds the first
    // half of a surrogate pair, only 1999 are kept.
    qsizetype keep = kMaxMemoryChars;
    if (text.at(keep - 1).isHighSurrogate())
        --keep; // never half a character
    return text.left(keep) + QStringLiteral("…");
}

// Gives "- [fact]（tea） likes green" with a subject and "- [fact] likes green" without; an empty
// subject counts as none.
QString MemoryEntry::toIndexLine() const {
    QString line = QStringLiteral("- [") + memoryKindName(kind) + QStringLiteral("]");
    if (subject && !subject->isEmpty())
        line += QStringLiteral("（") + oneLine(memoryTextForModel(*subject)) + QStringLiteral("）");
    return line + QStringLiteral(" ") + oneLine(memoryTextForModel(content));
}

} // namespace tavi
