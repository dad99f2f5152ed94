#include "core/llm/sse_chunk_parser.h"

#include "core/util/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace tavi {

namespace {

using nlohmann::json;

QString qstr(const json& value) {
    return tavi::fromUtf8(value.get_ref<const std::string&>());
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Trims white space at both ends. Lines are almost always ASCII at their edges; only when a non-ASCII byte
// sits at an edge is the line decoded to apply the full Unicode notion of white space.
QByteArrayView trimmed(QByteArrayView v, QByteArray& storage) {
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && isAsciiSpace(v[b]))
        ++b;
    while (e > b && isAsciiSpace(v[e - 1]))
        --e;
    v = v.sliced(b, e - b);
    if (!v.isEmpty() && (uchar(v.front()) >= 0x80 || uchar(v.back()) >= 0x80)) {
        const QString text = QString::fromUtf8(v);
        const QString t = text.trimmed();
        if (t.size() != text.size()) {
            storage = t.toUtf8();
            return storage;
        }
    }
    return v;
}

// Reads an optional text field of a tool-call fragment; any other JSON type is a malformed stream.
std::optional<QString> optionalText(const json& object, const char* key, const char* what) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw StreamFormatException(QStringLiteral("模型返回的工具调用数据格式不对（") +
                                    QString::fromLatin1(what) + QStringLiteral(" 不是文本）"));
    return qstr(*it);
}

} // namespace

bool isValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // ASCII runs dominate event streams: check eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

// --- Text shaping
// -------------------------------------------------------------------------------------------

QString Utf16Joiner::take(QString piece) {
    if (m_holding) {
        piece.prepend(m_held);
        m_holding = false;
    }
    const qsizetype n = piece.size();
    QChar* d = piece.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (!QChar::isSurrogate(c))
            continue;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(d[i + 1].unicode())) {
                ++i;
                continue;
            }
            if (i + 1 == n) {
                m_held = d[i];
                m_holding = true;
                piece.chop(1);
                return piece;
            }
        }
        d[i] = QChar::ReplacementCharacter;
    }
    return piece;
}

QString Utf16Joiner::flush() {
    if (!m_holding)
        return {};
    m_holding = false;
    return QString(QChar::ReplacementCharacter);
}

namespace {

const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkClose = QStringLiteral("</think>");

qsizetype leadingSpace(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    return i;
}

} // namespace

void ThinkSplitter::take(const QString& piece, std::vector<Piece>& out) {
    if (piece.isEmpty())
        return;
    switch (m_state) {
    case State::answer:
        _answer(piece, out);
        return;
    case State::thinking:
        _inThink(piece, out);
        return;
    case State::start:
        break;
    }
    m_heldPieces.append(piece);
    const QString so = m_heldPieces.join(QString());
    const QStringView s = QStringView(so).sliced(leadingSpace(so));
    if (s.isEmpty() || (s.size() < kThinkOpen.size() && kThinkOpen.startsWith(s)))
        return; // not decided yet
    if (s.startsWith(kThinkOpen)) {
        m_state = State::thinking;
        const QString rest = s.sliced(kThinkOpen.size()).toString();
        m_heldPieces.clear();
        _inThink(rest, out);
        return;
    }
    // An ordinary reply: the pieces go out as they came.
    m_state = State::answer;
    for (const QString& p : std::as_const(m_heldPieces))
        out.push_back(Piece{false, p});
    m_heldPieces.clear();
}

void ThinkSplitter::_inThink(const QString& text, std::vector<Piece>& out) {
    const QString all = m_heldTail + text;
    m_heldTail.clear();
    const qsizetype close = all.indexOf(kThinkClose);
    if (close >= 0) {
        if (close > 0)
            out.push_back(Piece{true, all.left(close)});
        m_state = State::answer;
        m_trimAnswer = true;
        _answer(all.mid(close + kThinkClose.size()), out);
        return;
    }
    // Keep back an ending that could be the start of the closing tag.
    qsizetype keep = std::min<qsizetype>(all.size(), kThinkClose.size() - 1);
    while (keep > 0 && !kThinkClose.startsWith(QStringView(all).right(keep)))
        --keep;
    m_heldTail = all.right(keep);
    if (all.size() > keep)
        out.push_back(Piece{true, all.left(all.size() - keep)});
}

