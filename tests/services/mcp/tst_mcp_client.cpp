// The MCP client over stdio: against a fake server of ours for the faults, and against the reference servers
// (installed by scripts/setup.sh into tests/mcp-servers) for the real thing, over stdio and Streamable HTTP.

#include "core/mcp/mcp_client.h"
#include "core/mcp/mcp_tool.h"
#include "services/browser/browser_platform.h"
#include "services/mcp/mcp_http_transport.h"
#include "services/mcp/mcp_hub.h"
#include "services/mcp/mcp_stdio_transport.h"
#include "services/settings/secure_store.h"
#include "support/run_task.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using namespace std::chrono_literals;
using tavi::test::runTask;

namespace {

// The search goes through PATH, and the result is empty when nothing is found. init() turns an
// empty result into a skip.
QString python() {
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Empty when Node.js is not on PATH; the three reference tests check for that themselves, before
// they start anything.
QString node() {
    return QStandardPaths::findExecutable(QStringLiteral("node"));
}

// The macro is a string literal, so the compiler joins it to the scope folder. For
// "server-everything" the path ends in "/@modelcontextprotocol/server-everything/dist/index.js".
// Nothing here looks at the disk: callers test the path with QFile::exists().
QString referenceServer(const QString& package) {
    return QStringLiteral(TAVI_MCP_SERVERS_DIR "/@modelcontextprotocol/") + package +
           QStringLiteral("/dist/index.js");
}

// Every message the fake server received, in order.
QList<Json> received(const QString& logFile) {
    QList<Json> out;
    QFile f(logFile);
    // A log that does not exist yet counts as no messages, so a test may start polling before the
    // server has written its first line.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // A piece that does not parse is left out: the empty one after the last newline, or a line
        // the server is still writing. The next read of the file picks that line up whole.
        if (auto value = parseJson(line))
            out.append(*value);
    }
    return out;
}

// Reads the whole log again on each call, which is what lets QTRY_VERIFY and the timer in
// stoppedCallIsCancelled() poll it. The first match wins, and `found` is left untouched when there
// is none.
bool receivedMethod(const QString& logFile, const char* method, Json* found = nullptr) {
    for (const Json& m : received(logFile)) {
        // The default covers messages without a method, such as the client's answer to a ping,
        // which would otherwise throw here.
        if (m.value("method", std::string()) == method) {
            if (found)
                *found = m;
            return true;
        }
    }
    return false;
}

// The launch is filled by position: name, program, arguments, and two members that start empty.
// The log path reaches the script through its environment, so the test and the server process
// share nothing but that file.
McpStdioTransport::Launch fakeLaunch(const QString& logFile, const QString& version = {}) {
    McpStdioTransport::Launch launch{
        QStringLiteral("fake"), python(), {QStringLiteral(TAVI_FAKE_MCP_SERVER)}, {}, {}};
    launch.environment.append({QStringLiteral("FAKE_MCP_LOG"), logFile});
    // Without a version the variable stays unset and the fake falls back on its own choice, which
    // handshake() expects to be 2025-06-18.
    if (!version.isEmpty())
        launch.environment.append({QStringLiteral("FAKE_MCP_VERSION"), version});
    return launch;
}

// Returns a client whose handshake is done; the caller closes it. A refused connect throws out of
// here and the client is lost with it, so versions(), which looks at the client afterwards, builds
// its own.
std::shared_ptr<McpClient> connectFake(const QString& logFile, const QString& version = {}) {
    auto client =
        std::make_shared<McpClient>(std::make_unique<McpStdioTransport>(fakeLaunch(logFile, version)));
    runTask(client->connect(QStringLiteral("9.9")), 20s);
    return client;
}

} // namespace

// Each test builds its own client or hub and drives its coroutines to the end with runTask().
// Client tests see the answers on one side and, through the log file, what reached the fake server
// on the other. Tests whose names start with "reference" use Node.js servers instead; init()
// depends on that prefix.
class TestMcpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void handshake();
    void versions_data();
    void versions();
    void toolsArePaged();
    void callResults_data();
    void callResults();
    void serverFaults_data();
    void serverFaults();
    void stoppedCallIsCancelled_data();
    void stoppedCallIsCancelled();
    void processEndsWithTheConnection();
    void hubStatesAndTools();
    void hubRefreshesOnListChanged();
    void hubKeepsBrokenFile();
    void hubFollowsTheFile();
    void referenceEverythingStdio();
    void referenceEverythingHttp();
    void referenceFilesystem();

