#pragma once

#include "core/mcp/mcp_transport.h"

#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavi {

// An MCP server as a child process: started without a shell, newline-delimited JSON-RPC on its stdin and
// stdout, its stderr line by line to the log. It never outlives Tavi: on Linux it gets SIGKILL when Tavi
// dies (a parent-death signal), on Windows the platform's tie puts it in Tavi's kill-on-close job. It runs
// in a process group of its own, which close() ends as a whole (servers started through npx or a shell
// script are a small tree).
class McpStdioTransport : public QObject, public McpTransport {
    Q_OBJECT

public:
    // Makes a started process end with Tavi; yields why that did not work.
    using Tie = std::function<std::optional<QString>(qint64 pid)>;

    struct Launch {
        QString name; // the server's, for the log
        QString program;
        QStringList arguments;
        QList<std::pair<QString, QString>> environment; // added to Tavi's own
        QString workingDirectory;
    };

    explicit McpStdioTransport(Launch launch, Tie tie = {});
    ~McpStdioTransport() override;

    void setHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }
    QCoro::Task<> start() override;
    void send(Json message) override;
    QCoro::Task<> close() override;

    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    // The longest a message line may be before the server is taken for broken.
    static constexpr qsizetype kMaxLine = 64 * 1024 * 1024;

private:
    void _readOut();
    void _readErr();
    void _ended();

    Launch m_launch;
    Tie m_tie;
    Handlers m_handlers;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_out;
    QByteArray m_err;
    QString m_lastErrLine;
    bool m_closing = false;
};

} // namespace tavi
