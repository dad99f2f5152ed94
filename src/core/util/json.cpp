/*
 * Reads and writes JSON, reporting unreadable text or a value of another type as std::nullopt.
 * Parsing goes through the bytes overload, which checks the nesting depth before the parser runs;
 * the QString versions only convert to or from UTF-8 around the byte versions.
 */
#include "core/util/json.h"

namespace tavi {

std::optional<QString> jsonString(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    // get_ref() throws on a type mismatch, so the check above has to come first.
    return fromUtf8(value.get_ref<const std::string&>());
}

std::optional<QString> jsonString(const Json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return jsonString(*it);
}

// For example, [{"a":"]"}] reaches depth 2, as the quoted bracket is skipped. Scanning bytes is
// enough because UTF-8 never uses ASCII values inside a longer character.
bool jsonDepthWithin(QByteArrayView text, int limit) {
    int depth = 0;
    bool inString = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; p < end; ++p) {
        const char c = *p;
        if (inString) {
            // A backslash as the last byte carries p beyond end, so the loop must test p < end,
            // not p != end.
            if (c == '\\')
                ++p; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

std::optional<Json> parseJson(const QByteArray& bytes) {
    if (!jsonDepthWithin(bytes))
        return std::nullopt;
    Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::optional<Json> parseJson(const QString& text) {
    return parseJson(text.toUtf8());
}

QByteArray dumpJson(const Json& value) {
    const std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

QString dumpJsonText(const Json& value) {
    return QString::fromUtf8(dumpJson(value));
}

} // namespace tavi
