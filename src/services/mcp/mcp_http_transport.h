#pragma once

#include "core/mcp/mcp_transport.h"
#include "core/util/cancellation.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>

namespace tavi {

// An MCP server at an address (Streamable HTTP): each message is a POST answered by JSON or by an event
// stream; the session id the server hands out in its answer to "initialize" goes with every later request;
// a stream that drops before its answer came is resumed with a GET carrying "Last-Event-ID", after the
// server's "retry" time. Redirects are followed only within the origin, so the headers (tokens) never reach
// another site; every request has time limits.
class McpHttpTransport : public McpTransport {
public:
    using Headers = QList<std::pair<QString, QString>>;

    struct Limits {
        std::chrono::milliseconds head{30000};
        // Between two pieces of an event stream: a long tool call may keep the stream quiet this long.
        std::chrono::milliseconds idle{10 * 60 * 1000};
        int resumeAttempts = 3;
    };

    McpHttpTransport(QString name, QUrl url, Headers headers, Limits limits);
    McpHttpTransport(QString name, QUrl url, Headers headers)
        : McpHttpTransport(std::move(name), std::move(url), std::move(headers), Limits{}) {}
    ~McpHttpTransport() override;

    void setHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }
    QCoro::Task<> start() override;
    void send(Json message) override;
    void setProtocolVersion(const QString& version) override { m_protocolVersion = version; }
    QCoro::Task<> close() override;

    const QString& sessionId() const { return m_sessionId; }

private:
    std::shared_ptr<McpHttpTransport> _self() {
        return std::static_pointer_cast<McpHttpTransport>(shared_from_this());
    }
    static QCoro::Task<> _post(std::shared_ptr<McpHttpTransport> self, Json message);
    QNetworkRequest _request(bool forStream) const;
    void _deliver(const QByteArray& text);
    void _failed(const Json& id, const QString& reason);

    QString m_name;
    QUrl m_url;
    Headers m_headers;
    Limits m_limits;
    Handlers m_handlers;
    std::unique_ptr<QNetworkAccessManager> m_http;
    CancellationToken m_stop;
    QString m_sessionId;
    QString m_protocolVersion;
    bool m_closed = false;
};

} // namespace tavi
