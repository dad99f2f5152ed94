/*
 * Presents one tool of an MCP server to the agent loop: it builds the text the model reads about
 * the tool and forwards each call to the client. Both call forms end in callStoppable, which
 * rethrows the client's McpException with the server's name in front.
 */
#include "core/mcp/mcp_tool.h"

namespace tavi {

// The initialisers run in the members' declaration order, and m_name needs it: it reads the
// already filled m_server, and info.name before info is moved away.
McpTool::McpTool(QString server, mcp::ToolInfo info, std::weak_ptr<McpClient> client,
                 std::chrono::milliseconds timeout)
    : m_server(std::move(server))
    , m_name(mcp::exposedToolName(m_server, info.name))
    , m_info(std::move(info))
    , m_client(std::move(client))
    , m_timeout(timeout) {}

QString McpTool::description() const {
    QString text = m_info.description;
    if (!m_info.title.isEmpty() && !text.startsWith(m_info.title))
        text = text.isEmpty() ? m_info.title : m_info.title + QStringLiteral("：") + text;
    return text.isEmpty()
               ? QStringLiteral("MCP 服务器 ") + m_server + QStringLiteral(" 的工具 ") + m_info.name
               : text;
}

QCoro::Task<ToolResult> McpTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
    return callStoppable(std::move(arguments), std::move(context), CancellationToken());
}

QCoro::Task<ToolResult> McpTool::callStoppable(Json arguments, std::shared_ptr<ToolContext> context,
                                               CancellationToken stop) {
    (void)context;
    // The locked pointer keeps the client alive until the awaited call has finished.
    std::shared_ptr<McpClient> client = m_client.lock();
    // A local copy, so the catch block after the wait needs no member of this tool.
    const QString server = m_server;
    if (!client || !client->isOpen())
        throw McpException(QStringLiteral("MCP 服务器 ") + server + QStringLiteral(" 没有连着"));
    // The registry's own limit ends the wait; this one, a little longer, only makes sure the request is
    // given up on (and the server told) even if nobody stops it.
    const auto limit = m_timeout + std::chrono::seconds(1);
    try {
        ToolResult result = co_await client->callTool(m_info.name, std::move(arguments), limit, stop);
        co_return result;
    } catch (const McpException& e) {
        throw McpException(server + QStringLiteral("：") + e.message());
    }
}

} // namespace tavi