private:
    // One folder for the whole run, removed with the test object; each test function has its own
    // log file in it.
    QTemporaryDir m_dir;
    // Set by init() before each test, so it is valid only inside a test function.
    QString m_log;
};

// Qt Test calls this before every test function and again before every data row, so a skip here
// keeps the test body from running.
void TestMcpClient::init() {
    // The choice goes by the function's name: a new test that needs only Node.js must start with
    // "reference", or it is skipped on a machine without python3.
    if (python().isEmpty() && !QByteArray(QTest::currentTestFunction()).startsWith("reference"))
        QSKIP("python3 is not installed; the fake MCP server needs it");
    m_log = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral(".log"));
    // The rows of one data-driven test share a log name. Without the removal, the "time limit" row
    // would find the "tools/call" and the cancellation left by the "stop button" row and pass on
    // old messages.
    QFile::remove(m_log);
}

void TestMcpClient::handshake() {
    auto client = connectFake(m_log);
    QCOMPARE(client->serverName(), "fake");
    QCOMPARE(client->protocolVersion(), "2025-06-18");
    // A notification gets no answer, so connect() can return before the server has logged it;
    // hence the polling. Once it is there, the log must hold exactly the two handshake messages.
    QTRY_VERIFY(receivedMethod(m_log, "notifications/initialized"));
    const QList<Json> log = received(m_log);
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0)["method"].get<std::string>(), "initialize");
    QCOMPARE(log.at(0)["params"]["clientInfo"]["name"].get<std::string>(), "Tavi");
    QCOMPARE(log.at(0)["params"]["clientInfo"]["version"].get<std::string>(), "9.9");
    QCOMPARE(log.at(0)["params"]["protocolVersion"].get<std::string>(), "2025-06-18");
    // The notification follows the answer and carries no id.
    QCOMPARE(log.at(1)["method"].get<std::string>(), "notifications/initialized");
    QVERIFY(!log.at(1).contains("id"));
    runTask(client->close());
}

// The version is the one the fake is told to answer with, whatever the client asked for.
void TestMcpClient::versions_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("older accepted") << "2025-03-26" << true;
    QTest::newRow("newer accepted") << "2025-11-25" << true;
    QTest::newRow("too old") << "2024-11-05" << false;
}

void TestMcpClient::versions() {
    QFETCH(QString, version);
    QFETCH(bool, accepted);
    auto client =
        std::make_shared<McpClient>(std::make_unique<McpStdioTransport>(fakeLaunch(m_log, version)));
    if (accepted) {
        runTask(client->connect(QStringLiteral("1")), 20s);
        // The server's answer decides: the client asks for 2025-06-18 but goes on with 2025-03-26
        // or 2025-11-25 when that comes back.
        QCOMPARE(client->protocolVersion(), version);
        runTask(client->close());
        return;
    }
    try {
        runTask(client->connect(QStringLiteral("1")), 20s);
        // QFAIL records the failure and returns without throwing, so the handler below sees only
        // what connect() threw.
        QFAIL("an unsupported version must be refused");
    } catch (const McpException& e) {
        QCOMPARE(e.message(), QStringLiteral("服务器只支持协议版本 ") + version);
    }
    QVERIFY(!client->isOpen());
}

// One listTools() call must gather all pages in server order. The nine tools come two at a time,
// so the fifth and last page holds one, and the cursors "2" to "8" are the offsets of the later
// pages.
void TestMcpClient::toolsArePaged() {
    auto client = connectFake(m_log);
    const QList<mcp::ToolInfo> tools = runTask(client->listTools());
    QStringList names;
    for (const auto& t : tools)
        names << t.name;
    QCOMPARE(names, QStringList(
                        {"echo", "slow", "die", "garble", "stray", "fail", "image", "ping_first", "change"}));
    QStringList cursors;
    for (const Json& m : received(m_log)) {
        if (m.value("method", std::string()) == "tools/list")
            cursors << QString::fromStdString(m["params"].value("cursor", std::string("-")));
    }
    QCOMPARE(cursors, QStringList({"-", "2", "4", "6", "8"}));
    runTask(client->close());
}

