#pragma once

// A model client that answers from a script, one scripted turn per stream() call, and records what it was
// sent. For agent tests that do not need HTTP; the client itself is tested against TestHttpServer.

#include "core/llm/llm_client.h"

#include <QList>

#include <exception>
#include <functional>

namespace tavi::test {

struct ScriptedTurn {
    QList<LlmChunk> chunks;
    // Thrown after the chunks when set (instead of ending normally).
    std::exception_ptr error;
};

class ScriptedLlmClient : public LlmClient {
public:
    QList<ScriptedTurn> turns; // consumed in order; when exhausted, `fallback` answers
    std::function<ScriptedTurn()> fallback;

    // What each stream() call was given.
    QList<QList<ChatMessage>> sentMessages;
    QList<QList<ToolSpec>> sentTools;

    QCoro::AsyncGenerator<LlmChunk> stream(QList<ChatMessage> messages, QList<ToolSpec> tools,
                                           CancellationToken cancel = {}) override;
};

} // namespace tavi::test
