// Streamable HTTP against an in-process server scripted message by message: the session id and version
// headers, answers as JSON and as event streams, a dropped stream resumed, a session the server forgot, and
// a redirect that would hand the headers to another site.

#include "core/mcp/mcp_client.h"
#include "services/mcp/mcp_http_transport.h"
#include "support/run_task.h"
#include "support/test_http_server.h"

#include <QTest>

using namespace tavi;
using namespace tavi::test;
using namespace std::chrono_literals;

namespace {

// A body that is not JSON becomes an empty object, so later lookups with a default still work.
Json rpcOf(const RecordedRequest& r) {
    return parseJson(r.body).value_or(Json::object());
}

// Repeats the request's id, by which the client finds the call that the answer belongs to.
QByteArray answer(const Json& id, Json result) {
    return dumpJson(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// The version given here is the one headersGoWithEveryRequest() expects back as a header on later
// requests.
QByteArray initializeAnswer(const Json& id) {
    return answer(id, Json{{"protocolVersion", "2025-06-18"},
                           {"capabilities", Json::object()},
                           {"serverInfo", Json{{"name", "scripted"}, {"version", "1"}}}});
}

Json textResult(const char* text) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}

// How the scripted server answers "tools/call".
enum class CallStyle { json, stream, droppedStream, forgetSession, otherOrigin };

// Held by both the test and the route handler through a shared pointer: the test sets the style
// and the other site before the call, and the handler notes the call's id while serving.
struct Script {
    CallStyle style = CallStyle::json;
    // A GET carries no JSON-RPC body, so the id of the interrupted POST is kept here for the
    // resumed stream to answer.
    Json callId;
    // Where otherOrigin sends the call: a server of its own, on another port (another origin).
    QByteArray otherSite;
};

// The order of the checks matters. DELETE and GET are told by method because they carry no
// message; "initialize" comes before the style is looked at, so every script can connect; a
// message without an id is a notification. Whatever is left is taken as the call.
void serve(TestHttpServer& server, std::shared_ptr<Script> script) {
    server.route(QStringLiteral("/mcp"), [script](const RecordedRequest& r) -> Response {
        if (r.method == "DELETE")
            return Response(200);
        if (r.method == "GET") {
            // The resumed stream: only after the event the client saw last.
            if (r.header("Last-Event-ID") != "e1")
                return Response(400).body("no such event");
            return Response::sse({"id: e2\ndata: " + answer(script->callId, textResult("resumed")) + "\n\n"});
        }
        const Json rpc = rpcOf(r);
        const std::string method = rpc.value("method", std::string());
        if (method == "initialize")
            return Response(200)
                .contentType("application/json")
                .header("Mcp-Session-Id", "session-42")
                .body(initializeAnswer(rpc["id"]));
        // A notification gets no JSON-RPC answer, just 202 and an empty body.
        if (!rpc.contains("id"))
            return Response(202);
        script->callId = rpc["id"];
        switch (script->style) {
        case CallStyle::json:
            return Response(200)
                .contentType("application/json")
                .body(answer(rpc["id"], textResult("as json")));
        case CallStyle::stream:
            // The first event has no id, so it answers nothing; the client has to read on to the
            // second.
            return Response::sse(
                {"data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n",
                 "data: " + answer(rpc["id"], textResult("as stream")) + "\n\n"});
        case CallStyle::droppedStream:
            // The stream ends after event e1 without an answer. The client should wait the 50 ms
            // given by "retry", ask again by GET with Last-Event-ID "e1", and get "resumed" as the
            // answer to the same call.
            return Response(200)
                .contentType("text/event-stream")
                .chunked(false)
                .write("id: e1\nretry: 50\ndata: "
                       "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n")
                .pause(20)
                .dropConnection();
        case CallStyle::forgetSession:
            return Response(404).body("unknown session");
        case CallStyle::otherOrigin:
            // 307 keeps the method and the body, so a client that followed it would repeat the
            // whole POST at the other site.
            return Response::redirect(307, script->otherSite);
        }
        return Response(500);
    });
}

} // namespace

// Each test starts its own server, connects a client to it and makes one call. The checks look at
// what the client returned and at the requests the server recorded.
class TestMcpHttp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void calls_data();
    void calls();
    void headersGoWithEveryRequest();
    void forgottenSessionClosesTheConnection();
};

void TestMcpHttp::calls_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("expected"); // empty: the call fails with `failure`
    // Used only when `expected` is empty.
    QTest::addColumn<QString>("failure");
    // The style travels as an int, so the enum need not be registered with Qt's type system;
    // calls() casts it back.
    QTest::newRow("json answer") << int(CallStyle::json) << "as json"
                                 << "";
    QTest::newRow("event stream answer") << int(CallStyle::stream) << "as stream"
                                         << "";
    QTest::newRow("dropped stream resumed") << int(CallStyle::droppedStream) << "resumed"
                                            << "";
    // The expected text stops at the colon because the port differs from run to run.
    QTest::newRow("redirect to another site refused") << int(CallStyle::otherOrigin) << ""
                                                      << "另一个站点（127.0.0.1:";
}