// `ok` is the tool's own verdict and `image` says whether the result carries extra data. In the
// image row the text gains a note saying that one picture was shown to the user and that its
// content can't be seen by the reader.
void TestMcpClient::callResults_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("image");
    QTest::newRow("text") << "echo" << true << "echo: 你好" << false;
    QTest::newRow("isError") << "fail" << false << "it broke" << false;
    QTest::newRow("image") << "image" << true
                           << "a picture\n［工具返回了 1 张图片，已经显示给用户看了；你看不到图片内容］"
                           << true;
    // An answer to a request nobody made is passed over; the real one still arrives.
    QTest::newRow("stray answer first") << "stray" << true << "stray done" << false;
    // The server pings the client before it answers: the client must answer the ping.
    QTest::newRow("server pings") << "ping_first" << true << "pinged" << false;
}

void TestMcpClient::callResults() {
    QFETCH(QString, tool);
    QFETCH(bool, ok);
    QFETCH(QString, content);
    QFETCH(bool, image);
    auto client = connectFake(m_log);
    // Two limits: 10 s is the client's own for the call, 20 s is how long the test waits. The
    // outer one is longer so that a stuck call ends with the client's error first.
    const ToolResult r = runTask(client->callTool(tool, Json{{"message", "你好"}}, 10s), 20s);
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.content, content);
    QCOMPARE(r.data.has_value(), image);
    // Neither a tool that reports an error nor a stray answer may close the connection or leave a
    // request waiting.
    QVERIFY(client->isOpen());
    QCOMPARE(client->pendingCount(), 0);
    runTask(client->close());
}

// The first part of each reason is the client's wording, the second is text that came from the
// server. The order matters: serverFaults() looks for the first part in the close reason and in
// later errors too.
void TestMcpClient::serverFaults_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("reason");
    QTest::newRow("dies mid-call") << "die"
                                   << QStringList{"服务器进程退出了（退出码 3）", "dying on purpose"};
    QTest::newRow("bad JSON") << "garble" << QStringList{"服务器发来的不是合法 JSON", "this is not json"};
}

void TestMcpClient::serverFaults() {
    QFETCH(QString, tool);
    QFETCH(QStringList, reason);
    auto client = connectFake(m_log);
    QStringList closed;
    // Set before the fault is provoked, and collecting into a list so that a second report would
    // show up in the count.
    client->setClosedHandler([&closed](QString why) { closed << why; });
    // A second call waiting at the same time fails with the same reason.
    auto other = client->callTool(QStringLiteral("slow"), Json{{"ms", 20000}}, 30s);
    try {
        runTask(client->callTool(tool, Json::object(), 10s), 20s);
        QFAIL("the call must fail");
    } catch (const McpException& e) {
        for (const QString& part : reason)
            QVERIFY2(e.message().contains(part), qPrintable(e.message()));
    }
    // The slow tool would take 20 s, so failing within 5 s means the closed connection ended this
    // call and not its own answer or its 30 s limit.
    QVERIFY_THROWS_EXCEPTION(McpException, runTask(std::move(other), 5s));
    QVERIFY(!client->isOpen());
    // Two calls failed, yet the close is reported once.
    QCOMPARE(closed.size(), 1);
    QVERIFY(closed.first().contains(reason.first()));
    // Later calls fail at once, saying why.
    try {
        runTask(client->callTool(QStringLiteral("echo"), Json::object(), 1s));
        QFAIL("a closed connection takes no calls");
    } catch (const McpException& e) {
        QVERIFY(e.message().contains(reason.first()));
    }
}

void TestMcpClient::stoppedCallIsCancelled_data() {
    QTest::addColumn<bool>("byStop"); // else by the time limit
    QTest::newRow("stop button") << true;
    QTest::newRow("time limit") << false;
}

