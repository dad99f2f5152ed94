#include "core/agent/agent_loop.h"

#include "core/agent/prompt_builder.h"
#include "core/util/ids.h"

#include <QSet>

#include <map>

namespace tavi {

namespace {

// One tool call being assembled from its fragments during a turn.
struct PendingCall {
    int index = 0;
    std::optional<QString> id;
    std::optional<QString> name;
    QString arguments;

    // Some services repeat "id": "" or "name": "" in continuation fragments; an empty value never replaces
    // one already received (it would leave the tool answer naming no call, or drop the call).
    void absorb(const ToolCallChunk& chunk) {
        if (chunk.id && !chunk.id->isEmpty())
            id = chunk.id;
        if (chunk.name && !chunk.name->isEmpty())
            name = chunk.name;
        if (chunk.arguments)
            arguments += *chunk.arguments;
    }

    ToolCall toToolCall() const {
        ToolCall call;
        call.id = id ? *id : QStringLiteral("call_") + QString::number(index);
        call.name = name.value_or(QString());
        call.arguments = ToolCall::decodeArguments(arguments);
        return call;
    }
};

} // namespace

AgentLoop::AgentLoop(std::shared_ptr<LlmClient> client, std::shared_ptr<ToolRegistry> registry,
                     std::shared_ptr<ToolContext> context, PromptSource prompt, int maxTurns)
    : m_client(std::move(client))
    , m_registry(std::move(registry))
    , m_context(std::move(context))
    , m_prompt(std::move(prompt))
    , m_maxTurns(maxTurns) {}

ChatMessage AgentLoop::toolMessage(const ToolCall& call, const ToolResult& result) {
    ChatMessage m;
    m.id = newId(QStringLiteral("msg"));
    m.role = Role::tool;
    m.content = result.ok ? result.content : kToolFailurePrefix + result.content;
    m.toolFailed = !result.ok;
    m.createdAt = ChatMessage::now();
    m.toolCallId = call.id;
    m.toolName = call.name;
    return m;
}

AgentLoop::PromptSource AgentLoop::promptFrom(std::shared_ptr<const PromptBuilder> builder) {
    return [builder]() -> QCoro::Task<QString> {
        QString text = co_await builder->build();
        co_return text;
    };
}

QCoro::AsyncGenerator<AgentEvent> AgentLoop::run(QList<ChatMessage> history, ChatMessage userMessage,
                                                 CancellationToken cancel) const {
    return _run(m_client, m_registry, m_context, m_approval, m_prompt, m_maxTurns, std::move(history),
                std::move(userMessage), std::move(cancel));
}

// Every event goes out through here: a stopped run delivers nothing more, whether it was stopped before the
// event was ready or while the consumer held it. (A macro because co_yield must sit in the generator itself;
// the event is a named local because GCC 12 mis-destroys some temporaries in a co_yield operand.)
#define TAVI_DELIVER(...)                                                                                    \
    do {                                                                                                     \
        if (cancel.isCancelled())                                                                            \
            co_return;                                                                                       \
        AgentEvent deliverEvent_ = __VA_ARGS__;                                                              \
        co_yield std::move(deliverEvent_);                                                                   \
        if (cancel.isCancelled())                                                                            \
            co_return;                                                                                       \
    } while (false)

QCoro::AsyncGenerator<AgentEvent> AgentLoop::_run(std::shared_ptr<LlmClient> client,
                                                  std::shared_ptr<ToolRegistry> registry,
                                                  std::shared_ptr<ToolContext> context,
                                                  std::shared_ptr<ToolApproval> approval, PromptSource prompt,
                                                  int maxTurns, QList<ChatMessage> history,
                                                  ChatMessage userMessage, CancellationToken cancel) {
    // 1. The system prompt, fresh for every run.
    QString systemPrompt;
    std::optional<QString> failure;
    try {
        QCoro::Task<QString> building = prompt();
        systemPrompt = co_await building;
    } catch (const std::exception& e) {
        failure = QStringLiteral("准备上下文失败：") + errorText(e);
    } catch (...) {
        failure = QStringLiteral("准备上下文失败：未知错误");
    }
    if (failure) {
        TAVI_DELIVER(AgentFailed{*failure});
        co_return;
    }

    QList<ChatMessage> request;
    request.append(ChatMessage::system(systemPrompt));
    request.append(sanitizeHistory(history));
    request.append(userMessage);
    QList<ChatMessage> produced{userMessage};

    for (int turn = 0; turn < maxTurns; ++turn) {
        const QString answerId = newId(QStringLiteral("msg"));
        TAVI_DELIVER(TurnStarted{answerId});

        QString text;
        QString reasoning;
        std::map<int, PendingCall> pending; // ordered by fragment index
        std::optional<QString> finishReason;

        QCoro::AsyncGenerator<LlmChunk> stream = client->stream(request, registry->specs(), cancel);
        try {
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
                const LlmChunk& chunk = *it;
                if (const auto* t = std::get_if<TextChunk>(&chunk)) {
                    text += t->text;
                    TAVI_DELIVER(TextDelta{t->text});
                } else if (const auto* r = std::get_if<ReasoningChunk>(&chunk)) {
                    reasoning += r->text;
                    TAVI_DELIVER(ReasoningDelta{r->text});
                } else if (const auto* c = std::get_if<ToolCallChunk>(&chunk)) {
                    auto [slot, inserted] = pending.try_emplace(c->index);
                    if (inserted)
                        slot->second.index = c->index;
                    slot->second.absorb(*c);
                } else if (const auto* u = std::get_if<UsageChunk>(&chunk)) {
                    TAVI_DELIVER(UsageReported{*u});
                } else if (const auto* d = std::get_if<DoneChunk>(&chunk)) {
                    if (d->finishReason)
                        finishReason = d->finishReason;
                }
            }
        } catch (const LlmException& e) {
            failure = e.message();
        } catch (const std::exception& e) {
            failure = QStringLiteral("请求模型时出错：") + errorText(e);
        } catch (...) {
            failure = QStringLiteral("请求模型时出错：未知错误");
        }
        if (failure) {
            TAVI_DELIVER(AgentFailed{*failure});
            co_return;
        }
        if (cancel.isCancelled())
            co_return; // the stream ended because of the stop, not because the answer was complete

        // An answer cut off before its end (no finish reason, no "[DONE]") ends the run as it stands: its
        // tool calls may be cut too, so none of them runs.
        const bool incomplete = finishReason == kIncomplete;
        QList<ToolCall> calls;
        for (const auto& [index, call] : pending) {
            ToolCall assembled = call.toToolCall();
            if (!assembled.name.isEmpty() && !incomplete)
                calls.append(assembled);
        }
        ChatMessage assistant = ChatMessage::assistant(
            text, reasoning.isEmpty() ? std::nullopt : std::optional<QString>(reasoning),
            calls.isEmpty() ? std::nullopt : std::optional<QList<ToolCall>>(calls));
        assistant.id = answerId;
        request.append(assistant);
        produced.append(assistant);
        TAVI_DELIVER(TurnComplete{assistant});

        if (calls.isEmpty()) {
            const FinishReason reason = incomplete                                 ? FinishReason::Incomplete
                                        : finishReason == QStringLiteral("length") ? FinishReason::Length
                                                                                   : FinishReason::Stop;
            TAVI_DELIVER(RunComplete{produced, reason});
            co_return;
        }

        for (const ToolCall& call : calls) {
            TAVI_DELIVER(ToolCallStarted{call});
            bool allowed = true;
            // A tool not offered (set to "never") is answered by the registry as unknown, unasked.
            if (approval && registry->isOffered(call.name)) {
                QCoro::Task<bool> asking = approval->admit(call, registry->tool(call.name), cancel);
                allowed = co_await asking;
                if (cancel.isCancelled())
                    co_return; // stopped while the user was asked
            }
            ToolInvocation invocation{call, ToolResult::failure(ToolApproval::kRefused), {}};
            if (allowed) {
                QCoro::Task<ToolInvocation> invoking = registry->invoke(call, context, cancel);
                invocation = co_await invoking;
            }
            if (cancel.isCancelled())
                co_return; // an abandoned call reports nothing
            const ChatMessage answer = toolMessage(call, invocation.result);
            TAVI_DELIVER(ToolCallFinished{invocation, answer});
            request.append(answer);
            produced.append(answer);
        }
    }
    TAVI_DELIVER(RunComplete{produced, FinishReason::MaxTurns});
}

