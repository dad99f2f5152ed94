#include "core/util/json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavi {

std::optional<QString> jsonString(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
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

bool jsonDepthWithin(QByteArrayView text, int limit) {
    int depth = 0;
    bool inString = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; p < end; ++p) {
        const char c = *p;
        if (inString) {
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

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when one of the eight bytes of `w` is below `n` (at most 0x80).
constexpr std::uint64_t anyBelow(std::uint64_t w, std::uint64_t n) {
    return (w - kOnes * n) & ~w & kHighs;
}

// Nonzero when one of the eight bytes needs an escape: a control character, a quote or a backslash.
constexpr std::uint64_t anyEscaped(std::uint64_t w) {
    return anyBelow(w, 0x20) | anyBelow(w ^ (kOnes * '"'), 1) | anyBelow(w ^ (kOnes * '\\'), 1);
}

// The length of the well-formed UTF-8 sequence starting at `p` with a byte of 0x80 or more, 0 when it is not
// one (Unicode's table of well-formed byte sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF).
int sequenceLength(const unsigned char* p, const unsigned char* end) {
    const auto follows = [&](int at, unsigned char low, unsigned char high) {
        return p + at < end && p[at] >= low && p[at] <= high;
    };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF)
        return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

void appendEscaped(QByteArray& out, unsigned char c) {
    switch (c) {
    case '"':
        out.append("\\\"", 2);
        break;
    case '\\':
        out.append("\\\\", 2);
        break;
    case '\b':
        out.append("\\b", 2);
        break;
    case '\f':
        out.append("\\f", 2);
        break;
    case '\n':
        out.append("\\n", 2);
        break;
    case '\r':
        out.append("\\r", 2);
        break;
    case '\t':
        out.append("\\t", 2);
        break;
    default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, 6);
    }
    }
}

// Eight bytes at a time where nothing needs a look of its own (plain ASCII, or with `validate` false any byte
// that needs no escape); a block that does is read one character at a time.
template <bool validate>
bool appendString(QByteArray& out, QByteArrayView utf8) {
    const auto* const text = reinterpret_cast<const unsigned char*>(utf8.data());
    const qsizetype size = utf8.size();
    const qsizetype start = out.size();
    out.append('"');
    qsizetype run = 0; // start of the bytes not yet copied
    qsizetype i = 0;
    while (i < size) {
        if (size - i >= 8) {
            std::uint64_t w;
            std::memcpy(&w, text + i, 8);
            if (!(anyEscaped(w) | (validate ? w & kHighs : 0))) {
                i += 8;
                continue;
            }
        }
        for (const qsizetype stop = std::min(size, i + 8); i < stop;) {
            const unsigned char c = text[i];
            if (c >= 0x80) {
                const int length = validate ? sequenceLength(text + i, text + size) : 1;
                if (length == 0) {
                    out.truncate(start);
                    return false;
                }
                i += length;
            } else if (c < 0x20 || c == '"' || c == '\\') {
                out.append(reinterpret_cast<const char*>(text) + run, i - run);
                appendEscaped(out, c);
                run = ++i;
            } else {
                ++i;
            }
        }
    }
    out.append(reinterpret_cast<const char*>(text) + run, size - run);
    out.append('"');
    return true;
}

} // namespace

void appendJsonString(QByteArray& out, QByteArrayView utf8) {
    appendString<false>(out, utf8);
}

bool appendJsonStringOfUtf8(QByteArray& out, QByteArrayView bytes) {
    return appendString<true>(out, bytes);
}

} // namespace tavi
