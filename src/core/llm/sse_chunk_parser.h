#pragma once

#include "core/llm/llm_client.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tavi {

// Joins pieces of one text stream as UTF-16: a surrogate pair split across two pieces becomes its character,
// a half that has no partner becomes U+FFFD. What comes out is always well-formed.
class Utf16Joiner {
public:
    // The part of `piece` (after whatever was held back) that can go out now; a trailing high surrogate waits
    // for the next piece.
    QString take(QString piece);
    // The stream ended: a half still waiting becomes U+FFFD (empty when nothing waits).
    QString flush();
    bool holding() const { return m_holding; }

private:
    QChar m_held;
    bool m_holding = false;
};

// Splits reasoning written inline as "<think>…</think>" at the very start of a reply (after white space) from
// the answer, tags split across pieces included. A reply that does not start that way passes unchanged,
// piece for piece.
class ThinkSplitter {
public:
    struct Piece {
        bool reasoning = false;
        QString text;
    };
    void take(const QString& piece, std::vector<Piece>& out);
    void flush(std::vector<Piece>& out);
    // Past the start and the tags: pieces go out unchanged.
    bool passing() const { return m_state == State::answer && !m_trimAnswer; }

private:
    void _inThink(const QString& text, std::vector<Piece>& out);
    void _answer(QString text, std::vector<Piece>& out);

    enum class State { start, thinking, answer } m_state = State::start;
    QStringList m_heldPieces;  // start: pieces that are white space or the beginning of "<think>"
    QString m_heldTail;        // thinking: an ending that may be the beginning of "</think>"
    bool m_trimAnswer = false; // right after "</think>": white space before the answer is dropped
};

// Turns a chat-completions event stream into chunks as its bytes arrive. Synchronous and independent of the
// transport, so the client only moves bytes and the rules of the stream live (and are tested) here.
// Throws LlmException for an "error" event and StreamFormatException for input it cannot read.
//
// Each line end is found once, however the bytes are cut. Events of the usual shapes are read by a small
// strict JSON reader that keeps only the fields the chunks need and builds nothing else; anything it is not
// sure of (an "error" entry, list-valued content, a repeated key, a field of an unexpected type, an exponent,
// a payload that is not an object or not JSON) is read again as a whole JSON tree, which is the reference
// for every rule. `Parsing::tree` reads every event that way (tests compare both).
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

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);

} // namespace tavi
