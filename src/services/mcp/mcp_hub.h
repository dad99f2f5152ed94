#pragma once

#include "core/mcp/mcp_client.h"
#include "core/mcp/mcp_config.h"
#include "core/mcp/mcp_tool.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {

class SecureStore;

// The MCP servers of "mcp.json" in the data folder and their connections: starts each enabled one, keeps its
// state (starting, connected with its tools, failed with the reason), refreshes its tools when it says they
// changed, and ends them all when Tavi exits. The file is written only to add servers the user pasted.
class McpHub : public QObject {
    Q_OBJECT

public:
    enum class State { disabled, starting, connected, failed };

    struct Server {
        McpServerConfig config;
        State state = State::disabled;
        QString error;
        QList<std::shared_ptr<McpTool>> tools;
        std::shared_ptr<McpClient> client;
        quint64 attempt = 0; // bumped at every (re)connect, so a late end of an older one changes nothing
    };

    // Builds the transport of one server (tests put in their own).
    using TransportFactory = std::function<std::unique_ptr<McpTransport>(const McpServerConfig&)>;

    McpHub(QString configFile, std::shared_ptr<SecureStore> secrets, QString clientVersion,
           QObject* parent = nullptr);
    ~McpHub() override;

    // Reads the file again and connects what it names: servers that are gone or changed are ended, new and
    // changed ones started (in parallel, not awaited here).
    void reload();
    // Adds the servers of a pasted configuration to the end of "mcp.json" (written through QSaveFile) and
    // reads it again; the names added, or McpConfigException with the reason (the file is left as it was).
    QStringList addServers(const QByteArray& pasted);
    // While on, a change of "mcp.json" on disk (an editor saving it, the file appearing or going) reads it
    // again after a short pause, so the page follows hand edits.
    void setWatching(bool on);
    // Ends and starts again one server.
    void reconnect(const QString& name);
    // Ends every server; waits for the processes to end.
    QCoro::Task<> shutdown();
    // Resolves once no server is starting any more, or after `limit`.
    QCoro::Task<> settled(std::chrono::milliseconds limit);

    const QString& configFile() const { return m_configFile; }
    // Why the file could not be used (it is left as it is); empty when it could.
    const QString& configProblem() const { return m_configProblem; }
    const QList<Server>& servers() const { return m_servers; }
    const Server* server(const QString& name) const;
    // The tools of every connected server.
    QList<std::shared_ptr<McpTool>> tools() const;

    // This program's version, as servers are told it in the handshake.
    static QString clientVersion();
    // How long the handshake and the tool list may take.
    static constexpr std::chrono::milliseconds kConnectTimeout{30000};

    // A transport for `config` with its "${secret:NAME}" values already filled in. Throws McpException
    // for a config that cannot be started.
    static std::unique_ptr<McpTransport> makeTransport(const McpServerConfig& config);
    // Fills in the secrets `config` names, from the credential store; McpConfigException when one is missing.
    static QCoro::Task<McpServerConfig> withStoredSecrets(McpServerConfig config,
                                                          std::shared_ptr<SecureStore> secrets);
    // Connects and lists the tools (for trying a server without adding it).
    static QCoro::Task<std::shared_ptr<McpClient>>
    open(McpServerConfig config, std::shared_ptr<SecureStore> secrets, QString clientVersion);

Q_SIGNALS:
    // Any server's state or tools moved, or the file was read again.
    void changed();

private:
    QCoro::Task<> _connect(QString name, quint64 attempt);
    QCoro::Task<> _refreshTools(QString name, quint64 attempt);
    Server* _find(const QString& name);
    void _end(Server& server);

    void _fileMoved();

    QString m_configFile;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    QTimer m_settle; // gathers the several events one save makes
    QByteArray m_lastRead;
    std::shared_ptr<SecureStore> m_secrets;
    QString m_clientVersion;
    QString m_configProblem;
    QList<Server> m_servers;
};

QString mcpStateName(McpHub::State state);

} // namespace tavi
