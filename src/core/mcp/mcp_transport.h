#pragma once

#include "core/util/json.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tavi {

// How JSON-RPC messages reach one MCP server and come back: a child process over stdio, or Streamable HTTP.
// Every handler runs from the event loop, never inside send().
class McpTransport : public std::enable_shared_from_this<McpTransport> {
public:
    struct Handlers {
        // One message (or batch) as the server sent it.
        std::function<void(QByteArray)> onMessage;
        // The request with this id could not be delivered; the reason is a sentence for the user.
        std::function<void(Json id, QString reason)> onSendFailed;
        // The connection is gone for good (the process ended, the session expired).
        std::function<void(QString reason)> onClosed;
    };

    virtual ~McpTransport() = default;
    virtual void setHandlers(Handlers handlers) = 0;
    // Starts the process or checks the address; throws McpException when that fails.
    virtual QCoro::Task<> start() = 0;
    virtual void send(Json message) = 0;
    // The revision agreed in "initialize"; the HTTP transport sends it with every later request.
    virtual void setProtocolVersion(const QString& version) { (void)version; }
    // Ends the connection (ends the process, closes the session); no handler runs afterwards. Never throws.
    virtual QCoro::Task<> close() = 0;
};

} // namespace tavi
