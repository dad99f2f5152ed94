#pragma once

#include "core/agent/finish_reason.h"
#include "core/llm/llm_client.h"
#include "core/models/chat_message.h"
#include "core/tools/tool_registry.h"

#include <QList>
#include <QString>

#include <variant>

namespace tavi {

// Before each request to the model. `answerId` is the id the turn's assistant message will carry, known from
// the start so a consumer can store the answer under it while it streams.
struct TurnStarted {
    QString answerId;
};
// A piece of answer text, in arrival order.
struct TextDelta {
    QString text;
};
// A piece of reasoning, in arrival order.
struct ReasoningDelta {
    QString text;
};
// Token counts the service reported.
struct UsageReported {
    UsageChunk usage;
};
// The model's answer for the turn has been received and recorded: `message` is the assistant message (with
// the tool calls it asks for) exactly as it goes into the run's history.
struct TurnComplete {
    ChatMessage message;
};
// Before a tool call runs.
struct ToolCallStarted {
    ToolCall call;
};
// After a tool call has run; `message` is the tool message that answers the call in the run's history.
struct ToolCallFinished {
    ToolInvocation invocation;
    ChatMessage message;
};
// The run ended normally: the user message, then every assistant and tool message it produced, in order;
// `finishReason` is Stop, Length, MaxTurns or Incomplete (the answer was cut off); never Stopped. Always the
// last event then.
struct RunComplete {
    QList<ChatMessage> messages;
    FinishReason finishReason = FinishReason::Stop;
};
// The run ended with an error; `message` is shown to the user unchanged. Always the last event then.
struct AgentFailed {
    QString message;
};

using AgentEvent = std::variant<TurnStarted, TextDelta, ReasoningDelta, UsageReported, TurnComplete,
                                ToolCallStarted, ToolCallFinished, RunComplete, AgentFailed>;

// The event's type name, as logs print it ("TextDelta", "RunComplete", …).
QString agentEventName(const AgentEvent& event);

} // namespace tavi
