// The tools page's state over a real hub: the rows a server and the built-in tools make, a policy choice
// changing its row in place (the page keeps its scroll position and focus), and a reconnect re-listing.

#include "controllers/providers/tools_provider.h"
#include "services/settings/prefs_store.h"
#include "support/fake_tool.h"
#include "support/run_task.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using namespace tavi::test;
using namespace std::chrono_literals;

namespace {

// Writes each row as one string, "# " before a server's name and two blanks before a tool's, so a
// single list comparison checks order, kind and name together.
QStringList shape(const ToolRowsModel& model) {
    QStringList out;
    for (const ToolRowsModel::Row& r : model.rows())
        out << (r.kind == ToolRowsModel::ServerRow ? QStringLiteral("# ") : QStringLiteral("  ")) + r.name;
    return out;
}

} // namespace

class TestToolsProvider : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsFollowTheHubAndThePolicies() {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed; the fake MCP server needs it");
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("mcp.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // One server is a script started through python, the other an address where nothing is
        // expected to listen. The address carries a user, a password and a query, which the row's
        // title must leave out.
        config.write(dumpJson(Json{
            {"mcpServers",
             Json{{"fake", Json{{"command", toUtf8(python)}, {"args", Json::array({TAVI_FAKE_MCP_SERVER})}}},
                  {"web", Json{{"url", "http://me:pw@127.0.0.1:9/mcp?key=s3cret"}}}}}}));
        config.close();
        auto prefs = runTask(PreferencesFile::open(dir.path()));
        auto settings = runTask(SettingsStore::open(prefs));
        auto hub = std::make_shared<McpHub>(config.fileName(), nullptr, QStringLiteral("1"));
        ToolsProvider tools(hub, settings,
                            {std::make_shared<FakeTool>(QStringLiteral("get_time")),
                             std::make_shared<FakeTool>(QStringLiteral("memory_save"))});
        // Stays attached to the model for the whole test and reports any inconsistent signal or
        // index as a test failure, also during the reload and the reconnect.
        QAbstractItemModelTester tester(tools.rowsModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(shape(*tools.rowsModel()), (QStringList{"# 内置工具", "  get_time", "  memory_save"}));

        hub->reload();
        // reload() returns while the servers are still starting, so the row can be seen in its
        // interim state.
        QCOMPARE(tools.rowsModel()->rows().first().detail, "启动中…");
        // The hub's own limit of 30 s is shorter than the runner's 40 s, so the hub gets to settle
        // before the runner gives up.
        runTask(hub->settled(30s), 40s);
        const QList<ToolRowsModel::Row> rows = tools.rowsModel()->rows();
        // The fake server's header and its 9 tools, the web header, the built-in header and its 2
        // tools make 14 rows. So row 10 is web, row 11 the built-in header and row 12 get_time.
        QCOMPARE(rows.size(), 1 + 9 + 1 + 1 + 2);
        QCOMPARE(rows.at(0).detail, "已连接 · 9 个工具");
        QCOMPARE(rows.at(0).state, int(ToolRowsModel::Connected));
        QCOMPARE(rows.at(0).title, python + QStringLiteral(" " TAVI_FAKE_MCP_SERVER));
        QCOMPARE(rows.at(1).name, "fake__echo");
        QCOMPARE(rows.at(1).title, "echo");
        QCOMPARE(rows.at(1).policy, int(ToolPolicy::Ask));
        // An address's token is never shown; the server that cannot be reached says why.
        QCOMPARE(rows.at(10).title, "http://127.0.0.1:9/mcp");
        QVERIFY2(rows.at(10).detail.startsWith("失败："), qPrintable(rows.at(10).detail));
        // With no choice stored, a built-in tool starts as Always while a server's tool, as in row
        // 1, starts as Ask.
        QCOMPARE(rows.at(12).policy, int(ToolPolicy::Always));
        QCOMPARE(tools.serverCount(), 2);

        // A policy choice: that row changes, nothing is rebuilt.
        QSignalSpy reset(tools.rowsModel(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(tools.rowsModel(), &QAbstractItemModel::dataChanged);
        runTask(tools.setPolicy(QStringLiteral("fake__echo"), ToolPolicy::Never));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 1);
        // The first argument of dataChanged is the top left index, and row 1 is fake__echo, just
        // below its server's header.
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(tools.rowsModel()->rows().at(1).policy, int(ToolPolicy::Never));
        QCOMPARE(settings->toolPolicy(QStringLiteral("fake__echo")), ToolPolicy::Never);

        // A reconnect: the tools go while it starts and come back.
        tools.reconnect(QStringLiteral("fake"));
        // Checked before the event loop runs again: the 9 tools are gone at once and 14 rows
        // become 5, while both server headers stay.
        QCOMPARE(shape(*tools.rowsModel()),
                 (QStringList{"# fake", "# web", "# 内置工具", "  get_time", "  memory_save"}));
        runTask(hub->settled(30s), 40s);
        QCOMPARE(tools.rowsModel()->rows().size(), 14);
        QCOMPARE(tools.rowsModel()->rows().at(1).policy, int(ToolPolicy::Never)); // the choice stays
        runTask(hub->shutdown(), 20s);
    }
};

QTEST_GUILESS_MAIN(TestToolsProvider)
#include "tst_tools_provider.moc"