void ThinkSplitter::_answer(QString text, std::vector<Piece>& out) {
    if (m_trimAnswer) {
        // The blank lines a model writes after "</think>" belong to neither part.
        text.remove(0, leadingSpace(text));
        if (text.isEmpty())
            return;
        m_trimAnswer = false;
    }
    if (!text.isEmpty())
        out.push_back(Piece{false, std::move(text)});
}

void ThinkSplitter::flush(std::vector<Piece>& out) {
    if (m_state == State::start) {
        for (const QString& p : std::as_const(m_heldPieces))
            out.push_back(Piece{false, p});
        m_heldPieces.clear();
    } else if (m_state == State::thinking && !m_heldTail.isEmpty()) {
        out.push_back(Piece{true, m_heldTail});
        m_heldTail.clear();
    }
}

// --- Halves of surrogate pairs
// ------------------------------------------------------------------------------
//
// Some servers cut text between the two halves of a surrogate pair and escape each half on its own
// ("\ud83d" ending one event, "\udc38" starting the next). That is legal JSON text, but a JSON parser cannot
// put half a character into UTF-8. Before parsing, each lone half is rewritten as two characters no reply
// contains: the noncharacter U+FDD0 and a private-use character carrying the half's value (U+E000 + value -
// 0xD800). After parsing, the pair turns back into the half, and the text joiners reunite the halves.

