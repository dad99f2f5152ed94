// The protocol's pure parts: messages, tool results, exposed names, mcp.json and the event stream reader.

#include "core/mcp/mcp_config.h"
#include "core/mcp/mcp_event_stream.h"
#include "core/mcp/mcp_protocol.h"

#include <QTest>

using namespace tavi;

// Qt Test runs a slot once for each row of the slot that has the same name plus _data, and QFETCH
// finds a column by its name. The column names and types in such a pair must therefore change
// together. A new case is usually just a new row. The slots without a table carry their inputs
// inline.
class TestMcpProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messages_data();
    void messages();
    void toolResults_data();
    void toolResults();
    void exposedNames_data();
    void exposedNames();
    void config_data();
    void config();
    void brokenConfig_data();
    void brokenConfig();
    void secrets();
    void addingServers_data();
    void addingServers();
    void eventStream_data();
    void eventStream();
    void eventStreamKeepsIdAndRetry();
};

// The kind is stored as an int so that -1 can stand beside the enum values. What detail means
// depends on the kind: the method name for a request or notification, the error text for an error,
// and nothing to check when it is empty.
void TestMcpProtocol::messages_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind"); // -1: refused
    QTest::addColumn<QString>("detail");
    QTest::newRow("request") << QByteArray(R"({"jsonrpc":"2.0","id":"a","method":"ping"})")
                             << int(mcp::Message::Kind::request) << "ping";
    QTest::newRow("notification") << QByteArray(
                                         R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})")
                                  << int(mcp::Message::Kind::notification)
                                  << "notifications/tools/list_changed";
    // The id is a number here and a string in the request row, and both forms have to be accepted.
    // With an empty detail, messages() checks the kind alone.
    QTest::newRow("result") << QByteArray(R"({"jsonrpc":"2.0","id":3,"result":{}})")
                            << int(mcp::Message::Kind::result) << "";
    QTest::newRow("error") << QByteArray(R"({"jsonrpc":"2.0","id":3,"error":{"code":-1,"message":"no"}})")
                           << int(mcp::Message::Kind::error) << "no";
    // The error has a code but no message, so the parser has to supply its own wording. That text
    // is compared exactly, so rewording it in the parser means changing this row.
    QTest::newRow("error without message") << QByteArray(R"({"jsonrpc":"2.0","id":3,"error":{"code":-1}})")
                                           << int(mcp::Message::Kind::error) << "未说明的错误";
    QTest::newRow("not json") << QByteArray("{oops") << -1 << "";
    QTest::newRow("not an object") << QByteArray("42") << -1 << "";
    // An answer is matched to its request by id, so a result without one is of no use and is
    // refused.
    QTest::newRow("answer without id") << QByteArray(R"({"jsonrpc":"2.0","result":{}})") << -1 << "";
    QTest::newRow("neither result nor error") << QByteArray(R"({"jsonrpc":"2.0","id":1})") << -1 << "";
}

void TestMcpProtocol::messages() {
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    // Refused rows must leave here: the macro already expects the exception, and a second parse
    // outside it would throw again and end the test.
    if (kind < 0) {
        QVERIFY_THROWS_EXCEPTION(McpException, mcp::parseMessages(text));
        return;
    }
    // The parser returns a list even for a single object. Checking the size first also protects
    // first(), which must not be called on an empty list; a failed QCOMPARE returns from the slot.
    const QList<mcp::Message> parsed = mcp::parseMessages(text);
    QCOMPARE(parsed.size(), 1);
    QCOMPARE(int(parsed.first().kind), kind);
    if (parsed.first().kind == mcp::Message::Kind::error)
        QCOMPARE(parsed.first().errorMessage, detail);
    else if (!detail.isEmpty())
        QCOMPARE(parsed.first().method, detail);
}

