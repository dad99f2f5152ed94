#include "core/llm/sse_chunk_parser.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tavi {

namespace {

using nlohmann::json;

QString qstr(const json& value) {
    const auto& s = value.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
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

bool SseChunkParser::feed(QByteArrayView bytes, std::vector<LlmChunk>& out) {
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    if (m_skipLf && n > 0) {
        m_skipLf = false;
        if (bytes[0] == '\n')
            i = 1;
    }
    qsizetype lineStart = i;
    while (i < n && !m_done) {
        const char* base = bytes.data() + i;
        // Jump to the next line end.
        const void* lf = std::memchr(base, '\n', size_t(n - i));
        const void* cr = std::memchr(base, '\r', size_t(n - i));
        const char* hit = nullptr;
        if (lf && cr)
            hit = static_cast<const char*>(lf < cr ? lf : cr);
        else
            hit = static_cast<const char*>(lf ? lf : cr);
        if (!hit)
            break;
        const qsizetype at = hit - bytes.data();
        QByteArrayView piece = bytes.sliced(lineStart, at - lineStart);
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
                if (bytes[i] == '\n')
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
    if (m_done || m_pending.isEmpty())
        return;
    const QByteArray line = std::move(m_pending);
    m_pending.clear();
    handleLine(line, out);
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
    QByteArray payloadStorage;
    const QByteArrayView payload = trimmed(line.sliced(5), payloadStorage);
    if (payload == "[DONE]") {
        m_done = true;
        out.emplace_back(DoneChunk{m_finishReason});
        return;
    }
    json event = json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded())
        return;
    if (!event.is_object())
        throw StreamFormatException(QStringLiteral("模型返回的事件不是 JSON 对象"));
    _handleEvent(event, out);
}

void SseChunkParser::_handleEvent(const json& event, std::vector<LlmChunk>& out) {
    if (auto err = event.find("error"); err != event.end() && !err->is_null())
        throw LlmException(_readErrorField(*err));

    if (auto usage = event.find("usage"); usage != event.end() && usage->is_object()) {
        UsageChunk chunk;
        if (auto it = usage->find("prompt_tokens"); it != usage->end())
            chunk.promptTokens = _int(*it);
        if (auto it = usage->find("completion_tokens"); it != usage->end())
            chunk.completionTokens = _int(*it);
        chunk.cachedTokens = _cachedTokensOf(*usage);
        out.emplace_back(std::move(chunk));
    }

    auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return;
    const json& choice = choices->front();
    if (auto fr = choice.find("finish_reason"); fr != choice.end() && fr->is_string())
        m_finishReason = qstr(*fr);

    auto deltaIt = choice.find("delta");
    if (deltaIt == choice.end() || !deltaIt->is_object())
        return;
    const json& delta = *deltaIt;

    if (auto reasoning = _reasoningOf(delta); reasoning && !reasoning->isEmpty())
        out.emplace_back(ReasoningChunk{*reasoning});

    if (auto content = delta.find("content"); content != delta.end() && content->is_string()) {
        if (!content->get_ref<const std::string&>().empty())
            out.emplace_back(TextChunk{qstr(*content)});
    }

    auto calls = delta.find("tool_calls");
    if (calls == delta.end() || !calls->is_array())
        return;
    for (const json& element : *calls) {
        if (!element.is_object())
            continue;
        ToolCallChunk chunk;
        if (auto idx = element.find("index"); idx != element.end()) {
            const std::int64_t v = _int(*idx).value_or(0);
            chunk.index = int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                       std::numeric_limits<int>::max()));
        }
        chunk.id = optionalText(element, "id", "\"id\"");
        if (auto fn = element.find("function"); fn != element.end() && fn->is_object()) {
            chunk.name = optionalText(*fn, "name", "\"name\"");
            chunk.arguments = optionalText(*fn, "arguments", "\"arguments\"");
        }
        out.emplace_back(std::move(chunk));
    }
}

std::optional<std::int64_t> SseChunkParser::_int(const json& value) {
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

std::optional<std::int64_t> SseChunkParser::_cachedTokensOf(const json& usage) {
    if (auto hit = usage.find("prompt_cache_hit_tokens"); hit != usage.end() && hit->is_number())
        return _int(*hit);
    if (auto details = usage.find("prompt_tokens_details"); details != usage.end() && details->is_object()) {
        if (auto cached = details->find("cached_tokens"); cached != details->end() && cached->is_number())
            return _int(*cached);
    }
    return std::nullopt;
}

std::optional<QString> SseChunkParser::_reasoningOf(const json& delta) {
    if (auto it = delta.find("reasoning_content"); it != delta.end() && it->is_string())
        return qstr(*it);
    if (auto it = delta.find("reasoning"); it != delta.end() && it->is_string())
        return qstr(*it);
    return std::nullopt;
}

QString SseChunkParser::_readErrorField(const json& value) {
    if (value.is_object()) {
        if (auto message = value.find("message"); message != value.end() && message->is_string())
            return qstr(*message);
    }
    if (value.is_string())
        return qstr(value);
    return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace tavi
