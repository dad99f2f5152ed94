#pragma once

#include "core/llm/llm_client.h"

#include <QByteArray>
#include <QByteArrayView>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tavi {

// Turns a chat-completions event stream into chunks as its bytes arrive. Synchronous and independent of the
// transport, so the client only moves bytes and the rules of the stream live (and are tested) here.
// Throws LlmException for an "error" event and StreamFormatException for input it cannot read.
class SseChunkParser {
public:
    // Handles every complete line in `bytes` (line ends "\n", "\r\n" or "\r", also split across calls).
    // Stops at "data: [DONE]", after which the rest is ignored; returns isDone().
    bool feed(QByteArrayView bytes, std::vector<LlmChunk>& out);
    // The body ended: handles a last line without a line end.
    void finish(std::vector<LlmChunk>& out);

    bool isDone() const { return m_done; }
    // The last "finish_reason" seen, if any.
    const std::optional<QString>& finishReason() const { return m_finishReason; }

    // One line without its line end.
    void handleLine(QByteArrayView line, std::vector<LlmChunk>& out);

    // The private conversions of the event fields; the stream events are parsed with plain (unordered)
    // nlohmann JSON because nothing here depends on key order and lookups are faster.
    static std::optional<std::int64_t> _int(const nlohmann::json& value);
    static std::optional<std::int64_t> _cachedTokensOf(const nlohmann::json& usage);
    static std::optional<QString> _reasoningOf(const nlohmann::json& delta);
    // The text of an "error" value: its "message" when it is an object with a text one, else the value.
    static QString _readErrorField(const nlohmann::json& value);

private:
    void _handleEvent(const nlohmann::json& event, std::vector<LlmChunk>& out);

    QByteArray m_pending;  // an incomplete line
    bool m_skipLf = false; // the previous piece ended in "\r"; a leading "\n" belongs to it
    bool m_done = false;
    std::optional<QString> m_finishReason;
};

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);

} // namespace tavi