// Gives up on a slow call in two ways, by the token and by the time limit, and expects the same
// clean-up from both: an error that names the cause, no pending request, a cancellation sent to
// the server, and a connection that still works.
void TestMcpClient::stoppedCallIsCancelled() {
    QFETCH(bool, byStop);
    auto client = connectFake(m_log);
    CancellationToken stop;
    // Stop is pressed once the server has the call (it logs what it receives).
    QTimer pressStop;
    // The test function is held in runTask() until the call ends, so the stop has to come from a
    // timer. Cancelling before the request was logged would test a call that the server never saw.
    QObject::connect(&pressStop, &QTimer::timeout, [&] {
        if (receivedMethod(m_log, "tools/call")) {
            stop.cancel();
            pressStop.stop();
        }
    });
    // In the other row the timer never starts, so the token stays unset and only the limit can end
    // the call.
    if (byStop)
        pressStop.start(10);
    QElapsedTimer clock;
    clock.start();
    try {
        // The tool needs 8 s. With the stop button the limit is 30 s and can't be the cause;
        // otherwise it is 400 ms, which the message gives as 0.4 seconds.
        runTask(client->callTool(QStringLiteral("slow"), Json{{"ms", 8000}}, byStop ? 30s : 400ms, stop),
                20s);
        QFAIL("the call must be given up on");
    } catch (const McpException& e) {
        QCOMPARE(e.message(), byStop ? QStringLiteral("已停止") : QStringLiteral("超过 0.4 秒没回答"));
    }
    // Well below the tool's 8 s, so the call did not just wait for the answer.
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(client->pendingCount(), 0);
    // The server hears which request to drop.
    Json call;
    QVERIFY(receivedMethod(m_log, "tools/call", &call));
    Json cancelled;
    // The cancellation is a notification that nobody answers, so it may reach the log after the
    // call has already thrown.
    QTRY_VERIFY(receivedMethod(m_log, "notifications/cancelled", &cancelled));
    QCOMPARE(cancelled["params"]["requestId"], call["id"]);
    // The connection goes on.
    QCOMPARE(runTask(client->callTool(QStringLiteral("echo"), Json{{"message", "still"}}, 5s)).content,
             "echo: still");
    runTask(client->close());
}

// The process is tied to Tavi right after it started (the platform's tie: a job object on Windows), and
// ends with the connection.
void TestMcpClient::processEndsWithTheConnection() {
    // The hook records each process id it is handed, so the comparison below proves that it ran
    // once, with the id of the real process.
    QList<qint64> tied;
    auto transport = std::make_unique<McpStdioTransport>(fakeLaunch(m_log), [&tied](qint64 pid) {
        tied << pid;
        return std::optional<QString>();
    });
    // The client takes ownership in the next line, so the pointer is fetched first. It may be used
    // only while the client keeps the transport.
    McpStdioTransport* raw = transport.get();
    auto client = std::make_shared<McpClient>(std::move(transport));
    runTask(client->connect(QStringLiteral("1")), 20s);
    const qint64 pid = raw->processId();
    QVERIFY(pid > 0);
    QCOMPARE(tied, QList<qint64>{pid});
    QVERIFY(isProcessAlive(pid));
    runTask(client->close(), 10s);
    // The system may need a moment to drop the process, so its end is polled for.
    QTRY_VERIFY(!isProcessAlive(pid));
}

