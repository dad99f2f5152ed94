/*
 * Gives an agent event its log name by visiting the variant with a set of overloads.
 */
#include "core/agent/agent_event.h"

namespace tavi {

QString agentEventName(const AgentEvent& event) {
    // There is no catch-all overload, so an alternative added to AgentEvent without one here stops
    // the build at std::visit instead of logging a wrong name.
    struct Names {
        const char* operator()(const TurnStarted&) const { return "TurnStarted"; }
        const char* operator()(const TextDelta&) const { return "TextDelta"; }
        const char* operator()(const ReasoningDelta&) const { return "ReasoningDelta"; }
        const char* operator()(const UsageReported&) const { return "UsageReported"; }
        const char* operator()(const TurnComplete&) const { return "TurnComplete"; }
        const char* operator()(const ToolCallStarted&) const { return "ToolCallStarted"; }
        const char* operator()(const ToolCallFinished&) const { return "ToolCallFinished"; }
        const char* operator()(const RunComplete&) const { return "RunComplete"; }
        const char* operator()(const AgentFailed&) const { return "AgentFailed"; }
    };
    return QString::fromLatin1(std::visit(Names{}, event));
}

} // namespace tavi
