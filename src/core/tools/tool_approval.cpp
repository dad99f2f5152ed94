/*
 * Gates a tool call: the effective policy settles Always and Never at once, and Ask suspends
 * admit() on the asker until an answer comes. An "always" answer is also written back through the
 * policy writer.
 */
#include "core/tools/tool_approval.h"

namespace tavi {

ToolApproval::ToolApproval(PolicyLookup stored, PolicyWrite write)
    : m_stored(std::move(stored))
    , m_write(std::move(write)) {}

ToolPolicy ToolApproval::policyOf(const TaviTool& tool) const {
    return effectivePolicy(tool, m_stored ? m_stored(tool.name()) : std::nullopt);
}

ApprovalRequest ToolApproval::requestFor(const ToolCall& call, const TaviTool& tool) {
    // The replace handler puts a substitute character for invalid UTF-8, where the default handler
    // would throw.
    return ApprovalRequest{
        call, tool.serverName(), tool.serverToolName(),
        QString::fromStdString(call.arguments.dump(2, ' ', false, Json::error_handler_t::replace))};
}

QCoro::Task<bool> ToolApproval::admit(ToolCall call, std::shared_ptr<TaviTool> tool,
                                      CancellationToken cancel) {
    if (!tool)
        co_return true;
    const ToolPolicy policy = policyOf(*tool);
    if (policy == ToolPolicy::Always)
        co_return true;
    if (policy == ToolPolicy::Never || !m_asker)
        co_return false;
    // Copies: the approval may be dropped with its session while the user thinks.
    Asker asker = m_asker;
    PolicyWrite write = m_write;
    const QString name = tool->name();
    const ApprovalAnswer answer = co_await asker(requestFor(call, *tool), cancel);
    // Checked before the answer is used, so an allowAlways that arrives after a stop neither
    // stores a policy nor lets the call run.
    if (cancel.isCancelled())
        co_return false;
    if (answer == ApprovalAnswer::allowAlways && write)
        write(name, ToolPolicy::Always);
    co_return answer != ApprovalAnswer::refuse;
}

} // namespace tavi
