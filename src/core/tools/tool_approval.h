#pragma once

#include "core/models/chat_message.h"
#include "core/tools/tavi_tool.h"
#include "core/tools/tool_policy.h"
#include "core/util/cancellation.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tavi {

// A call waiting for the user's yes or no, as the card (or the terminal) shows it.
struct ApprovalRequest {
    ToolCall call;
    QString server;        // the MCP server's name; empty for a built-in tool
    QString tool;          // the tool's own name (on its server)
    QString argumentsText; // the arguments as indented JSON
};

enum class ApprovalAnswer { allowOnce, allowAlways, refuse };

// Decides, before a tool call runs, whether it may: by the tool's policy (the user's choice, else the
// tool's default), and for "ask" by asking whoever is set to answer. Lives as long as the session.
class ToolApproval {
public:
    // The stored policy of a tool by its name, nothing when the user never chose one.
    using PolicyLookup = std::function<std::optional<ToolPolicy>(const QString& name)>;
    // Stores a policy (the user answered "总是允许").
    using PolicyWrite = std::function<void(const QString& name, ToolPolicy policy)>;
    // Asks the user; a stop of `cancel` ends the question (the answer then does not matter).
    using Asker =
        std::function<QCoro::Task<ApprovalAnswer>(ApprovalRequest request, CancellationToken cancel)>;

    ToolApproval(PolicyLookup stored, PolicyWrite write);

    ToolPolicy policyOf(const TaviTool& tool) const;
    // Without an asker every call that needs asking is refused.
    void setAsker(Asker asker) { m_asker = std::move(asker); }

    // Whether the call may run now. A tool the registry does not have is let through: the registry answers
    // it as unknown.
    QCoro::Task<bool> admit(ToolCall call, std::shared_ptr<TaviTool> tool, CancellationToken cancel);

    static ApprovalRequest requestFor(const ToolCall& call, const TaviTool& tool);

    // What the model is told when the user says no.
    static inline const QString kRefused = QStringLiteral("用户拒绝了这次调用。");

private:
    PolicyLookup m_stored;
    PolicyWrite m_write;
    Asker m_asker;
};

} // namespace tavi