#undef TAVI_DELIVER

QList<ChatMessage> AgentLoop::sanitizeHistory(const QList<ChatMessage>& history) {
    // A call is answered by the tool messages right after its assistant message, as the loop writes them.
    // Pairing by position rather than by id alone matters because services reuse ids ("call_0" in every
    // round): an answer from an earlier round must not pass for the answer of a later, unanswered call.
    QList<ChatMessage> out;
    out.reserve(history.size());
    qsizetype i = 0;
    while (i < history.size()) {
        const ChatMessage& m = history.at(i);
        ++i;
        if (m.role == Role::tool)
            continue; // no assistant message right before it asked for it
        if (m.role != Role::assistant || !m.hasToolCalls()) {
            out.append(m);
            continue;
        }
        QSet<QString> asked;
        for (const ToolCall& call : *m.toolCalls)
            asked.insert(call.id);
        QSet<QString> answered;
        QList<ChatMessage> answers;
        for (; i < history.size() && history.at(i).role == Role::tool; ++i) {
            const ChatMessage& answer = history.at(i);
            if (!answer.toolCallId || !asked.contains(*answer.toolCallId) ||
                answered.contains(*answer.toolCallId))
                continue;
            answered.insert(*answer.toolCallId);
            answers.append(answer);
        }
        QList<ToolCall> kept;
        for (const ToolCall& call : *m.toolCalls) {
            if (answered.contains(call.id))
                kept.append(call);
        }
        if (kept.size() == m.toolCalls->size()) {
            out.append(m);
        } else {
            ChatMessage copy = m;
            copy.toolCalls = kept.isEmpty() ? std::nullopt : std::optional<QList<ToolCall>>(kept);
            out.append(copy);
        }
        out.append(answers);
    }
    return out;
}

} // namespace tavi
