#pragma once

#include "controllers/models/tool_rows_model.h"
#include "core/tools/tavi_tool.h"
#include "services/mcp/mcp_hub.h"
#include "services/settings/settings_store.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace tavi {

// State behind the tools page: each MCP server with its state and tools, the built-in tools, and each
// tool's policy; reconnecting a server, reading "mcp.json" again, choosing a policy.
class ToolsProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* rows READ rowsModel CONSTANT)
    // Why "mcp.json" could not be used; empty when it could (or there is none).
    Q_PROPERTY(QString configProblem READ configProblem NOTIFY configProblemChanged)
    Q_PROPERTY(QString configFile READ configFile CONSTANT)
    Q_PROPERTY(int serverCount READ serverCount NOTIFY serverCountChanged)

public:
    // `builtin`: the built-in tools, in the order the page lists them.
    ToolsProvider(std::shared_ptr<McpHub> hub, std::shared_ptr<SettingsStore> settings,
                  QList<std::shared_ptr<TaviTool>> builtin, QObject* parent = nullptr);

    ToolRowsModel* rowsModel() { return &m_rows; }
    QString configProblem() const { return m_configProblem; }
    QString configFile() const { return m_hub ? m_hub->configFile() : QString(); }
    int serverCount() const { return m_serverCount; }

    QCoro::Task<> setPolicy(QString tool, ToolPolicy policy);
    Q_INVOKABLE void reconnect(const QString& server);
    Q_INVOKABLE void reload();
    // Adds the servers of a configuration pasted from a README to mcp.json; empty, or why it could not.
    Q_INVOKABLE QString addServers(const QString& text);

    // "启动中…", "已连接 · N 个工具", "失败：reason", "已停用".
    static QString stateLine(const McpHub::Server& server);

Q_SIGNALS:
    void configProblemChanged();
    void serverCountChanged();

private:
    void _rebuild();
    ToolPolicy _policy(const TaviTool& tool) const;

    std::shared_ptr<McpHub> m_hub;
    std::shared_ptr<SettingsStore> m_settings;
    QList<std::shared_ptr<TaviTool>> m_builtin;
    ToolRowsModel m_rows;
    QString m_configProblem;
    int m_serverCount = 0;
};

} // namespace tavi
