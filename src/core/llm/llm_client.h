#pragma once

#include "core/models/chat_message.h"
#include "core/util/cancellation.h"
#include "core/util/exceptions.h"

#include <QList>
#include <QString>

#include <qcoro/qcoroasyncgenerator.h>

#include <cstdint>
#include <optional>
#include <variant>

namespace tavi {

// A piece of the answer text; never empty.
struct TextChunk {
    QString text;
    bool operator==(const TextChunk&) const = default;
};

// A piece of the model's reasoning; never empty.
struct ReasoningChunk {
    QString text;
    bool operator==(const ReasoningChunk&) const = default;
};

// A fragment of the tool call at position `index`; fragments of one index make one call.
struct ToolCallChunk {
    int index = 0;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> arguments;
    bool operator==(const ToolCallChunk&) const = default;
};

// Token counts as the service reported them.
struct UsageChunk {
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;
    std::optional<std::int64_t> cachedTokens;
    bool operator==(const UsageChunk&) const = default;
};

// The last piece of every successful stream.
struct DoneChunk {
    std::optional<QString> finishReason;
    bool operator==(const DoneChunk&) const = default;
};

using LlmChunk = std::variant<TextChunk, ReasoningChunk, ToolCallChunk, UsageChunk, DoneChunk>;

// A failure the client recognises: the message is shown to the user as is.
class LlmException : public TaviException {
public:
    explicit LlmException(QString message, std::optional<int> statusCode = std::nullopt,
                          std::optional<QString> body = std::nullopt);

    std::optional<int> statusCode() const { return m_statusCode; }
    const std::optional<QString>& body() const { return m_body; }
    // "LlmException(<status or null>): <message>"
    QString toString() const;

private:
    std::optional<int> m_statusCode;
    std::optional<QString> m_body;
};

// The HTTP client's own failure (refused, unresolved, reset before any response): its own text, no status.
class NetworkException : public TaviException {
public:
    using TaviException::TaviException;
};

// A stream the client cannot read: invalid UTF-8, an event that is not a JSON object, a tool-call field of
// the wrong type. Deliberately not an LlmException, so the agent loop reports it as a request error.
class StreamFormatException : public TaviException {
public:
    using TaviException::TaviException;
};

// A model client: one streamed chat completion per call.
class LlmClient {
public:
    virtual ~LlmClient() = default;

    // Sends `messages` (system prompt first) offering `tools`, and yields the answer piece by piece, ending
    // with exactly one DoneChunk, or with an exception. Lazy: nothing is sent before the first chunk is
    // requested. Cancelling `cancel` aborts the request at once (even while waiting for the response head);
    // the sequence then ends without another chunk and without an error. Destroying the generator while it
    // is suspended at a chunk also closes the request.
    virtual QCoro::AsyncGenerator<LlmChunk> stream(QList<ChatMessage> messages, QList<ToolSpec> tools,
                                                   CancellationToken cancel = {}) = 0;
};

} // namespace tavi
