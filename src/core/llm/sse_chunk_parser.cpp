/*
 * Turns the bytes of a server-sent event stream into chat chunks. Bytes are cut into lines, with
 * an unfinished line held between calls; each data line then goes to the lean reader or, when that
 * gives up, to a full JSON tree. Both routes end in the same emit helpers, which rejoin split
 * surrogate halves and part reasoning from answer text. The finish reason is only stored until
 * "[DONE]" arrives and sends it out in the DoneChunk. A stream that stops without that line needs
 * finish() to release held text, and gets no DoneChunk from it.
 */
#include "core/llm/sse_chunk_parser.h"

#include "core/llm/lean_event_reader.h"
#include "core/llm/lone_surrogates.h"
#include "core/util/json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace tavi {

namespace {

using nlohmann::json;

// The value must be a string: get_ref throws on any other type, so callers test is_string first.
QString qstr(const json& value) {
    return tavi::fromUtf8(value.get_ref<const std::string&>());
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Trims white space at both ends. Lines are almost always ASCII at their edges; only when a non-ASCII byte
// sits at an edge is the line decoded to apply the full Unicode notion of white space.
QByteArrayView trimmed(QByteArrayView v, QByteArray& storage) {
    // The result views either `v` or `storage`, so both must outlive it.
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && isAsciiSpace(v[b]))
        ++b;
    while (e > b && isAsciiSpace(v[e - 1]))
        --e;
    v = v.sliced(b, e - b);
    // An ideographic space, for example, is the bytes E3 80 80, which the ASCII loops above cannot
    // remove.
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
    // A missing field and an explicit null both mean "not sent" and give nothing.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw StreamFormatException(QStringLiteral("模型返回的工具调用数据格式不对（") +
                                    QString::fromLatin1(what) + QStringLiteral(" 不是文本）"));
    return qstr(*it);
}

// Field conversions; the stream events are parsed with plain (unordered) nlohmann JSON because nothing here
// depends on key order and lookups are faster.
std::optional<std::int64_t> intOf(const json& value) {
    // is_number_integer is also true for unsigned values, so those are excluded here and get their
    // own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : std::int64_t(u);
    }
    if (value.is_number_float()) {
        // Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12.
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d))
            return std::nullopt;
        // Converting a double outside the 64-bit range is undefined. The bound 9.2e18 lies a
        // little below the true maximum of about 9.223e18, so every value that reaches the cast
        // fits.
        if (d >= 9.2e18)
            return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<std::int64_t>::min();
        return std::int64_t(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> cachedTokensOf(const json& usage) {
    // The first place that holds a number wins, even when that number is 0; a null or text here
    // falls through to the nested count.
    if (auto hit = usage.find("prompt_cache_hit_tokens"); hit != usage.end() && hit->is_number())
        return intOf(*hit);
    if (auto details = usage.find("prompt_tokens_details"); details != usage.end() && details->is_object()) {
        if (auto cached = details->find("cached_tokens"); cached != details->end() && cached->is_number())
            return intOf(*cached);
    }
    return std::nullopt;
}

std::optional<QString> reasoningOf(const json& delta) {
    // The first field wins as soon as it is a string, even an empty one, so "reasoning" is then
    // not looked at. The lean route makes the same choice.
    if (auto it = delta.find("reasoning_content"); it != delta.end() && it->is_string())
        return qstr(*it);
    if (auto it = delta.find("reasoning"); it != delta.end() && it->is_string())
        return qstr(*it);
    return std::nullopt;
}

int clampIndex(const json& value) {
    // Anything that is not a number becomes index 0, and 3000000000 becomes 2147483647 instead of
    // wrapping to a negative index.
    const std::int64_t v = intOf(value).value_or(0);
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

// --- Lines
// --------------------------------------------------------------------------------------------------

bool SseChunkParser::feed(QByteArrayView bytes, std::vector<LlmChunk>& out) {
    // The start of the body is kept as raw bytes before any line handling, so it is available even
    // when no line turns out to be event data. It may fill up over several calls.
    if (m_bodyStart.size() < kBodyStartBytes)
        m_bodyStart.append(bytes.first(std::min(bytes.size(), kBodyStartBytes - m_bodyStart.size())));
    const char* data = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // The previous bytes ended in "\r", which already closed its line; a "\n" opening these bytes
    // belongs to that same line end.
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
        // Whichever line end comes first closes the line, so "\n", "\r" and "\r\n" can be mixed in
        // one stream.
        const char* hit = nextLf && nextCr ? std::min(nextLf, nextCr) : (nextLf ? nextLf : nextCr);
        if (!hit)
            break;
        const qsizetype at = hit - data;
        const QByteArrayView piece = bytes.sliced(lineStart, at - lineStart);
        // Bytes are joined only when the line began in an earlier call; a line lying wholly within
        // these bytes is handled as a view without a copy.
        if (!m_pending.isEmpty()) {
            m_pending.append(piece);
            // The member is emptied before the line is handled, so an exception from handleLine
            // does not leave the old line behind.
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
                // Whether a "\n" follows is not known yet. The line is handled now rather than
                // held back, and the next call drops that "\n".
                m_skipLf = true;
            }
        }
        lineStart = i;
    }
    // The unfinished rest waits for the next call; after "[DONE]" whatever follows is dropped.
    if (!m_done && lineStart < n)
        m_pending.append(bytes.sliced(lineStart));
    return m_done;
}

