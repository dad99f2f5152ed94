#include "core/util/json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// The length of the well-formed UTF-8 sequence starting at `p` with a byte of 0x80 or more and `left` bytes
// long at most, 0 when it is not one (Unicode's table of well-formed byte sequences: no overlong forms, no
// surrogates, nothing past U+10FFFF).
int sequenceLength(const unsigned char* p, qsizetype left) {
    const auto continues = [&](int at) { return (p[at] & 0xC0) == 0x80; };
    const unsigned char c = p[0];
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return left >= 2 && continues(1) ? 2 : 0;
    if (c < 0xF0) {
        if (left < 3 || !continues(1) || !continues(2) || (c == 0xE0 && p[1] < 0xA0) ||
            (c == 0xED && p[1] > 0x9F))
            return 0;
        return 3;
    }
    if (c < 0xF5) {
        if (left < 4 || !continues(1) || !continues(2) || !continues(3) || (c == 0xF0 && p[1] < 0x90) ||
            (c == 0xF4 && p[1] > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

char* writeEscaped(char* out, unsigned char c) {
    const auto two = [&](char second) {
        out[0] = '\\';
        out[1] = second;
        return out + 2;
    };
    switch (c) {
    case '"':
        return two('"');
    case '\\':
        return two('\\');
    case '\b':
        return two('b');
    case '\f':
        return two('f');
    case '\n':
        return two('n');
    case '\r':
        return two('r');
    case '\t':
        return two('t');
    default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        std::memcpy(out, escaped, 6);
        return out + 6;
    }
    }
}

// Eight bytes at a time where nothing needs a look of its own (plain ASCII, or with `validate` false any byte
// that needs no escape); a block that does is read one character at a time.
template <bool validate>
char* writeString(char* out, QByteArrayView utf8) {
    const auto* const text = reinterpret_cast<const unsigned char*>(utf8.data());
    const qsizetype size = utf8.size();
    *out++ = '"';
    qsizetype run = 0; // start of the bytes not yet copied
    qsizetype i = 0;
    const auto copyRun = [&] {
        if (i > run)
            std::memcpy(out, text + run, size_t(i - run));
        out += i - run;
    };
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
                const int length = validate ? sequenceLength(text + i, size - i) : 1;
                if (length == 0)
                    return nullptr;
                i += length;
            } else if (c < 0x20 || c == '"' || c == '\\') {
                copyRun();
                out = writeEscaped(out, c);
                run = ++i;
            } else {
                ++i;
            }
        }
    }
    copyRun();
    *out++ = '"';
    return out;
}

} // namespace

char* writeJsonString(char* out, QByteArrayView utf8) {
    return writeString<false>(out, utf8);
}

char* writeJsonStringOfUtf8(char* out, QByteArrayView bytes) {
    return writeString<true>(out, bytes);
}

void appendJsonString(QByteArray& out, QByteArrayView utf8) {
    const qsizetype start = out.size();
    out.resize(start + jsonStringRoom(utf8.size()));
    char* const end = writeJsonString(out.data() + start, utf8);
    out.resize(end - out.constData());
}

} // namespace tavi
