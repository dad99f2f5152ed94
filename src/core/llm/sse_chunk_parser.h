#pragma once

#include "core/llm/llm_client.h"
#include "core/llm/think_splitter.h"
#include "core/llm/utf16_joiner.h"

#include <QByteArray>
#include <QByteArrayView>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tavi {

// Turns a chat-completions event stream into chunks as its bytes arrive. Synchronous and independent of the
// transport, so the client only moves bytes and the rules of the stream live (and are tested) here.
// Throws LlmException for an "error" event and StreamFormatException for input it cannot read.
//
// Each line end is found once, however the bytes are cut. Every line must be UTF-8. Events of the usual
// shapes are read by readLeanEvent (lean_event_reader.h), which keeps only the fields the chunks need and
// builds nothing else; anything it is not sure of is read again as a whole JSON tree, which is the reference
// for every rule. `Parsing::tree` reads every event that way (tests compare both). Lone surrogate escapes
// are rewritten before either reads the event (lone_surrogates.h); the text goes out through a Utf16Joiner
// per kind and, for the answer, a ThinkSplitter.
class SseChunkParser {
public:
    enum class Parsing { lean, tree };
    explicit SseChunkParser(Parsing parsing = Parsing::lean)
        : m_parsing(parsing) {}

    // Handles every complete line in `bytes` (line ends "\n", "\r\n" or "\r", also split across calls).
    // Stops at "data: [DONE]", after which the rest is ignored; returns isDone().
    bool feed(QByteArrayView bytes, std::vector<LlmChunk>& out);
    // The body ended: handles a last line without a line end and lets out text that was held back.
    void finish(std::vector<LlmChunk>& out);

    bool isDone() const { return m_done; }
    // The last "finish_reason" seen, if any.
    const std::optional<QString>& finishReason() const { return m_finishReason; }
    // Whether any "data:" line arrived, i.e. whether the body was an event stream at all.
    bool sawData() const { return m_sawData; }
    // The first bytes of the body (at most kBodyStartBytes), to quote a body that is not an event stream.
    const QByteArray& bodyStart() const { return m_bodyStart; }
    static constexpr qsizetype kBodyStartBytes = 4096;

    // One line without its line end.
    void handleLine(QByteArrayView line, std::vector<LlmChunk>& out);

    // The text of an "error" value: its "message" when it is an object with a text one, else the value.
    static QString readErrorField(const nlohmann::json& value);

private:
    bool _handleLean(QByteArrayView payload, std::vector<LlmChunk>& out);
    void _handleEvent(const nlohmann::json& event, std::vector<LlmChunk>& out);
    void _contentParts(const nlohmann::json& parts, std::vector<LlmChunk>& out);
    QString _text(const std::string& utf8) const;
    void _emitText(const QString& text, std::vector<LlmChunk>& out);
    void _emitReasoning(const QString& text, std::vector<LlmChunk>& out);
    void _flushText(std::vector<LlmChunk>& out);

    Parsing m_parsing;
    QByteArray m_pending;  // an incomplete line
    bool m_skipLf = false; // the previous piece ended in "\r"; a leading "\n" belongs to it
    bool m_done = false;
    bool m_sawData = false;
    bool m_loneSurrogates = false; // the current event carries halves of surrogate pairs (see .cpp)
    QByteArray m_bodyStart;
    std::optional<QString> m_finishReason;
    Utf16Joiner m_textJoin;
    Utf16Joiner m_reasoningJoin;
    ThinkSplitter m_think;
};

} // namespace tavi