void SseChunkParser::finish(std::vector<LlmChunk>& out) {
    if (m_done)
        return;
    // The last line may lack a line end. If it is "[DONE]", handleLine has already flushed the
    // text and added the DoneChunk, so nothing more is due.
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
    if (!raw.isValidUtf8())
        throw StreamFormatException(QStringLiteral("模型返回的内容不是合法的 UTF-8 文本"));
    QByteArray storage;
    const QByteArrayView line = trimmed(raw, storage);
    // Blank lines, comments and other fields such as "event:" or "id:" are ignored. Each "data:"
    // line is treated as a complete event.
    if (line.isEmpty() || !line.startsWith("data:"))
        return;
    // Set before the payload is examined, so a data line counts even if its JSON is later skipped.
    m_sawData = true;
    QByteArray payloadStorage;
    QByteArrayView payload = trimmed(line.sliced(5), payloadStorage);
    if (payload == "[DONE]") {
        // Held text must go out first, because the DoneChunk has to be the last piece.
        _flushText(out);
        m_done = true;
        out.emplace_back(DoneChunk{m_finishReason});
        return;
    }
    // `payload` may point into this buffer from here on, so it has to live until the event is
    // handled. The flag is set anew for each event and tells the text helpers whether marks need
    // restoring.
    QByteArray rewritten;
    m_loneSurrogates = rewriteLoneSurrogates(payload, rewritten);
    if (m_loneSurrogates)
        payload = rewritten;
    // The lean route refuses an event before it has emitted anything, so the full parse can start
    // over without producing chunks twice.
    if (m_parsing == Parsing::lean && _handleLean(payload, out))
        return;
    // An event nested past the limit is skipped like one that is not JSON: reading its "error" renders the
    // value, which recurses once per level.
    if (!jsonDepthWithin(payload))
        return;
    // Text that is not JSON is skipped, while valid JSON of another type is an error: "data: ping"
    // passes silently, "data: 5" fails the stream.
    json event = json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded())
        return;
    if (!event.is_object())
        throw StreamFormatException(QStringLiteral("模型返回的事件不是 JSON 对象"));
    _handleEvent(event, out);
}

bool SseChunkParser::_handleLean(QByteArrayView payload, std::vector<LlmChunk>& out) {
    LeanEvent e;
    if (!readLeanEvent(payload, e))
        return false;
    // The output order is usage, reasoning, text, tool calls, the same as in _handleEvent. A
    // change to one route has to be made in the other, or the result would depend on which reader
    // took the event.
    if (e.usage) {
        UsageChunk chunk;
        // An absent count is a JSON null here, which intOf turns into nothing rather than 0.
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
    // Kept for the DoneChunk; a later event with a reason replaces it.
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
    // Checked first, so an event carrying an error adds no chunk of its own. A null "error" counts
    // as no error.
    if (auto err = event.find("error"); err != event.end() && !err->is_null())
        throw LlmException(readErrorField(*err));

    // Handled before the choices, since an event with an empty "choices" list can still carry
    // counts and returns just below.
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

    // reasoningOf has already converted the text to a QString, so the marks are restored here
    // instead of through _text.
    if (auto reasoning = reasoningOf(delta); reasoning && !reasoning->isEmpty())
        _emitReasoning(m_loneSurrogates ? restoreLoneSurrogates(*reasoning) : *reasoning, out);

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
        // Without an index the chunk keeps 0, so fragments that omit it all count toward the first
        // call.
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
                    **field = restoreLoneSurrogates(**field);
            }
        }
        out.emplace_back(std::move(chunk));
    }
}

// Content as a list of parts: {"type": "text", "text": …} parts are answer text, {"type": "thinking",
// "thinking": …} parts (text, or a list of text parts) are reasoning; other parts (images, references) carry
// nothing to show.
void SseChunkParser::_contentParts(const json& parts, std::vector<LlmChunk>& out) {
    // Gives a pointer into the event tree, valid while the event lives, or null when the object,
    // the key or the string type is missing.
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
                // Inner parts are not checked for a type; an object with a non-empty "text" string
                // is enough.
                for (const json& inner : *thinking) {
                    if (const std::string* t = textOf(inner, "text"); t && !t->empty())
                        _emitReasoning(_text(*t), out);
                }
            }
        }
    }
}

// Restoring only in rewritten events leaves a U+FDD0 that the service itself sent untouched in all
// others.
QString SseChunkParser::_text(const std::string& utf8) const {
    QString s = fromUtf8(utf8);
    return m_loneSurrogates ? restoreLoneSurrogates(std::move(s)) : s;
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
    // Once the splitter reports that it is passing text through, pieces skip it and go out
    // directly as answer text.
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
    // A half still waiting comes after any text the splitter holds, so it must enter the splitter
    // before that is flushed.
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
    // An object without a text "message" is shown whole as compact JSON, for example {"code":500}.
    // The replace handler keeps dump from throwing on invalid UTF-8.
    return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace tavi