// The image column holds the base64 text expected in the result's data, and an empty one means
// that the result must carry no data at all.
void TestMcpProtocol::toolResults_data() {
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("image");
    QTest::newRow("texts in order")
        << QByteArray(R"({"content":[{"type":"text","text":"一"},{"type":"text","text":"二"}]})") << true
        << "一\n二"
        << "";
    // The image comes first in the input, yet the expected text starts with 看 and the note about
    // pictures follows it. The model gets only this note with the count, while the bytes travel
    // separately in the data.
    QTest::newRow("image shown, model told")
        << QByteArray(
               R"({"content":[{"type":"image","data":"AAAA","mimeType":"image/png"},{"type":"text","text":"看"}]})")
        << true << "看\n［工具返回了 1 张图片，已经显示给用户看了；你看不到图片内容］"
        << "AAAA";
    QTest::newRow("resource link")
        << QByteArray(R"({"content":[{"type":"resource_link","uri":"file:///a.txt","name":"a.txt"}]})")
        << true << "［资源］a.txt：file:///a.txt"
        << "";
    QTest::newRow("embedded text resource")
        << QByteArray(R"({"content":[{"type":"resource","resource":{"uri":"mem://x","text":"body"}}]})")
        << true << "［资源］mem://x\nbody"
        << "";
    // The blob is left out of the text: only the URI and a remark remain. It is not treated as a
    // picture either, so the result has no data.
    QTest::newRow("embedded binary resource")
        << QByteArray(R"({"content":[{"type":"resource","resource":{"uri":"mem://b","blob":"AA=="}}]})")
        << true << "［资源］mem://b（二进制内容，没有转成文字）"
        << "";
    QTest::newRow("isError is a failure")
        << QByteArray(R"({"content":[{"type":"text","text":"disk full"}],"isError":true})") << false
        << "disk full"
        << "";
    // A failure with an empty content list still needs some text, so a fixed sentence takes its
    // place. In the row above, the server's own words are kept instead.
    QTest::newRow("isError with nothing said")
        << QByteArray(R"({"content":[],"isError":true})") << false << "服务器说调用失败了"
        << "";
    // When content is empty, the structured value is written as compact JSON and becomes the text,
    // so the answer is not lost.
    QTest::newRow("structured content only")
        << QByteArray(R"({"content":[],"structuredContent":{"sum":3}})") << true << R"({"sum":3})"
        << "";
}

void TestMcpProtocol::toolResults() {
    QFETCH(QByteArray, result);
    QFETCH(bool, ok);
    QFETCH(QString, content);
    QFETCH(QString, image);
    // The parsed value is dereferenced at once, so each row has to hold valid JSON.
    const ToolResult r = mcp::toolResultFrom(*parseJson(result));
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.content, content);
    // This must stay ahead of the image check, which dereferences the data: a mismatch ends the
    // slot here before an empty optional is read.
    QCOMPARE(r.data.has_value(), !image.isEmpty());
    if (!image.isEmpty())
        QCOMPARE(QString::fromStdString((*r.data)["image_base64"].get<std::string>()), image);
}

void TestMcpProtocol::exposedNames_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "files"
                           << "read_file"
                           << "files__read_file";
    // Each character outside the permitted set becomes one underscore. In the tool name the slash
    // gives one, then the space and 中 give two more, so it ends in "item__". Replacement goes by
    // character, not by UTF-8 byte, or 中 alone would yield three.
    QTest::newRow("odd characters") << "my server.v2"
                                    << "get/item 中"
                                    << "my_server_v2__get_item__";
    QTest::newRow("dash kept") << "git-hub"
                               << "list-prs"
                               << "git-hub__list-prs";
    // The limit applies to the joined name: 40 letters of server, 2 underscores and 22 letters of
    // tool make 64. The server part stays whole and the tool name loses its last 18 letters.
    QTest::newRow("cut at 64") << QString(40, QLatin1Char('s')) << QString(40, QLatin1Char('t'))
                               << QString(40, QLatin1Char('s')) + "__" + QString(22, QLatin1Char('t'));
}

void TestMcpProtocol::exposedNames() {
    QFETCH(QString, server);
    QFETCH(QString, tool);
    QFETCH(QString, expected);
    QCOMPARE(mcp::exposedToolName(server, tool), expected);
}

// One bad entry does not make the whole file unreadable. It is still listed under its name with
// the reason in problem, which is empty for a usable server. Errors in the file's outer structure
// throw instead, as brokenConfig() checks.
void TestMcpProtocol::config_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("transport");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<QString>("problem");
    QTest::newRow("stdio as READMEs write it")
        << QByteArray(
               R"({"mcpServers":{"fs":{"command":"npx","args":["-y","@x/fs","/tmp"],"env":{"A":"1"}}}})")
        << "fs" << int(McpServerConfig::Transport::stdio) << false << "";
    QTest::newRow("http with headers")
        << QByteArray(
               R"({"mcpServers":{"web":{"type":"http","url":"https://x.example/mcp","headers":{"Authorization":"Bearer ${secret:TOKEN}"}}}})")
        << "web" << int(McpServerConfig::Transport::http) << false << "";
    QTest::newRow("disabled kept") << QByteArray(R"({"mcpServers":{"off":{"command":"x","disabled":true}}})")
                                   << "off" << int(McpServerConfig::Transport::stdio) << true << "";
    QTest::newRow("neither command nor url")
        << QByteArray(R"({"mcpServers":{"bad":{"args":[]}}})") << "bad"
        << int(McpServerConfig::Transport::stdio) << false << "要有“command”（本机程序）或“url”（HTTP 地址）";
    // The entry has a url, but its type is refused, so the transport stays at stdio as in the row
    // before. The value means little once problem is set.
    QTest::newRow("old sse transport")
        << QByteArray(R"({"mcpServers":{"old":{"type":"sse","url":"http://h/sse"}}})") << "old"
        << int(McpServerConfig::Transport::stdio) << false
        << "不支持旧的 HTTP+SSE 传输，请用服务器的 Streamable HTTP 地址";
    // No type is given, so the url alone selects http. The scheme is judged separately, which is
    // why the transport is already http although the entry has a problem.
    QTest::newRow("url of another scheme")
        << QByteArray(R"({"mcpServers":{"f":{"url":"file:///etc/passwd"}}})") << "f"
        << int(McpServerConfig::Transport::http) << false << "“url”要是 http 或 https 地址";
    QTest::newRow("env not an object")
        << QByteArray(R"({"mcpServers":{"e":{"command":"x","env":["A=1"]}}})") << "e"
        << int(McpServerConfig::Transport::stdio) << false << "“env”要是一个对象";
}

void TestMcpProtocol::config() {
    QFETCH(QByteArray, text);
    QFETCH(QString, name);
    QFETCH(int, transport);
    QFETCH(bool, disabled);
    QFETCH(QString, problem);
    const QList<McpServerConfig> servers = parseMcpConfig(text);
    QCOMPARE(servers.size(), 1);
    const McpServerConfig& s = servers.first();
    QCOMPARE(s.name, name);
    QCOMPARE(int(s.transport), transport);
    QCOMPARE(s.disabled, disabled);
    QCOMPARE(s.problem, problem);
    // These extra checks are tied to the server's name in the table. Renaming "fs" or "web" there
    // would skip them without any failure.
    if (name == QLatin1String("fs")) {
        QCOMPARE(s.command, "npx");
        QCOMPARE(s.args, QStringList({"-y", "@x/fs", "/tmp"}));
        QCOMPARE(s.env.size(), 1);
    }
    if (name == QLatin1String("web"))
        QCOMPARE(s.secretNames(), QStringList{"TOKEN"});
}

void TestMcpProtocol::brokenConfig_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("not json") << QByteArray(R"({"mcpServers": {"a": )");
    QTest::newRow("not an object") << QByteArray("[1,2]");
    QTest::newRow("servers not an object") << QByteArray(R"({"mcpServers": []})");
}

void TestMcpProtocol::brokenConfig() {
    QFETCH(QByteArray, text);
    QVERIFY_THROWS_EXCEPTION(McpConfigException, parseMcpConfig(text));
}

void TestMcpProtocol::secrets() {
    // The lookup knows a single name and returns nullopt for others. Its value contains a dollar
    // sign to show that a secret is inserted literally, although placeholders begin with that
    // character too.
    const auto lookup = [](const QString& name) -> std::optional<QString> {
        if (name == QLatin1String("TOKEN"))
            return QStringLiteral("s3cr$t");
        return std::nullopt;
    };
    QCOMPARE(withSecrets(QStringLiteral("Bearer ${secret:TOKEN}"), lookup), "Bearer s3cr$t");
    QCOMPARE(withSecrets(QStringLiteral("${secret:TOKEN}-${secret:TOKEN}"), lookup), "s3cr$t-s3cr$t");
    // A placeholder with an empty name does not count as one: the text stays as it is and no
    // missing secret is reported.
    QCOMPARE(withSecrets(QStringLiteral("no secret here ${secret:}"), lookup), "no secret here ${secret:}");
    // The exception is caught by hand because its text matters: it has to name the missing secret
    // and give the command line for it.
    try {
        withSecrets(QStringLiteral("${secret:GITHUB_TOKEN}"), lookup);
        QFAIL("a missing secret must fail");
    } catch (const McpConfigException& e) {
        QVERIFY(e.message().contains("GITHUB_TOKEN"));
        QVERIFY(e.message().contains("tavi-cli mcp secret GITHUB_TOKEN"));
    }
}

void TestMcpProtocol::addingServers_data() {
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QByteArray>("pasted");
    QTest::addColumn<QStringList>("names"); // every server afterwards, in order; empty: refused
    QTest::addColumn<QString>("problem");
    // The extra "note" key belongs to no server. It shows that adding entries leaves the other
    // keys of the file in place.
    const QByteArray one = R"({"mcpServers": {"a": {"command": "x"}}, "note": "kept"})";
    QTest::newRow("whole block into no file")
        << QByteArray() << QByteArray(R"({"mcpServers": {"fs": {"command": "npx"}}})") << QStringList{"fs"}
        << "";
    QTest::newRow("named entries appended")
        << one << QByteArray(R"({"b": {"url": "https://h/mcp"}, "c": {"command": "y"}})")
        << QStringList{"a", "b", "c"} << "";
    // The pasted text is not a JSON document by itself: it has no outer braces and ends in a comma
    // and a newline. It must still be read as one entry named gh.
    QTest::newRow("one pair as READMEs show it, trailing comma")
        << one << QByteArray("\"gh\": {\"url\": \"https://h/mcp\"},\n") << QStringList{"a", "gh"} << "";
    QTest::newRow("a name taken") << one << QByteArray(R"("a": {"command": "z"})") << QStringList{}
                                  << "已经有叫 a 的服务器了";
    QTest::newRow("not a server") << one << QByteArray(R"({"name": "files"})") << QStringList{}
                                  << "没认出服务器配置";
    // The pasted entry is fine, but the existing text is cut off. Adding to it has to fail, since
    // writing a fresh file would discard whatever the user had there.
    QTest::newRow("broken file never replaced")
        << QByteArray(R"({"mcpServers": )") << QByteArray(R"("b": {"command": "y"})") << QStringList{}
        << "mcp.json 现在读不了";
}

void TestMcpProtocol::addingServers() {
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, pasted);
    QFETCH(QStringList, names);
    QFETCH(QString, problem);
    if (names.isEmpty()) {
        try {
            addMcpServers(existing, pasted);
            QFAIL("must be refused");
        } catch (const McpConfigException& e) {
            QVERIFY2(e.message().contains(problem), qPrintable(e.message()));
        }
        return;
    }
    // The output is read back with the normal parser, so the test covers both that it is valid and
    // that the old servers come before the new ones.
    const QByteArray written = addMcpServers(existing, pasted);
    QStringList listed;
    for (const McpServerConfig& s : parseMcpConfig(written))
        listed << s.name;
    QCOMPARE(listed, names);
    // A row that is accepted with a non-empty existing file must have this note in it, with the
    // same space after the colon, because the bytes are searched as they stand.
    if (!existing.isEmpty())
        QVERIFY(written.contains(R"("note": "kept")")); // the rest of the file stays
}

void TestMcpProtocol::eventStream_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("data");
    QTest::newRow("one event") << QList<QByteArray>{"data: {\"a\":1}\n\n"} << QStringList{R"({"a":1})"};
    // Joined, the pieces read "data: x", a blank line, "data: y" and a blank line, all with CRLF.
    // Both line ends after x are split between CR and LF. If the late LF counted as a line of its
    // own, blank lines would appear where there are none.
    QTest::newRow("cut anywhere, CRLF")
        << QList<QByteArray>{"da", "ta: x\r", "\n\r", "\ndata: y\r\n\r\n"} << QStringList{"x", "y"};
    QTest::newRow("lines joined") << QList<QByteArray>{"data: a\ndata: b\n\n"} << QStringList{"a\nb"};
    // Neither the comment nor the block with only an id has a data line, so z is the sole event
    // delivered.
    QTest::newRow("comments and empty events skipped")
        << QList<QByteArray>{": keep-alive\n\nid: 7\n\ndata: z\n\n"} << QStringList{"z"};
    QTest::newRow("no space after colon") << QList<QByteArray>{"data:tight\n\n"} << QStringList{"tight"};
    // One newline ends the line, not the event. Without the blank line nothing may be handed out
    // yet.
    QTest::newRow("unfinished event waits") << QList<QByteArray>{"data: later\n"} << QStringList{};
}

void TestMcpProtocol::eventStream() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, data);
    // One reader takes all the pieces of a row, since it has to remember an unfinished line or
    // event between calls.
    mcp::EventStreamReader reader;
    QStringList seen;
    for (const QByteArray& piece : pieces) {
        for (const mcp::StreamEvent& e : reader.feed(piece))
            seen << QString::fromUtf8(e.data);
    }
    QCOMPARE(seen, data);
}

void TestMcpProtocol::eventStreamKeepsIdAndRetry() {
    mcp::EventStreamReader reader;
    // There are three blocks but two events: the last has only a retry line and no data.
    QList<mcp::StreamEvent> events =
        reader.feed("id: e1\nretry: 250\ndata: one\n\ndata: two\n\nretry: soon\n\n");
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).id, "e1");
    // An event without its own id carries the last one: that is where a resumed stream starts.
    QCOMPARE(events.at(1).id, "e1");
    QCOMPARE(reader.lastEventId(), "e1");
    QCOMPARE(reader.retry(), 250); // "soon" is no number and changes nothing
}

QTEST_GUILESS_MAIN(TestMcpProtocol)
#include "tst_mcp_protocol.moc"
