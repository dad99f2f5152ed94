/*
 * Gives each kind of turn event a fixed name by visiting the variant; the one open case passes on
 * the name the event carries itself.
 */
#include "controllers/chat/chat_backend.h"

namespace tavi {

QString turnEventName(const TurnEvent& event) {
    // There is no catch-all overload, so std::visit stops compiling when TurnEvent gains an
    // alternative that has no name here.
    struct Names {
        QString operator()(const turn::Text&) const { return QStringLiteral("TextDelta"); }
        QString operator()(const turn::Reasoning&) const { return QStringLiteral("ReasoningDelta"); }
        QString operator()(const turn::ToolStarted&) const { return QStringLiteral("ToolCallStarted"); }
        QString operator()(const turn::ToolFinished&) const { return QStringLiteral("ToolCallFinished"); }
        QString operator()(const turn::Answered&) const { return QStringLiteral("TurnComplete"); }
        QString operator()(const turn::Completed&) const { return QStringLiteral("RunComplete"); }
        QString operator()(const turn::Failed&) const { return QStringLiteral("AgentFailed"); }
        QString operator()(const turn::Other& o) const { return o.kind; }
    };
    return std::visit(Names{}, event);
}

} // namespace tavi
