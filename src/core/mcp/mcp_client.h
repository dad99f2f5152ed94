#pragma once

#include "core/mcp/mcp_protocol.h"
#include "core/mcp/mcp_transport.h"
#include "core/util/cancellation.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tavi {

// One connection to an MCP server: the lifecycle ("initialize", then "notifications/initialized"), requests
// matched to their answers by id, the server's own requests ("ping" answered, anything else refused) and its
// notifications. Whatever the server does wrong (bad JSON, an answer to no question, dying mid-call) fails
// this connection with a reason, never the program.
class McpClient : public std::enable_shared_from_this<McpClient> {
public:
    struct Pending;

    static constexpr std::chrono::milliseconds kRequestTimeout{30000};

    explicit McpClient(std::unique_ptr<McpTransport> transport);
    ~McpClient();
    McpClient(const McpClient&) = delete;
    McpClient& operator=(const McpClient&) = delete;

    // Starts the transport and runs the handshake within `limit`; McpException when any of it fails (the
    // connection is then closed).
    QCoro::Task<> connect(QString clientVersion, std::chrono::milliseconds limit = kRequestTimeout);

    // Every tool, page after page.
    QCoro::Task<QList<mcp::ToolInfo>> listTools(std::chrono::milliseconds limit = kRequestTimeout);
    // Calls the tool; a stop of `stop` or the end of `limit` tells the server the call is cancelled and fails
    // with McpException. A result with "isError" is a failed ToolResult, not an exception.
    QCoro::Task<ToolResult> callTool(QString name, Json arguments, std::chrono::milliseconds limit,
                                     CancellationToken stop = {});
    // Any request; its "result". McpException for an error answer, a time-out, a stop or a closed connection.
    QCoro::Task<Json> request(QString method, Json params, std::chrono::milliseconds limit,
                              CancellationToken stop = {});

    // The server said its tools changed.
    void setToolsChangedHandler(std::function<void()> handler) { m_onToolsChanged = std::move(handler); }
    // The connection failed or the server went away; runs once, not after close().
    void setClosedHandler(std::function<void(QString)> handler) { m_onClosed = std::move(handler); }

    bool isOpen() const { return m_open; }
    const QString& closedReason() const { return m_closedReason; }
    const QString& protocolVersion() const { return m_protocolVersion; }
    const QString& serverName() const { return m_serverName; }
    const QString& serverVersion() const { return m_serverVersion; }
    const QString& instructions() const { return m_instructions; }
    int pendingCount() const { return int(m_pending.size()); }

    // Closes the transport; requests still waiting fail. Never throws.
    QCoro::Task<> close();

private:
    void _receive(const QByteArray& text);
    void _answer(const mcp::Message& message);
    void _serve(const mcp::Message& message);
    void _fail(const QString& reason, bool notify, bool closeTransport = true);
    void _settle(qint64 id, std::optional<Json> result, QString failure);

    std::shared_ptr<McpTransport> m_transport;
    QHash<qint64, std::shared_ptr<Pending>> m_pending;
    qint64 m_nextId = 1;
    bool m_open = false;
    bool m_closing = false;
    QString m_closedReason;
    QString m_protocolVersion;
    QString m_serverName;
    QString m_serverVersion;
    QString m_instructions;
    std::function<void()> m_onToolsChanged;
    std::function<void(QString)> m_onClosed;
};

} // namespace tavi
