#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>

namespace tavi {
class TaviRuntime;
class ApprovalPrompt;
} // namespace tavi

namespace tavi::cli {

// tavi-cli mcp list [--json] | mcp tools NAME|--url URL|--command CMD ARGS… [--json]
//        | mcp call NAME|--url URL|--command CMD ARGS… TOOL JSON | mcp secret NAME
QCoro::Task<int> runMcpCommand(std::shared_ptr<TaviRuntime> runtime, QStringList args);
// tavi-cli tools policy TOOL always|ask|never
QCoro::Task<int> runToolsCommand(std::shared_ptr<TaviRuntime> runtime, QStringList args);

// The lines of the usage text for these commands.
QString mcpUsageLines();

// While it lives, each question of `prompt` is asked on the terminal when standard input is one, and
// refused, saying so, when it is not.
class TerminalApproval {
public:
    explicit TerminalApproval(ApprovalPrompt* prompt);
    ~TerminalApproval();
    TerminalApproval(const TerminalApproval&) = delete;
    TerminalApproval& operator=(const TerminalApproval&) = delete;

    static bool stdinIsTerminal();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tavi::cli
