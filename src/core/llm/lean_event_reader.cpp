#include "core/llm/lean_event_reader.h"

#include "core/llm/unicode_escape.h"
#include "core/util/json.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavi {

namespace {

using nlohmann::json;

// A strict JSON reader for one event that keeps only the fields chunks are made of and skips the rest
// without building anything. It accepts only plain JSON it is sure of: whenever it meets anything else
// (invalid text, an exponent, an escaped key, deep nesting, a repeated or wrongly typed field of interest,
// list-valued content, an "error" entry, a payload that is not an object) it gives up, and the event is read
// as a whole tree, which decides.
class LeanReader {
public:
    LeanReader(const char* begin, const char* end)
        : p(begin)
        , e(end) {}

    // True when the event was read; false when the tree must read it.
    bool read(LeanEvent& out) {
        ev = &out;
        ws();
        if (p == e || *p != '{' || !object(Ctx::top))
            return false;
        ws();
        return p == e;
    }

private:
    enum class Ctx : std::uint8_t { top, usage, details, choice, delta, call, function };

    const char* p;
    const char* e;
    LeanEvent* ev = nullptr;
    int depth = 0;

    // Deeper events are skipped by the tree as well.
    static constexpr int kMaxDepth = kMaxJsonDepth;

    void ws() {
        while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }
    // Moves `p` past plain string bytes: not a quote, a backslash or a control character. Eight bytes at a
    // time while none of them can be one (a false alarm only falls back to the byte loop).
    void plainRun() {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        while (e - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t quote = w ^ (ones * '"');
            const std::uint64_t slash = w ^ (ones * '\\');
            const std::uint64_t special =
                ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
            if (special & highs)
                break;
            p += 8;
        }
        while (p < e && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
            ++p;
    }
    bool eat(char c) {
        ws();
        if (p < e && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        ws();
        return p < e && *p == c;
    }

    bool hex4(unsigned& v) {
        if (e - p < 4)
            return false;
        const int value = unicodeEscapeValue(p);
        if (value < 0)
            return false;
        v = unsigned(value);
        p += 4;
        return true;
    }
    static void appendUtf8(std::string& s, unsigned cp) {
        if (cp < 0x80) {
            s += char(cp);
        } else if (cp < 0x800) {
            s += char(0xC0 | (cp >> 6));
            s += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += char(0xE0 | (cp >> 12));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        } else {
            s += char(0xF0 | (cp >> 18));
            s += char(0x80 | ((cp >> 12) & 0x3F));
            s += char(0x80 | ((cp >> 6) & 0x3F));
            s += char(0x80 | (cp & 0x3F));
        }
    }

    // A string at `p` (on its opening quote); its text goes to `out` unless null. The bytes are known to be
    // valid UTF-8 (the whole line was checked).
    bool string(std::string* out) {
        ++p; // opening quote
        if (out)
            out->clear();
        for (;;) {
            const char* run = p;
            plainRun();
            if (out)
                out->append(run, size_t(p - run));
            if (p == e || static_cast<unsigned char>(*p) < 0x20)
                return false;
            if (*p == '"') {
                ++p;
                return true;
            }
            ++p; // backslash
            if (p == e)
                return false;
            const char c = *p++;
            char plain = 0;
            switch (c) {
            case '"':
            case '\\':
            case '/':
                plain = c;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                unsigned cp;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low;
                    if (e - p < 2 || p[0] != '\\' || p[1] != 'u')
                        return false;
                    p += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                if (out)
                    appendUtf8(*out, cp);
                continue;
            }
            default:
                return false;
            }
            if (out)
                *out += plain;
        }
    }

    // A number at `p`. Integers of up to 18 digits are read (into `out` unless null); a fraction is accepted
    // only when skipped; an exponent or a longer number gives up (the tree decides about overflow).
    bool number(json* out) {

        bool negative = false;
        if (*p == '-') {
            negative = true;
            ++p;
        }
        if (p == e || *p < '0' || *p > '9')
            return false;
        std::int64_t value = 0;
        int digits = 0;
        if (*p == '0') {
            ++p;
            digits = 1;
        } else {
            while (p < e && *p >= '0' && *p <= '9') {
                if (++digits > 18)
                    return false;
                value = value * 10 + (*p++ - '0');
            }
        }
        bool fraction = false;
        if (p < e && *p == '.') {
            ++p;
            const char* f = p;
            while (p < e && *p >= '0' && *p <= '9')
                ++p;
            if (p == f || p - f > 18)
                return false;
            fraction = true;
        }
        if (p < e && (*p == 'e' || *p == 'E'))
            return false;

        if (out) {
            if (fraction)
                return false;
            *out = negative ? json(-value) : json(std::uint64_t(value));
        }
        return true;
    }

    bool literal() {
        auto word = [&](const char* w, size_t n) {
            if (size_t(e - p) < n || std::memcmp(p, w, n) != 0)
                return false;
            p += n;
            return true;
        };
        return word("true", 4) || word("false", 5) || word("null", 4);
    }
    bool isNull() {
        ws();
        if (size_t(e - p) >= 4 && std::memcmp(p, "null", 4) == 0) {
            p += 4;
            return true;
        }
        return false;
    }

    // Any value, read and dropped.
    bool skip() {
        ws();
        if (p == e)
            return false;
        switch (*p) {
        case '"':
            return string(nullptr);
        case '{':
        case '[': {
            if (++depth > kMaxDepth)
                return false;
            const char close = *p == '{' ? '}' : ']';
            const bool isObject = *p == '{';
            ++p;
            if (!eat(close)) {
                for (;;) {
                    if (isObject) {
                        if (!peek('"') || !string(nullptr) || !eat(':'))
                            return false;
                    }
                    if (!skip())
                        return false;
                    if (eat(','))
                        continue;
                    if (!eat(close))
                        return false;
                    break;
                }
            }
            --depth;
            return true;
        }
        case 't':
        case 'f':
        case 'n':
            return literal();
        default:
            return number(nullptr);
        }
    }

    // A text field: text is kept, null leaves it absent; with `strict`, another type gives up (a tool-call
    // field of the wrong type is the tree's error to raise), otherwise it is skipped.
    bool text(std::optional<std::string>& out, bool strict) {
        ws();
        if (p < e && *p == '"') {
            out.emplace();
            return string(&*out);
        }
        if (strict)
            return isNull();
        return skip();
    }
    bool count(json& out) {
        ws();
        if (p < e && (*p == '-' || (*p >= '0' && *p <= '9')))
            return number(&out);
        return skip();
    }
    bool objectAt(Ctx ctx, bool* flag) {
        ws();
        if (p < e && *p == '{') {
            if (flag)
                *flag = true;
            return object(ctx);
        }
        return skip();
    }

    bool choices() {
        ws();
        if (p == e || *p != '[')
            return skip();
        ++p;
        if (eat(']'))
            return true;
        bool first = true;
        for (;;) {
            if (first && peek('{')) {
                ev->choice = true;
                if (!object(Ctx::choice))
                    return false;
            } else if (!skip()) {
                return false;
            }
            first = false;
            if (eat(','))
                continue;
            return eat(']');
        }
    }

    bool calls() {
        ws();
        if (p == e || *p != '[')
            return skip();
        ev->callList = true;
        ++p;
        if (eat(']'))
            return true;
        for (;;) {
            if (peek('{')) {
                ev->calls.emplace_back();
                if (!object(Ctx::call))
                    return false;
            } else if (!skip()) {
                return false;
            }
            if (eat(','))
                continue;
            return eat(']');
        }
    }

    // The value of `key` inside an object of kind `ctx`; `seen` catches repeated keys of interest.
    bool member(Ctx ctx, std::string_view key, unsigned& seen) {
        auto once = [&](unsigned bit) {
            if (seen & bit)
                return false;
            seen |= bit;
            return true;
        };
        switch (ctx) {
        case Ctx::top:
            if (key == "choices")
                return once(1) && choices();
            if (key == "usage")
                return once(2) && objectAt(Ctx::usage, &ev->usage);
            if (key == "error")
                return isNull(); // an error entry is the tree's to read
            break;
        case Ctx::usage:
            if (key == "prompt_tokens")
                return once(1) && count(ev->promptTokens);
            if (key == "completion_tokens")
                return once(2) && count(ev->completionTokens);
            if (key == "prompt_cache_hit_tokens")
                return once(4) && count(ev->hitTokens);
            if (key == "prompt_tokens_details")
                return once(8) && objectAt(Ctx::details, nullptr);
            break;
        case Ctx::details:
            if (key == "cached_tokens")
                return once(1) && count(ev->cachedTokens);
            break;
        case Ctx::choice:
            if (key == "finish_reason")
                return once(1) && text(ev->finishReason, false);
            if (key == "delta")
                return once(2) && objectAt(Ctx::delta, &ev->delta);
            break;
        case Ctx::delta:
            if (key == "content") {
                ws();
                return once(1) && !(p < e && *p == '[') && text(ev->content, false);
            }
            if (key == "reasoning_content")
                return once(2) && text(ev->reasoningContent, false);
            if (key == "reasoning")
                return once(4) && text(ev->reasoning, false);
            if (key == "tool_calls")
                return once(8) && calls();
            break;
        case Ctx::call:
            if (key == "index")
                return once(1) && count(ev->calls.back().index);
            if (key == "id")
                return once(2) && text(ev->calls.back().id, true);
            if (key == "function")
                return once(4) && objectAt(Ctx::function, nullptr);
            break;
        case Ctx::function:
            if (key == "name")
                return once(1) && text(ev->calls.back().name, true);
            if (key == "arguments")
                return once(2) && text(ev->calls.back().arguments, true);
            break;
        }
        return skip();
    }

    // An object at `p` (on its brace).
    bool object(Ctx ctx) {
        if (++depth > kMaxDepth)
            return false;
        ++p;
        unsigned seen = 0;
        if (!eat('}')) {
            for (;;) {
                if (!peek('"'))
                    return false;
                const char* k = ++p;
                plainRun();
                if (p == e || *p != '"')
                    return false; // an escaped key: let the tree compare it
                const std::string_view key(k, size_t(p - k));
                ++p;
                if (!eat(':') || !member(ctx, key, seen))
                    return false;
                if (eat(','))
                    continue;
                if (!eat('}'))
                    return false;
                break;
            }
        }
        --depth;
        return true;
    }
};

} // namespace

bool readLeanEvent(QByteArrayView payload, LeanEvent& out) {
    return LeanReader(payload.data(), payload.data() + payload.size()).read(out);
}

} // namespace tavi
