// tavi-cli and MCP: trying a server from the command line, listing those of mcp.json, a policy set from the
// terminal, a secret from standard input filled into a server's environment, and a chat whose tool needs the
// user's yes while standard input is no terminal.

#include "cli_run.h"
#include "core/util/json.h"
#include "support/test_http_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace tavi;
using namespace tavi::test;

namespace {

const QString kFake = QStringLiteral(TAVI_FAKE_MCP_SERVER);

// Debian's own interpreter where there is one: the chat runs below have no search path, and a python3 found
// on it may be a wrapper script that needs one.
QString python() {
    // Returns an absolute path either way, so the server entry still starts when PATH leads
    // nowhere. An empty result means no interpreter was found, which init() turns into a skip.
    if (QFile::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Builds one server-sent event of a streamed completion. The default finish becomes JSON null,
// meaning the stream goes on; the blank line after the data ends the event.
QByteArray chunk(const Json& delta, const Json& finish = nullptr) {
    Json body = {{"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    return "data: " + dumpJson(body) + "\n\n";
}

// The arguments go in as a string holding JSON, not as a nested object, as the chat completions
// format wants. The whole call arrives in one delta, followed by an empty delta whose finish
// reason is "tool_calls".
Response callOf(const char* name, const Json& arguments) {
    return Response::sse(
        {chunk(Json{
             {"tool_calls",
              Json::array({Json{
                  {"index", 0},
                  {"id", "call_1"},
                  {"type", "function"},
                  {"function", {{"name", name}, {"arguments", dumpJsonText(arguments).toStdString()}}}}})}}),
         chunk(Json::object(), "tool_calls"), "data: [DONE]\n\n"});
}

Response text(const char* t) {
    return Response::sse({chunk(Json{{"content", t}}), chunk(Json::object(), "stop"), "data: [DONE]\n\n"});
}

// Keeps only the tools/call requests of the log, which has one JSON message per line, so other
// methods do not disturb the counts. A log that cannot be opened gives an empty list: a server
// that never started counts as zero calls.
QList<Json> calledTools(const QString& log) {
    QList<Json> out;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // The piece after the last newline is empty and has no JSON in it, hence the check before
        // use.
        const std::optional<Json> m = parseJson(line);
        if (m && m->value("method", std::string()) == "tools/call")
            out.append(*m);
    }
    return out;
}

} // namespace

class TestCliMcp : public QObject {
    Q_OBJECT

    void writeConfig(const Json& servers) {
        // The directory may not exist yet, since the home is new for each row.
        QDir().mkpath(m_home->userData());
        QFile f(m_home->userData() + QStringLiteral("/mcp.json"));
        // A failed QVERIFY leaves only this helper; the calling test is marked as failed but runs
        // on.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(dumpJson(Json{{"mcpServers", servers}}));
    }
    // The log's path travels in the server's environment, so the test and the fake agree on one
    // file.
    Json fakeServer(const QString& log) const {
        return Json{{"command", toUtf8(python())},
                    {"args", Json::array({toUtf8(kFake)})},
                    {"env", Json{{"FAKE_MCP_LOG", toUtf8(log)}}}};
    }

private Q_SLOTS:
    // Runs before every data row, not just once per function, so no policy, key or log carries
    // over from one row to the next.
    void init() {
        if (python().isEmpty())
            QSKIP("python3 is not installed; the fake MCP server needs it");
        m_home = std::make_unique<CliHome>();
        m_log = m_home->home() + QStringLiteral("/fake.log");
    }
    void cleanup() { m_home.reset(); }

    void tryingAServer_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        // An empty out or err matches whatever was printed, because every string contains the
        // empty one. Such rows check that stream not at all.
        QTest::addColumn<QString>("err");
        const QStringList fake{"--command", python(), kFake};
        QTest::newRow("tools") << (QStringList{"mcp", "tools"} + fake) << 0 << "echo  fake echo"
                               << "";
        QTest::newRow("call") << (QStringList{"mcp", "call"} + fake +
                                  QStringList{"echo", R"({"message":"嗨"})"})
                              << 0 << "echo: 嗨"
                              << "";
        // Exit code 1 stands for a well-formed command whose server or tool failed; the rows
        // expecting 2 have arguments that are refused as such.
        QTest::newRow("the tool says it failed")
            << (QStringList{"mcp", "call"} + fake + QStringList{"fail", "{}"}) << 1 << ""
            << "工具报告失败：it broke";
        QTest::newRow("the server dies")
            << (QStringList{"mcp", "call"} + fake + QStringList{"die", "{}"}) << 1 << ""
            << "调用失败：服务器进程退出了（退出码 3）";
        QTest::newRow("arguments not an object")
            << (QStringList{"mcp", "call"} + fake + QStringList{"echo", "[1]"}) << 2 << ""
            << "参数要是一个 JSON 对象";
        QTest::newRow("no such program")
            << QStringList{"mcp", "tools", "--command", "/no/such/server"} << 1 << ""
            << "启动不了 /no/such/server";
        QTest::newRow("a url of another scheme")
            << QStringList{"mcp", "tools", "--url", "ftp://x/mcp"} << 2 << ""
            << "--url 要是 http 或 https 地址。";
        QTest::newRow("no mcp.json") << QStringList{"mcp", "tools", "files"} << 1 << ""
                                     << "没有 mcp.json";
        QTest::newRow("bad policy") << QStringList{"tools", "policy", "get_time", "sometimes"} << 2 << ""
                                    << "用法：tavi-cli tools policy TOOL always|ask|never";
    }
    void tryingAServer() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const CliResult r = m_home->run(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.outText().contains(out), qPrintable(r.outText()));
        QVERIFY2(r.errText().contains(err), qPrintable(r.errText()));
    }

    void listsTheServersOfMcpJson() {
        // One entry for each state: a server that runs, one switched off whose command "x" need
        // not exist, and one without a command. The broken entry must not make the listing itself
        // fail, so the exit code stays 0.
        writeConfig(Json{{"fake", fakeServer(m_log)},
                         {"off", Json{{"command", "x"}, {"disabled", true}}},
                         {"broken", Json{{"args", Json::array()}}}});
        const CliResult r = m_home->run({"mcp", "list", "--json"});
        QCOMPARE(r.exitCode, 0);
        QStringList states;
        for (const QByteArray& line : r.lines()) {
            const Json row = parseJson(line).value_or(Json());
            states << fromUtf8(row.value("name", std::string())) + "=" +
                          fromUtf8(row.value("state", std::string()));
            // Nine is the number of tools the fake offers; a tool added to it changes this figure
            // and the text expected in secretFromStdinReachesTheServer().
            if (row.value("name", std::string()) == "fake")
                QCOMPARE(row["tools"].size(), std::size_t(9));
        }
        // Order counts here: the rows are expected as the entries were written above.
        QCOMPARE(states, (QStringList{"fake=connected", "off=disabled", "broken=failed"}));
        // A server of the file by its name.
        const CliResult call = m_home->run({"mcp", "call", "fake", "echo", R"({"message":"按名字"})"});
        QCOMPARE(call.outText(), "echo: 按名字\n");
    }

    void brokenFileIsReportedAndKept() {
        QDir().mkpath(m_home->userData());
        // Cut off in the middle of an object, so no parser can accept it.
        const QByteArray broken = R"({"mcpServers": {"fake": )";
        QFile f(m_home->userData() + QStringLiteral("/mcp.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(broken);
        // Closing flushes the bytes before the CLI reads them, and lets the same QFile be opened
        // again below for reading.
        f.close();
        const CliResult r = m_home->run({"mcp", "list"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.errText().contains("mcp.json 不是合法的 JSON"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Byte for byte the same: the command may neither repair nor replace a file it could not
        // read.
        QCOMPARE(f.readAll(), broken);
    }

    // The secret's value is where the fake writes its log: the log appears only if the value was filled in.
    void secretFromStdinReachesTheServer() {
        // The process id keeps names apart when several test processes run at once.
        const QString name = QStringLiteral("FAKE_LOG_%1").arg(QCoreApplication::applicationPid());
        // The trailing newline must not become part of the secret, or the log would turn up under
        // another path than m_log.
        QCOMPARE(m_home->run({"mcp", "secret", name}, m_log.toUtf8() + "\n").exitCode, 0);
        Json server = fakeServer(m_log);
        // Overwrites the plain path set by fakeServer(), so mcp.json holds only the placeholder.
        server["env"]["FAKE_MCP_LOG"] = toUtf8(QStringLiteral("${secret:") + name + QStringLiteral("}"));
        writeConfig(Json{{"fake", server}});
        const CliResult r = m_home->run({"mcp", "list"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.outText().contains("fake  已连接（9 个工具）"));
        QVERIFY(QFile::exists(m_log));
        // The filled-in value must not show up in either output stream.
        QVERIFY(!r.outText().contains(m_log) && !r.errText().contains(m_log));
        // Nothing on the command line: the value comes from standard input only.
        QCOMPARE(m_home->run({"mcp", "secret", name, "value"}).exitCode, 2);
        QCOMPARE(m_home->run({"mcp", "secret", "bad name"}).exitCode, 2);
    }

    void chatWithoutATerminal_data() {
        QTest::addColumn<QString>("policy"); // empty: the default (ask)
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("calls");
        QTest::newRow("asked: refused, saying so") << ""
                                                   << "工具执行失败：用户拒绝了这次调用。" << 0;
        QTest::newRow("set to always: runs") << "always"
                                             << "echo: 问" << 1;
        QTest::newRow("set to never: not offered") << "never"
                                                   << "工具执行失败：没有叫 `fake__echo` 的工具。" << 0;
    }
    void chatWithoutATerminal() {
        QFETCH(QString, policy);
        QFETCH(QString, answer);
        QFETCH(int, calls);
        TestHttpServer model;
        // With no usable search path, the server can start only through the absolute path in its
        // entry.
        m_home->setEnv(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
        QCOMPARE(m_home->run({"set", "provider", "custom"}).exitCode, 0);
        QCOMPARE(m_home->run({"set", "base-url", model.url(QStringLiteral("/v1")).toString()}).exitCode, 0);
        QCOMPARE(m_home->run({"key", "set"}, "sk-mcp\n").exitCode, 0);
        writeConfig(Json{{"fake", fakeServer(m_log)}});
        // The default case writes no policy at all, rather than an explicit "ask". The tool's name
        // is the server's and its own, joined by two underscores.
        if (!policy.isEmpty())
            QCOMPARE(m_home->run({"tools", "policy", "fake__echo", policy}).exitCode, 0);
        // The model's replies are fixed, so it calls the tool even when it was not offered. That
        // is how the "never" row reaches the CLI's own rejection of the call.
        model.enqueue(QStringLiteral("/v1/chat/completions"), callOf("fake__echo", Json{{"message", "问"}}));
        model.enqueue(QStringLiteral("/v1/chat/completions"), text("好。"));
        // The model lives in this process and has to answer while the CLI is running.
        const CliResult r = m_home->runServing({"chat", "问"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.outText(), "好。\n");
        // The notice must appear in the default case and be absent in the two others, where a
        // stored policy decides without asking.
        QCOMPARE(r.errText().contains("标准输入不是终端，没法问你，已拒绝"), policy.isEmpty());
        // The first request offers the tool (unless it is set to never), the second carries its answer.
        const Json first = parseJson(model.requests().at(0).body).value_or(Json());
        bool offered = false;
        for (const Json& t : first.value("tools", Json::array()))
            offered = offered || t["function"].value("name", std::string()) == "fake__echo";
        QCOMPARE(offered, policy != QLatin1String("never"));
        const Json second = parseJson(model.requests().at(1).body).value_or(Json());
        // The last message of the second request is the tool's result, or the refusal given in its
        // place.
        QVERIFY2(fromUtf8(second["messages"].back().value("content", std::string())).startsWith(answer),
                 second["messages"].back().dump().c_str());
        QCOMPARE(calledTools(m_log).size(), calls);
    }

    // On a terminal (util-linux `script` gives the run one) the call is asked; the typed answer decides.
    void chatAsksOnATerminal_data() {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("stored");
        QTest::newRow("y runs it once") << QByteArray("y\n") << 1 << "";
        QTest::newRow("a runs it and stores always") << QByteArray("a\n") << 1 << "always";
        QTest::newRow("Enter alone refuses") << QByteArray("\n") << 0 << "";
        QTest::newRow("asked again after an odd answer") << QByteArray("maybe\nn\n") << 0 << "";
    }
    void chatAsksOnATerminal() {
        QFETCH(QByteArray, typed);
        QFETCH(int, calls);
        QFETCH(QString, stored);
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            QSKIP("util-linux script is not installed; it gives the run a terminal");
        TestHttpServer model;
        QCOMPARE(m_home->run({"set", "provider", "custom"}).exitCode, 0);
        QCOMPARE(m_home->run({"set", "base-url", model.url(QStringLiteral("/v1")).toString()}).exitCode, 0);
        QCOMPARE(m_home->run({"key", "set"}, "sk-mcp\n").exitCode, 0);
        writeConfig(Json{{"fake", fakeServer(m_log)}});
        model.enqueue(QStringLiteral("/v1/chat/completions"),
                      callOf("fake__echo", Json{{"message", "终端"}}));
        model.enqueue(QStringLiteral("/v1/chat/completions"), text("好。"));

        QProcess process;
        // Started directly rather than through CliHome, so HOME has to be set by hand to the
        // directory where the runs above stored settings and key.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home->home());
        env.insert(QStringLiteral("TMPDIR"), m_home->home());
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        process.setProcessEnvironment(env);
        // With -e, script returns the exit code of the command, which the check below relies on;
        // -q drops its own messages and /dev/null takes the recording.
        process.start(script, {"-qec", m_home->exe() + QStringLiteral(" chat 问"), "/dev/null"});
        QVERIFY(process.waitForStarted());
        // Written before the question appears; the input waits until the CLI reads it.
        process.write(typed);
        process.closeWriteChannel();
        QSignalSpy finished(&process, &QProcess::finished);
        // Spins the event loop, which waitForFinished() would not, so the model can go on serving
        // requests meanwhile.
        QVERIFY(finished.wait(60000));
        // The terminal merges the command's output and error text, so the prompts are found here
        // too.
        const QString out = QString::fromUtf8(process.readAll());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.contains("fake 的工具 echo 想运行"), qPrintable(out));
        QVERIFY2(out.contains("允许一次 [y] / 总是允许 [a] / 拒绝 [n]"), qPrintable(out));
        // Pressing Enter alone is a refusal and not an odd answer, so it must not bring the
        // question up again.
        QCOMPARE(out.contains("请输入 y、a 或 n"), typed.startsWith("maybe"));
        QCOMPARE(calledTools(m_log).size(), calls);
        const Json second = parseJson(model.requests().at(1).body).value_or(Json());
        QCOMPARE(fromUtf8(second["messages"].back().value("content", std::string())),
                 calls ? QStringLiteral("echo: 终端") : QStringLiteral("工具执行失败：用户拒绝了这次调用。"));
        QFile prefs(m_home->userData() + QStringLiteral("/shared_preferences.json"));
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const Json values = parseJson(prefs.readAll()).value_or(Json::object());
        // A missing key reads as empty, so rows with an empty "stored" check that a single yes or
        // a refusal leaves no policy behind.
        QCOMPARE(fromUtf8(values.value("tavi.settings.tool_policy.fake__echo", std::string())), stored);
    }

private:
    std::unique_ptr<CliHome> m_home;
    // Lies inside the temporary home; the fake creates the file, never the test.
    QString m_log;
};

// Supplies a QCoreApplication without any GUI, enough for processes, sockets and the event loop.
QTEST_GUILESS_MAIN(TestCliMcp)
#include "tst_cli_mcp.moc"
