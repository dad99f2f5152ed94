#pragma once

#include "core/mcp/mcp_client.h"
#include "core/tools/tavi_tool.h"

#include <chrono>
#include <memory>

namespace tavi {

// A tool of an MCP server as the agent loop runs it. It holds its connection weakly: once the server is
// disconnected or reconnected, a call of it fails saying so.
class McpTool : public TaviTool {
public:
    McpTool(QString server, mcp::ToolInfo info, std::weak_ptr<McpClient> client,
            std::chrono::milliseconds timeout);

    QString name() const override { return m_name; }
    QString description() const override;
    Json inputSchema() const override { return m_info.inputSchema; }
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
    QCoro::Task<ToolResult> callStoppable(Json arguments, std::shared_ptr<ToolContext> context,
                                          CancellationToken stop) override;
    ToolPolicy defaultPolicy() const override { return ToolPolicy::Ask; }
    QString serverName() const override { return m_server; }
    QString serverToolName() const override { return m_info.name; }

    const mcp::ToolInfo& info() const { return m_info; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    QString m_server;
    QString m_name;
    mcp::ToolInfo m_info;
    std::weak_ptr<McpClient> m_client;
    std::chrono::milliseconds m_timeout;
};

} // namespace tavi
