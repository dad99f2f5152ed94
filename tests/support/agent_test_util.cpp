/*
 * Turns an agent run into data that a test can compare. collectEvents drives the generator and
 * stores its events in order until the run ends or the callback stops it; described() then maps
 * them through describe() to short strings, and completion() looks at how the sequence ended.
 */
#include "support/agent_test_util.h"

namespace tavi::test {

QString describe(const AgentEvent& event) {
    return std::visit(
        [](const auto& e) -> QString {
            using T = std::decay_t<decltype(e)>;
            // The branch is picked at compile time for each event type. The final else takes every
            // type not named above, so a new event without a message member does not compile until
            // it gets a branch.
            if constexpr (std::is_same_v<T, TurnStarted>)
                return QStringLiteral("turn");
            else if constexpr (std::is_same_v<T, TextDelta>)
                return QStringLiteral("text:") + e.text;
            else if constexpr (std::is_same_v<T, ReasoningDelta>)
                return QStringLiteral("reason:") + e.text;
            else if constexpr (std::is_same_v<T, UsageReported>)
                return QStringLiteral("usage");
            else if constexpr (std::is_same_v<T, TurnComplete>)
                return QStringLiteral("turn-done");
            else if constexpr (std::is_same_v<T, ToolCallStarted>)
                return QStringLiteral("call:") + e.call.name;
            else if constexpr (std::is_same_v<T, ToolCallFinished>)
                return QStringLiteral("finished:") + e.invocation.call.name +
                       (e.invocation.result.ok ? QStringLiteral(":ok") : QStringLiteral(":fail"));
            else if constexpr (std::is_same_v<T, RunComplete>)
                return QStringLiteral("complete:") + finish::name(e.finishReason);
            else
                return QStringLiteral("failed:") + e.message;
        },
        event);
}

QStringList CollectedEvents::described() const {
    QStringList out;
    for (const AgentEvent& e : events)
        out.append(describe(e));
    return out;
}

const RunComplete* CollectedEvents::completion() const {
    if (events.empty())
        return nullptr;
    // Null when the last event is of another type, as after an early stop. The pointer refers into
    // events and is valid only while that vector is unchanged.
    return std::get_if<RunComplete>(&events.back());
}

QCoro::Task<CollectedEvents> collectEvents(QCoro::AsyncGenerator<AgentEvent> run,
                                           std::function<bool(const AgentEvent&)> onEvent) {
    CollectedEvents result;
    // Held in this scope so that stopping drops the run at once (a parameter lives as long as the task).
    QCoro::AsyncGenerator<AgentEvent> sequence = std::move(run);
    for (auto it = co_await sequence.begin(); it != sequence.end(); co_await ++it) {
        result.events.push_back(*it);
        if (onEvent && !onEvent(*it))
            break;
    }
    { auto dropped = std::move(sequence); }
    co_return result;
}

} // namespace tavi::test