// Five entries, each with a different fate: one connects, one is switched off, one has no command,
// one names a program that doesn't exist, and one asks for a secret that the store does not have.
// A bad entry must not keep the good one from connecting.
void TestMcpClient::hubStatesAndTools() {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("mcp.json"));
    Json servers{{"fake", Json{{"command", toUtf8(python())},
                               {"args", Json::array({TAVI_FAKE_MCP_SERVER})},
                               {"env", Json{{"FAKE_MCP_LOG", toUtf8(m_log)}}}}},
                 {"off", Json{{"command", "nothing"}, {"disabled", true}}},
                 {"broken", Json{{"args", Json::array()}}},
                 {"missing", Json{{"command", "/no/such/program"}}},
                 {"secretive", Json{{"command", "x"}, {"env", Json{{"T", "${secret:NOPE}"}}}}}};
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(dumpJson(Json{{"mcpServers", servers}}));
    // Closing flushes the text to disk; reload() reads the file by its path and could otherwise
    // find it empty.
    f.close();
    // Nothing is put into this store, so `${secret:NOPE}` can't be resolved and the entry's error
    // has to name it.
    auto secrets = std::make_shared<SecureStore>(std::make_shared<InMemorySecureKeyBackend>());
    McpHub hub(config, secrets, QStringLiteral("1"));
    hub.reload();
    // reload() only sets the servers going; their states are final once settled() is through.
    runTask(hub.settled(30s), 40s);
    QCOMPARE(hub.servers().size(), 5);
    QCOMPARE(hub.server("fake")->state, McpHub::State::connected);
    QCOMPARE(hub.server("off")->state, McpHub::State::disabled);
    QCOMPARE(hub.server("broken")->state, McpHub::State::failed);
    QCOMPARE(hub.server("missing")->state, McpHub::State::failed);
    QVERIFY(hub.server("missing")->error.contains("/no/such/program"));
    QVERIFY(hub.server("secretive")->error.contains("NOPE"));
    QStringList names;
    for (const auto& tool : hub.tools())
        names << tool->name();
    // All nine belong to the fake, as the other four entries never connect. Names are the entry's
    // key, two underscores and the server's own name: "fake" and "ping_first" give
    // "fake__ping_first".
    QCOMPARE(names.size(), 9);
    QVERIFY(names.contains("fake__ping_first"));
    QCOMPARE(hub.tools().first()->defaultPolicy(), ToolPolicy::Ask);

    // A tool of the hub runs through the connection; after a reconnect the old tool objects say they are
    // gone, and the new ones work.
    std::shared_ptr<McpTool> echo;
    for (const auto& tool : hub.tools()) {
        // serverToolName() is the name without the prefix. The shared pointer keeps this object
        // alive after the hub has replaced its tools.
        if (tool->serverToolName() == "echo")
            echo = tool;
    }
    QVERIFY(echo);
    QCOMPARE(runTask(echo->call(Json{{"message", "hub"}}, nullptr)).content, "echo: hub");
    hub.reconnect(QStringLiteral("fake"));
    // reconnect() returns while the new process is still coming up, so the state has to be
    // "starting" right away, before anything is awaited.
    QCOMPARE(hub.server("fake")->state, McpHub::State::starting);
    runTask(hub.settled(30s), 40s);
    QCOMPARE(hub.server("fake")->state, McpHub::State::connected);
    QVERIFY_THROWS_EXCEPTION(McpException, runTask(echo->call(Json::object(), nullptr)));
    runTask(hub.shutdown(), 20s);
}

// Calling "change" makes the server offer a tenth tool. The test never calls reload() again, so
// the longer list can only come from the hub reacting to the server.
void TestMcpClient::hubRefreshesOnListChanged() {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("mcp.json"));
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        dumpJson(Json{{"mcpServers", Json{{"fake", Json{{"command", toUtf8(python())},
                                                        {"args", Json::array({TAVI_FAKE_MCP_SERVER})}}}}}}));
    f.close();
    // No secret store is given; the entry in this file refers to no secret.
    McpHub hub(config, nullptr, QStringLiteral("1"));
    hub.reload();
    runTask(hub.settled(30s), 40s);
    QCOMPARE(hub.tools().size(), 9);
    std::shared_ptr<McpTool> change;
    for (const auto& tool : hub.tools()) {
        if (tool->serverToolName() == "change")
            change = tool;
    }
    // The spy starts after the first connect has settled, so earlier signals are not counted.
    QSignalSpy changed(&hub, &McpHub::changed);
    runTask(change->call(Json::object(), nullptr));
    // The new list is fetched apart from the call's answer, so the size may still be 9 when the
    // call returns.
    QTRY_COMPARE(hub.tools().size(), 10);
    QCOMPARE(hub.tools().last()->name(), "fake__added");
    QVERIFY(changed.count() >= 1);
    runTask(hub.shutdown(), 20s);
}