namespace {

constexpr char16_t kHalfMark = 0xFDD0;
constexpr char16_t kHalfBase = 0xE000;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of a "\uXXXX" escape starting at `at` (the backslash), or -1.
int escapeAt(QByteArrayView s, qsizetype at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u')
        return -1;
    int v = 0;
    for (int k = 2; k < 6; ++k) {
        const int d = hexDigit(s[at + k]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Rewrites lone surrogate escapes of `payload` into `storage`; false (and `storage` untouched) when there are
// none.
bool rewriteLoneSurrogates(QByteArrayView payload, QByteArray& storage) {
    const char* data = payload.data();
    const qsizetype n = payload.size();
    qsizetype copied = 0;
    bool changed = false;
    qsizetype i = 0;
    while (i < n) {
        const void* hit = std::memchr(data + i, '\\', size_t(n - i));
        if (!hit)
            break;
        const qsizetype at = static_cast<const char*>(hit) - data;
        const int v = escapeAt(payload, at);
        if (v < 0) {
            i = at + 2; // any other escape: skip the escaped character
            continue;
        }
        if (v >= 0xD800 && v <= 0xDBFF) {
            const int next = escapeAt(payload, at + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i = at + 12; // a whole pair
                continue;
            }
        } else if (v < 0xDC00 || v > 0xDFFF) {
            i = at + 6;
            continue;
        }
        if (!changed) {
            storage.clear();
            storage.reserve(n + 16);
            changed = true;
        }
        storage.append(data + copied, at - copied);
        char replacement[18]; // 12 used; room for what the compiler cannot rule out for %04X
        std::snprintf(replacement, sizeof replacement, "\\u%04X\\u%04X", unsigned(kHalfMark),
                      unsigned(kHalfBase + (v - 0xD800)));
        storage.append(replacement, 12);
        i = at + 6;
        copied = i;
    }
    if (changed)
        storage.append(data + copied, n - copied);
    return changed;
}

QString restoreHalves(QString s) {
    qsizetype w = 0;
    const qsizetype n = s.size();
    QChar* d = s.data();
    for (qsizetype r = 0; r < n; ++r) {
        const char16_t c = d[r].unicode();
        if (c == kHalfMark && r + 1 < n && d[r + 1].unicode() >= kHalfBase &&
            d[r + 1].unicode() < kHalfBase + 0x800) {
            d[w++] = QChar(char16_t(0xD800 + (d[r + 1].unicode() - kHalfBase)));
            ++r;
        } else {
            d[w++] = d[r];
        }
    }
    s.truncate(w);
    return s;
}

// --- The lean pass
// ------------------------------------------------------------------------------------------

// The fields of one event that chunks are made of, as the lean pass collected them.
struct LeanCall {
    json index; // null when absent
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> arguments;
};

struct LeanEvent {
    bool usage = false; // "usage" is an object
    json promptTokens;
    json completionTokens;
    json hitTokens;
    json cachedTokens;   // inside an object "prompt_tokens_details"
    bool choice = false; // "choices" is a list whose first element is an object
    std::optional<std::string> finishReason;
    bool delta = false;
    std::optional<std::string> reasoningContent;
    std::optional<std::string> reasoning;
    std::optional<std::string> content;
    bool callList = false;
    std::vector<LeanCall> calls;
};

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
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p[i]);
            if (d < 0)
                return false;
            v = v * 16 + unsigned(d);
        }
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

// Field conversions; the stream events are parsed with plain (unordered) nlohmann JSON because nothing here
// depends on key order and lookups are faster.
std::optional<std::int64_t> intOf(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : std::int64_t(u);
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d))
            return std::nullopt;
        if (d >= 9.2e18)
            return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<std::int64_t>::min();
        return std::int64_t(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> cachedTokensOf(const json& usage) {
    if (auto hit = usage.find("prompt_cache_hit_tokens"); hit != usage.end() && hit->is_number())
        return intOf(*hit);
    if (auto details = usage.find("prompt_tokens_details"); details != usage.end() && details->is_object()) {
        if (auto cached = details->find("cached_tokens"); cached != details->end() && cached->is_number())
            return intOf(*cached);
    }
    return std::nullopt;
}

std::optional<QString> reasoningOf(const json& delta) {
    if (auto it = delta.find("reasoning_content"); it != delta.end() && it->is_string())
        return qstr(*it);
    if (auto it = delta.find("reasoning"); it != delta.end() && it->is_string())
        return qstr(*it);
    return std::nullopt;
}

int clampIndex(const json& value) {
    const std::int64_t v = intOf(value).value_or(0);
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// --- Lines
// --------------------------------------------------------------------------------------------------

bool SseChunkParser::feed(QByteArrayView bytes, std::vector<LlmChunk>& out) {
    if (m_bodyStart.size() < kBodyStartBytes)
        m_bodyStart.append(bytes.first(std::min(bytes.size(), kBodyStartBytes - m_bodyStart.size())));
    const char* data = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    if (m_skipLf && n > 0) {
        m_skipLf = false;
        if (data[0] == '\n')
            i = 1;
    }
    qsizetype lineStart = i;
    // The next "\n" and "\r" at or after `i`, each searched for only once it has been passed, so every byte
    // is looked at a bounded number of times however the lines end (null: none left in these bytes).
    const char* nextLf = nullptr;
    const char* nextCr = nullptr;
    bool lfSearched = false;
    bool crSearched = false;
    while (i < n && !m_done) {
        if (!lfSearched || (nextLf && nextLf < data + i)) {
            nextLf = static_cast<const char*>(std::memchr(data + i, '\n', size_t(n - i)));
            lfSearched = true;
        }
        if (!crSearched || (nextCr && nextCr < data + i)) {
            nextCr = static_cast<const char*>(std::memchr(data + i, '\r', size_t(n - i)));
            crSearched = true;
        }
        const char* hit = nextLf && nextCr ? std::min(nextLf, nextCr) : (nextLf ? nextLf : nextCr);
        if (!hit)
            break;
        const qsizetype at = hit - data;
        const QByteArrayView piece = bytes.sliced(lineStart, at - lineStart);
        if (!m_pending.isEmpty()) {
            m_pending.append(piece);
            const QByteArray line = std::move(m_pending);
            m_pending.clear();
            handleLine(line, out);
        } else {
            handleLine(piece, out);
        }
        i = at + 1;
        if (*hit == '\r') {
            if (i < n) {
                if (data[i] == '\n')
                    ++i;
            } else {
                m_skipLf = true;
            }
        }
        lineStart = i;
    }
    if (!m_done && lineStart < n)
        m_pending.append(bytes.sliced(lineStart));
    return m_done;
}

void SseChunkParser::finish(std::vector<LlmChunk>& out) {
    if (m_done)
        return;
    if (!m_pending.isEmpty()) {
        const QByteArray line = std::move(m_pending);
        m_pending.clear();
        handleLine(line, out);
        if (m_done)
            return;
    }
    _flushText(out);
}

void SseChunkParser::handleLine(QByteArrayView raw, std::vector<LlmChunk>& out) {
    if (m_done)
        return;
    // The body is text: a line that is not UTF-8 fails the stream, whatever the line holds.
    if (!isValidUtf8(raw))
        throw StreamFormatException(QStringLiteral("模型返回的内容不是合法的 UTF-8 文本"));
    QByteArray storage;
    const QByteArrayView line = trimmed(raw, storage);
    if (line.isEmpty() || !line.startsWith("data:"))
        return;
    m_sawData = true;
    QByteArray payloadStorage;
    QByteArrayView payload = trimmed(line.sliced(5), payloadStorage);
    if (payload == "[DONE]") {
        _flushText(out);
        m_done = true;
        out.emplace_back(DoneChunk{m_finishReason});
        return;
    }
    QByteArray rewritten;
    m_loneSurrogates = rewriteLoneSurrogates(payload, rewritten);
    if (m_loneSurrogates)
        payload = rewritten;
    if (m_parsing == Parsing::lean && _handleLean(payload, out))
        return;
    // An event nested past the limit is skipped like one that is not JSON: reading its "error" renders the
    // value, which recurses once per level.
    if (!jsonDepthWithin(payload))
        return;
    json event = json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded())
        return;
    if (!event.is_object())
        throw StreamFormatException(QStringLiteral("模型返回的事件不是 JSON 对象"));
    _handleEvent(event, out);
}

bool SseChunkParser::_handleLean(QByteArrayView payload, std::vector<LlmChunk>& out) {
    LeanEvent e;
    if (!LeanReader(payload.data(), payload.data() + payload.size()).read(e))
        return false;
    if (e.usage) {
        UsageChunk chunk;
        chunk.promptTokens = intOf(e.promptTokens);
        chunk.completionTokens = intOf(e.completionTokens);
        if (e.hitTokens.is_number())
            chunk.cachedTokens = intOf(e.hitTokens);
        else if (e.cachedTokens.is_number())
            chunk.cachedTokens = intOf(e.cachedTokens);
        out.emplace_back(std::move(chunk));
    }
    if (!e.choice)
        return true;
    if (e.finishReason)
        m_finishReason = _text(*e.finishReason);
    if (!e.delta)
        return true;
    const std::optional<std::string>& reasoning = e.reasoningContent ? e.reasoningContent : e.reasoning;
    if (reasoning && !reasoning->empty())
        _emitReasoning(_text(*reasoning), out);
    if (e.content && !e.content->empty())
        _emitText(_text(*e.content), out);
    if (!e.callList)
        return true;
    for (const LeanCall& c : e.calls) {
        ToolCallChunk chunk;
        chunk.index = clampIndex(c.index);
        if (c.id)
            chunk.id = _text(*c.id);
        if (c.name)
            chunk.name = _text(*c.name);
        if (c.arguments)
            chunk.arguments = _text(*c.arguments);
        out.emplace_back(std::move(chunk));
    }
    return true;
}

void SseChunkParser::_handleEvent(const json& event, std::vector<LlmChunk>& out) {
    if (auto err = event.find("error"); err != event.end() && !err->is_null())
        throw LlmException(readErrorField(*err));

    if (auto usage = event.find("usage"); usage != event.end() && usage->is_object()) {
        UsageChunk chunk;
        if (auto it = usage->find("prompt_tokens"); it != usage->end())
            chunk.promptTokens = intOf(*it);
        if (auto it = usage->find("completion_tokens"); it != usage->end())
            chunk.completionTokens = intOf(*it);
        chunk.cachedTokens = cachedTokensOf(*usage);
        out.emplace_back(std::move(chunk));
    }

    auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return;
    const json& choice = choices->front();
    if (auto fr = choice.find("finish_reason"); fr != choice.end() && fr->is_string())
        m_finishReason = _text(fr->get_ref<const std::string&>());

    auto deltaIt = choice.find("delta");
    if (deltaIt == choice.end() || !deltaIt->is_object())
        return;
    const json& delta = *deltaIt;

    if (auto reasoning = reasoningOf(delta); reasoning && !reasoning->isEmpty())
        _emitReasoning(m_loneSurrogates ? restoreHalves(*reasoning) : *reasoning, out);

    if (auto content = delta.find("content"); content != delta.end()) {
        if (content->is_string() && !content->get_ref<const std::string&>().empty())
            _emitText(_text(content->get_ref<const std::string&>()), out);
        else if (content->is_array())
            _contentParts(*content, out);
    }

    auto calls = delta.find("tool_calls");
    if (calls == delta.end() || !calls->is_array())
        return;
    for (const json& element : *calls) {
        if (!element.is_object())
            continue;
        ToolCallChunk chunk;
        if (auto idx = element.find("index"); idx != element.end())
            chunk.index = clampIndex(*idx);
        chunk.id = optionalText(element, "id", "\"id\"");
        if (auto fn = element.find("function"); fn != element.end() && fn->is_object()) {
            chunk.name = optionalText(*fn, "name", "\"name\"");
            chunk.arguments = optionalText(*fn, "arguments", "\"arguments\"");
        }
        if (m_loneSurrogates) {
            for (std::optional<QString>* field : {&chunk.id, &chunk.name, &chunk.arguments}) {
                if (*field)
                    **field = restoreHalves(**field);
            }
        }
        out.emplace_back(std::move(chunk));
    }
}

// Content as a list of parts: {"type": "text", "text": …} parts are answer text, {"type": "thinking",
// "thinking": …} parts (text, or a list of text parts) are reasoning; other parts (images, references) carry
// nothing to show.
void SseChunkParser::_contentParts(const json& parts, std::vector<LlmChunk>& out) {
    auto textOf = [](const json& object, const char* key) -> const std::string* {
        if (!object.is_object())
            return nullptr;
        auto it = object.find(key);
        return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    for (const json& part : parts) {
        const std::string* type = textOf(part, "type");
        if (!type)
            continue;
        if (*type == "text") {
            if (const std::string* t = textOf(part, "text"); t && !t->empty())
                _emitText(_text(*t), out);
        } else if (*type == "thinking") {
            auto thinking = part.find("thinking");
            if (thinking == part.end())
                continue;
            if (thinking->is_string()) {
                if (!thinking->get_ref<const std::string&>().empty())
                    _emitReasoning(_text(thinking->get_ref<const std::string&>()), out);
            } else if (thinking->is_array()) {
                for (const json& inner : *thinking) {
                    if (const std::string* t = textOf(inner, "text"); t && !t->empty())
                        _emitReasoning(_text(*t), out);
                }
            }
        }
    }
}

QString SseChunkParser::_text(const std::string& utf8) const {
    QString s = fromUtf8(utf8);
    return m_loneSurrogates ? restoreHalves(std::move(s)) : s;
}

void SseChunkParser::_emitReasoning(const QString& text, std::vector<LlmChunk>& out) {
    QString t = m_loneSurrogates || m_reasoningJoin.holding() ? m_reasoningJoin.take(text) : text;
    if (!t.isEmpty())
        out.emplace_back(ReasoningChunk{std::move(t)});
}

void SseChunkParser::_emitText(const QString& text, std::vector<LlmChunk>& out) {
    QString t = m_loneSurrogates || m_textJoin.holding() ? m_textJoin.take(text) : text;
    if (t.isEmpty())
        return;
    if (m_think.passing()) {
        out.emplace_back(TextChunk{std::move(t)});
        return;
    }
    std::vector<ThinkSplitter::Piece> pieces;
    m_think.take(t, pieces);
    for (ThinkSplitter::Piece& p : pieces) {
        if (p.reasoning)
            out.emplace_back(ReasoningChunk{std::move(p.text)});
        else
            out.emplace_back(TextChunk{std::move(p.text)});
    }
}

void SseChunkParser::_flushText(std::vector<LlmChunk>& out) {
    std::vector<ThinkSplitter::Piece> pieces;
    if (const QString half = m_textJoin.flush(); !half.isEmpty())
        m_think.take(half, pieces);
    m_think.flush(pieces);
    for (ThinkSplitter::Piece& p : pieces) {
        if (p.reasoning)
            out.emplace_back(ReasoningChunk{std::move(p.text)});
        else
            out.emplace_back(TextChunk{std::move(p.text)});
    }
    if (const QString half = m_reasoningJoin.flush(); !half.isEmpty())
        out.emplace_back(ReasoningChunk{half});
}

QString SseChunkParser::readErrorField(const json& value) {
    if (value.is_object()) {
        if (auto message = value.find("message"); message != value.end() && message->is_string())
            return qstr(*message);
    }
    if (value.is_string())
        return qstr(value);
    return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace tavi
