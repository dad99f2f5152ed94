#pragma once

#include "core/agent/agent_event.h"
#include "core/llm/llm_client.h"
#include "core/tools/tool_approval.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "core/util/cancellation.h"

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tavi {

class PromptBuilder;

// Runs one user request to its end: builds the system prompt, streams a model turn, runs the tool calls the
// model asked for one after the other, feeds the results back, and asks again until the model answers
// without tool calls or the turn limit is reached. Keeps no state between runs.
class AgentLoop {
public:
    // Where the system prompt of each run comes from; fails only when the prompt cannot be built.
    using PromptSource = std::function<QCoro::Task<QString>()>;

    static constexpr int kDefaultMaxTurns = 8;
    static constexpr int kBrowserMaxTurns = 20;

    AgentLoop(std::shared_ptr<LlmClient> client, std::shared_ptr<ToolRegistry> registry,
              std::shared_ptr<ToolContext> context, PromptSource prompt, int maxTurns = kDefaultMaxTurns);

    // The usual prompt source: `builder->build()`, keeping the builder alive while it runs.
    static PromptSource promptFrom(std::shared_ptr<const PromptBuilder> builder);

    int maxTurns() const { return m_maxTurns; }
    void setMaxTurns(int turns) { m_maxTurns = turns; }
    const std::shared_ptr<ToolRegistry>& registry() const { return m_registry; }
    const std::shared_ptr<ToolContext>& context() const { return m_context; }
    // Asked before every tool call; a refused call is answered with ToolApproval::kRefused as a failure.
    // Without one every call runs.
    void setApproval(std::shared_ptr<ToolApproval> approval) { m_approval = std::move(approval); }
    const std::shared_ptr<ToolApproval>& approval() const { return m_approval; }

    // Lazy: nothing happens before the first event is requested. The run holds its own references to the
    // client, registry, context and prompt source, so the loop object may go away while it runs.
    // To stop: cancel `cancel` (no further event; a model request is aborted at once; a running tool is
    // abandoned to finish on its own and no further tool starts; the sequence just ends), or drop the
    // generator while it is suspended at an event. Never destroy it while it is waiting on anything else.
    QCoro::AsyncGenerator<AgentEvent> run(QList<ChatMessage> history, ChatMessage userMessage,
                                          CancellationToken cancel = {}) const;

    // Keeps a tool message only when it answers a call of the assistant message right before it (tool
    // messages in between included; the first answer per call) and strips from assistant messages the calls
    // that got no such answer, so the model never sees one half of a call, also when ids repeat across
    // rounds. The input is not changed.
    static QList<ChatMessage> sanitizeHistory(const QList<ChatMessage>& history);

    // The tool message that answers `call` in the history: the result's text, a failure behind
    // kToolFailurePrefix.
    static ChatMessage toolMessage(const ToolCall& call, const ToolResult& result);

    // The prefix the model (and the chat history) sees before a failed tool result.
    static inline const QString kToolFailurePrefix = QStringLiteral("工具执行失败：");
    // The finish reason of an answer the service cut off (no finish reason, no "[DONE]"): the run ends with
    // it.
    static inline const QString kIncomplete = QStringLiteral("incomplete");

private:
    static QCoro::AsyncGenerator<AgentEvent>
    _run(std::shared_ptr<LlmClient> client, std::shared_ptr<ToolRegistry> registry,
         std::shared_ptr<ToolContext> context, std::shared_ptr<ToolApproval> approval, PromptSource prompt,
         int maxTurns, QList<ChatMessage> history, ChatMessage userMessage, CancellationToken cancel);

    std::shared_ptr<LlmClient> m_client;
    std::shared_ptr<ToolRegistry> m_registry;
    std::shared_ptr<ToolContext> m_context;
    std::shared_ptr<ToolApproval> m_approval;
    PromptSource m_prompt;
    int m_maxTurns;
};

} // namespace tavi