// Text that breaks off after a comma must give a readable problem and no servers, and the file
// must keep its bytes, so that the user's half-finished edit is not lost.
void TestMcpClient::hubKeepsBrokenFile() {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("mcp.json"));
    const QByteArray broken = R"({"mcpServers": {"fake": {"command": "x",})";
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(broken);
    f.close();
    McpHub hub(config, nullptr, QStringLiteral("1"));
    hub.reload();
    QVERIFY(hub.configProblem().contains("mcp.json 不是合法的 JSON"));
    QVERIFY(hub.servers().isEmpty());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), broken);
}

// Hand edits of mcp.json while the app runs: the file appearing, an entry added, the file broken (the
// servers go on), an editor's save by rename.
void TestMcpClient::hubFollowsTheFile() {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("mcp.json"));
    // With byRename the text goes to "mcp.json.tmp" first and then takes the place of the real
    // file, so a watcher sees the old file vanish and a new one appear.
    auto write = [&](const QByteArray& text, bool byRename) {
        const QString target = byRename ? config + QStringLiteral(".tmp") : config;
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        if (byRename) {
            // QFile::rename() does not overwrite, so the old file has to go first.
            QFile::remove(config);
            QVERIFY(QFile::rename(target, config));
        }
    };
    // The same bytes are spliced into both versions of the file, so the "fake" entry is equal
    // before and after the second edit.
    const QByteArray fake =
        dumpJson(Json{{"command", toUtf8(python())}, {"args", Json::array({TAVI_FAKE_MCP_SERVER})}});
    McpHub hub(config, nullptr, QStringLiteral("1"));
    // Watching starts while there is no file yet, so the hub has to notice it being created.
    hub.setWatching(true);
    hub.reload();
    QVERIFY(hub.servers().isEmpty());
    write("{\"mcpServers\": {\"fake\": " + fake + "}}", false);
    // server() gives null until the file has been read, so the pointer is tested before its state.
    QTRY_VERIFY_WITH_TIMEOUT(hub.server("fake") && hub.server("fake")->state == McpHub::State::connected,
                             20000);
    write("{\"mcpServers\": {\"fake\": " + fake + ", \"off\": {\"command\": \"x\", \"disabled\": true}}}",
          true);
    // Taken before the test waits for the edit to be picked up, and used only to compare
    // addresses: a restart would have made another client.
    const McpClient* first = hub.server("fake")->client.get();
    QTRY_COMPARE_WITH_TIMEOUT(hub.servers().size(), 2, 10000);
    QCOMPARE(hub.server("fake")->client.get(), first); // unchanged: not restarted
    write("{\"mcpServers\": ", true);
    QTRY_VERIFY_WITH_TIMEOUT(!hub.configProblem().isEmpty(), 10000);
    // Both servers from the last readable file stay listed while the problem is shown.
    QCOMPARE(hub.servers().size(), 2);
    runTask(hub.shutdown(), 20s);
}

// The real server decides which tools it has, so the test asks for two by name where
// toolsArePaged() compares the full list.
void TestMcpClient::referenceEverythingStdio() {
    if (node().isEmpty() || !QFile::exists(referenceServer("server-everything")))
        QSKIP("Node.js or tests/mcp-servers is missing (scripts/setup.sh installs the reference servers)");
    McpStdioTransport::Launch launch{QStringLiteral("everything"),
                                     node(),
                                     {referenceServer("server-everything"), QStringLiteral("stdio")},
                                     {},
                                     {}};
    auto client = std::make_shared<McpClient>(std::make_unique<McpStdioTransport>(launch));
    runTask(client->connect(QStringLiteral("1")), 30s);
    QStringList names;
    for (const auto& t : runTask(client->listTools(), 30s))
        names << t.name;
    QVERIFY2(names.contains("echo") && names.contains("get-tiny-image"), qPrintable(names.join(',')));
    QCOMPARE(runTask(client->callTool(QStringLiteral("echo"), Json{{"message", "你好"}}, 20s)).content,
             "Echo: 你好");
    const ToolResult image = runTask(client->callTool(QStringLiteral("get-tiny-image"), Json::object(), 20s));
    QVERIFY(image.ok);
    // The optional is tested first, because reading an empty one is undefined.
    QVERIFY(image.data && !(*image.data)["image_base64"].get<std::string>().empty());
    QVERIFY(image.content.contains("已经显示给用户看了"));
    runTask(client->close(), 10s);
}