void TestMcpHttp::calls() {
    QFETCH(int, style);
    QFETCH(QString, expected);
    QFETCH(QString, failure);
    // Both servers are declared before the client, so they are destroyed after it.
    TestHttpServer server;
    // The other site would answer the call: following the redirect would make it succeed.
    TestHttpServer other;
    other.route(QStringLiteral("/mcp"), [](const RecordedRequest& r) {
        return Response(200)
            .contentType("application/json")
            .body(answer(rpcOf(r)["id"], textResult("elsewhere")));
    });
    auto script = std::make_shared<Script>();
    script->style = CallStyle(style);
    // Same host but another port, which is enough to make it another origin.
    script->otherSite = other.url(QStringLiteral("/mcp")).toString().toUtf8();
    serve(server, script);
    auto client = std::make_shared<McpClient>(std::make_unique<McpHttpTransport>(
        QStringLiteral("scripted"), server.url(QStringLiteral("/mcp")),
        McpHttpTransport::Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer t0ken")}}));
    // The style has no effect on the handshake, so this succeeds in every row and the failure can
    // only come from the call.
    runTask(client->connect(QStringLiteral("1")), 10s);
    if (expected.isEmpty()) {
        try {
            runTask(client->callTool(QStringLiteral("x"), Json::object(), 5s), 10s);
            QFAIL("the call must fail");
        } catch (const McpException& e) {
            QVERIFY2(e.message().contains(failure), qPrintable(e.message()));
        }
    } else {
        QCOMPARE(runTask(client->callTool(QStringLiteral("x"), Json::object(), 5s), 10s).content, expected);
    }
    if (CallStyle(style) == CallStyle::droppedStream) {
        // Read before close(), which sends a DELETE that would then be the last request.
        const RecordedRequest resumed = server.lastRequest();
        QCOMPARE(resumed.method, "GET");
        QCOMPARE(resumed.header("Last-Event-ID"), "e1");
        QCOMPARE(resumed.header("Mcp-Session-Id"), "session-42");
    }
    QVERIFY2(other.requests().isEmpty(), "nothing went to the other site"); // nor the token with it
    runTask(client->close(), 5s);
}

void TestMcpHttp::headersGoWithEveryRequest() {
    TestHttpServer server;
    // A fresh Script answers as plain JSON, so the call takes one POST and the number of requests
    // is predictable.
    serve(server, std::make_shared<Script>());
    auto client = std::make_shared<McpClient>(std::make_unique<McpHttpTransport>(
        QStringLiteral("scripted"), server.url(QStringLiteral("/mcp")),
        McpHttpTransport::Headers{{QStringLiteral("X-Api-Key"), QStringLiteral("k")}}));
    runTask(client->connect(QStringLiteral("1")), 10s);
    runTask(client->callTool(QStringLiteral("x"), Json::object(), 5s), 10s);
    runTask(client->close(), 5s);
    // Waits for the DELETE too, which the server may record only after close() has returned.
    QVERIFY(server.waitForRequests(4));
    const QList<RecordedRequest> requests = server.requests();
    // initialize, notifications/initialized, tools/call, and the DELETE that ends the session.
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests.at(0).header("Accept"), "application/json, text/event-stream");
    // The session id and the agreed version both come with the answer to "initialize", so the
    // first request can have neither.
    QVERIFY(!requests.at(0).hasHeader("Mcp-Session-Id"));
    QVERIFY(!requests.at(0).hasHeader("MCP-Protocol-Version"));
    for (int i = 1; i < 4; ++i) {
        QCOMPARE(requests.at(i).header("Mcp-Session-Id"), "session-42");
        QCOMPARE(requests.at(i).header("MCP-Protocol-Version"), "2025-06-18");
    }
    // The user's own headers, unlike those two, go with all four requests, the first and the
    // DELETE included.
    for (const RecordedRequest& r : requests)
        QCOMPARE(r.header("X-Api-Key"), "k");
    QCOMPARE(rpcOf(requests.at(1))["method"].get<std::string>(), "notifications/initialized");
    QCOMPARE(requests.at(3).method, "DELETE");
}

// A 404 for a request that carries a session id means the session is over. The call has to fail
// and the whole connection has to close, not just that request.
void TestMcpHttp::forgottenSessionClosesTheConnection() {
    TestHttpServer server;
    auto script = std::make_shared<Script>();
    script->style = CallStyle::forgetSession;
    serve(server, script);
    auto client = std::make_shared<McpClient>(std::make_unique<McpHttpTransport>(
        QStringLiteral("scripted"), server.url(QStringLiteral("/mcp")), McpHttpTransport::Headers{}));
    QStringList closed;
    client->setClosedHandler([&closed](QString why) { closed << why; });
    runTask(client->connect(QStringLiteral("1")), 10s);
    QVERIFY_THROWS_EXCEPTION(McpException,
                             runTask(client->callTool(QStringLiteral("x"), Json::object(), 5s), 10s));
    // Comparing the whole list also checks that the handler ran only once.
    QCOMPARE(closed, QStringList{"服务器结束了这次会话（HTTP 404）"});
    QVERIFY(!client->isOpen());
    // A session the server no longer knows is not ended again.
    runTask(client->close(), 5s);
    for (const RecordedRequest& r : server.requests())
        QVERIFY(r.method != "DELETE");
}

QTEST_GUILESS_MAIN(TestMcpHttp)
#include "tst_mcp_http.moc"
