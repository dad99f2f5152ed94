/*
 * Flattens the MCP servers, their tools and the built-in tools into one row list for a view.
 * Changes in the hub or the settings lead to _rebuild(), which computes all rows anew and then
 * updates the problem text and the server count. The actions at the end only pass requests to the
 * hub or the settings and never edit rows themselves. Both of these may be null.
 */
#include "controllers/providers/tools_provider.h"

#include "controllers/task_owner.h"
#include "core/util/exceptions.h"

#include <QUrl>

namespace tavi {

ToolsProvider::ToolsProvider(std::shared_ptr<McpHub> hub, std::shared_ptr<SettingsStore> settings,
                             QList<std::shared_ptr<TaviTool>> builtin, QObject* parent)
    : QObject(parent)
    , m_hub(std::move(hub))
    , m_settings(std::move(settings))
    , m_builtin(std::move(builtin))
    , m_rows(this) {
    if (m_hub)
        connect(m_hub.get(), &McpHub::changed, this, &ToolsProvider::_rebuild);
    if (m_settings)
        connect(m_settings.get(), &SettingsStore::changed, this, &ToolsProvider::_rebuild);
    // Fills the rows once at construction, since the connections above only react to later
    // changes.
    _rebuild();
}

QString ToolsProvider::stateLine(const McpHub::Server& server) {
    switch (server.state) {
    case McpHub::State::disabled:
        return QStringLiteral("已停用");
    case McpHub::State::starting:
        return QStringLiteral("启动中…");
    case McpHub::State::connected:
        return QStringLiteral("已连接 · ") + QString::number(server.tools.size()) + QStringLiteral(" 个工具");
    case McpHub::State::failed:
        return QStringLiteral("失败：") + server.error;
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets the
    // compiler warn when a new state is not handled.
    return QString();
}

ToolPolicy ToolsProvider::_policy(const TaviTool& tool) const {
    // Without a settings store, effectivePolicy() gets no stored choice and decides from the tool
    // alone.
    return effectivePolicy(tool, m_settings ? m_settings->toolPolicy(tool.name()) : std::nullopt);
}

// Each heading is followed directly by its own tools, and the built-in group comes last, even when
// it is empty. Two servers with 3 and 0 tools plus 5 built-in tools give 4 + 1 + 6 = 11 rows and a
// server count of 2, as the built-in heading is not counted.
void ToolsProvider::_rebuild() {
    QList<ToolRowsModel::Row> rows;
    int servers = 0;
    if (m_hub) {
        for (const McpHub::Server& server : m_hub->servers()) {
            ++servers;
            ToolRowsModel::Row heading;
            heading.kind = ToolRowsModel::ServerRow;
            heading.server = server.config.name;
            heading.name = server.config.name;
            // Any transport other than http shows its command line: command "run" with arguments
            // "-a" and "b" becomes "run -a b".
            heading.title =
                server.config.transport == McpServerConfig::Transport::http
                    // An address may carry a token in its query or user part: never shown.
                    ? QUrl(server.config.url)
                          .adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                          .toString()
                    : (QStringList{server.config.command} + server.config.args).join(QLatin1Char(' '));
            heading.detail = stateLine(server);
            heading.state = int(server.state);
            heading.toolCount = int(server.tools.size());
            rows.append(heading);
            for (const auto& tool : server.tools) {
                ToolRowsModel::Row row;
                row.server = server.config.name;
                row.name = tool->name();
                row.title = tool->serverToolName();
                row.detail = tool->description();
                row.policy = int(_policy(*tool));
                rows.append(row);
            }
        }
    }
    ToolRowsModel::Row builtinHeading;
    builtinHeading.kind = ToolRowsModel::ServerRow;
    builtinHeading.server = QStringLiteral("Tavi");
    builtinHeading.name = QStringLiteral("内置工具");
    builtinHeading.detail = QString::number(m_builtin.size()) + QStringLiteral(" 个工具");
    builtinHeading.state = ToolRowsModel::Builtin;
    builtinHeading.toolCount = int(m_builtin.size());
    rows.append(builtinHeading);
    for (const auto& tool : m_builtin) {
        ToolRowsModel::Row row;
        row.server = QStringLiteral("Tavi");
        row.name = tool->name();
        row.title = tool->name();
        // Keeps only the first line of the description, so "Reads a file\nDetails" shows as "Reads
        // a file"; server tools above keep the full text.
        row.detail = tool->description().section(QLatin1Char('\n'), 0, 0);
        row.policy = int(_policy(*tool));
        rows.append(row);
    }
    m_rows.setRows(std::move(rows));
    const QString problem = m_hub ? m_hub->configProblem() : QString();
    // exchange() stores the new value and returns the old one, so the signal goes out only on a
    // real change and listeners already read the new value.
    if (std::exchange(m_configProblem, problem) != problem)
        Q_EMIT configProblemChanged();
    if (std::exchange(m_serverCount, servers) != servers)
        Q_EMIT serverCountChanged();
}

// The name is taken by value because the coroutine can outlive the caller's string. The rows are
// not touched here; they follow when SettingsStore::changed arrives.
QCoro::Task<> ToolsProvider::setPolicy(QString tool, ToolPolicy policy) {
    if (!m_settings)
        co_return;
    auto settings = m_settings;
    co_await settings->setToolPolicy(tool, policy);
}

void ToolsProvider::reconnect(const QString& server) {
    if (m_hub)
        m_hub->reconnect(server);
}

QString ToolsProvider::addServers(const QString& text) {
    if (!m_hub)
        return QStringLiteral("没有 MCP 配置文件可写");
    try {
        m_hub->addServers(text.toUtf8());
        return QString();
    } catch (const std::exception& e) {
        return errorText(e);
    }
}

void ToolsProvider::reload() {
    if (m_hub)
        m_hub->reload();
}

} // namespace tavi

#include "moc_tools_provider.cpp"