void TestMcpClient::referenceEverythingHttp() {
    if (node().isEmpty() || !QFile::exists(referenceServer("server-everything")))
        QSKIP("Node.js or tests/mcp-servers is missing (scripts/setup.sh installs the reference servers)");
    quint16 port = 0;
    {
        // Listening without a port number lets the system pick a free one. The block ends the
        // probe, which gives the port up before the server asks for it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QProcess server;
    // Starts from the system's environment, because a QProcess given its own environment inherits
    // nothing else.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PORT"), QString::number(port));
    server.setProcessEnvironment(env);
    // The "listening" line may come on either output, so both are read as one.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(node(), {referenceServer("server-everything"), QStringLiteral("streamableHttp")});
    QVERIFY(server.waitForStarted());
    QByteArray said;
    // Output can arrive in pieces, so it is gathered before the search. A server that exits also
    // ends the wait, and the state check after it tells the two cases apart.
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += server.readAll()).contains("listening") || server.state() != QProcess::Running, 20000);
    QCOMPARE(server.state(), QProcess::Running);

    auto transport = std::make_unique<McpHttpTransport>(
        QStringLiteral("everything"), QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port)),
        McpHttpTransport::Headers{});
    McpHttpTransport* raw = transport.get();
    auto client = std::make_shared<McpClient>(std::move(transport));
    runTask(client->connect(QStringLiteral("1")), 30s);
    QVERIFY(!raw->sessionId().isEmpty());
    QVERIFY(runTask(client->listTools(), 30s).size() > 5);
    QCOMPARE(runTask(client->callTool(QStringLiteral("echo"), Json{{"message", "over http"}}, 20s)).content,
             "Echo: over http");
    // A call that streams progress before its answer.
    const ToolResult longer = runTask(client->callTool(QStringLiteral("trigger-long-running-operation"),
                                                       Json{{"duration", 1}, {"steps", 2}}, 20s),
                                      30s);
    QVERIFY2(longer.ok && longer.content.contains("completed"), qPrintable(longer.content));
    runTask(client->close(), 10s);
    // This process belongs to the test and not to the transport, so closing the client leaves it
    // running. Waiting after the kill keeps the QProcess from being destroyed while its program
    // still runs.
    server.kill();
    server.waitForFinished();
}

void TestMcpClient::referenceFilesystem() {
    if (node().isEmpty() || !QFile::exists(referenceServer("server-filesystem")))
        QSKIP("Node.js or tests/mcp-servers is missing (scripts/setup.sh installs the reference servers)");
    QTemporaryDir root;
    // The name is not ASCII on purpose: it has to come back from the server intact in the listing.
    QFile file(root.filePath(QStringLiteral("笔记.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("hello from tavi");
    file.close();
    McpStdioTransport::Launch launch{
        QStringLiteral("files"), node(), {referenceServer("server-filesystem"), root.path()}, {}, {}};
    auto client = std::make_shared<McpClient>(std::make_unique<McpStdioTransport>(launch));
    runTask(client->connect(QStringLiteral("1")), 30s);
    QStringList names;
    for (const auto& t : runTask(client->listTools(), 30s))
        names << t.name;
    QVERIFY2(names.contains("list_directory"), qPrintable(names.join(',')));
    const ToolResult listing =
        runTask(client->callTool(QStringLiteral("list_directory"), Json{{"path", toUtf8(root.path())}}, 20s));
    QVERIFY2(listing.ok && listing.content.contains("笔记.txt"), qPrintable(listing.content));
    // Outside the allowed folder the server refuses, and that is a failed call, not a broken connection.
    const ToolResult outside =
        runTask(client->callTool(QStringLiteral("list_directory"), Json{{"path", "/etc"}}, 20s));
    QVERIFY(!outside.ok);
    QVERIFY(client->isOpen());
    runTask(client->close(), 10s);
}

// Runs on a QCoreApplication, which gives the event loop that processes, sockets and timers need,
// without a display.
QTEST_GUILESS_MAIN(TestMcpClient)
#include "tst_mcp_client.moc"
