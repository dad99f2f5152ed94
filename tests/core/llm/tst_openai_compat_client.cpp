// The streaming model client against a real HTTP server on loopback: the request it sends, how it reads the
// event stream (recorded provider streams and hand-made bad input), error statuses, and stopping.

#include "core/llm/endpoint.h"
#include "core/llm/openai_compat_client.h"
#include "core/llm/sse_chunk_parser.h"
#include "core/llm/wire.h"

#include "support/llm_test_util.h"
#include "support/run_task.h"
#include "support/test_env.h"
#include "support/test_http_server.h"

#include <QDir>
#include <QDirIterator>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tavi;
using namespace tavi::test;

namespace {

// What the client must derive from the base address clientFor() gives it, so routes are registered
// under this path.
const QString kPath = QStringLiteral("/v1/chat/completions");

// The model name and the temperature turn up again in the bodies expected by requestShape_data().
// The default key is the text that the stream rows expect to be replaced by ***.
OpenAiCompatClient clientFor(const TestHttpServer& server, const QString& key = QStringLiteral("sk-test")) {
    return OpenAiCompatClient(key, server.url(QStringLiteral("/v1")).toString(), QStringLiteral("m-1"), 0.7);
}

// Runs one request to its end and gathers what came out. A failure of the stream does not escape
// as an exception: its class name lands in errorKind and its text in error, next to the chunks
// that arrived before it.
CollectedChunks runStream(OpenAiCompatClient& client, QList<ChatMessage> messages = {ChatMessage::user("hi")},
                          QList<ToolSpec> tools = {}) {
    return tavi::test::runTask(collectChunks(client.stream(std::move(messages), std::move(tools))));
}

// Shared by the hand-written and the recorded streams. Rows fill the columns by position, so a new
// column has to be added to the rows of both data functions.
void addStreamColumns() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("chunkCount");
    QTest::addColumn<int>("textLength");
    QTest::addColumn<QString>("textHead");
    QTest::addColumn<int>("reasoningLength");
    QTest::addColumn<int>("toolChunks");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("error");
}

void addErrorStatusColumns() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<QString>("expected");
}

// %1 is the model name, which differs between the rows that use this text.
const QString kMissingModel =
    QStringLiteral("地址或模型名不对（HTTP 404）：The model `%1` does not exist or you do not have "
                   "access to it.。去设置里对一下这两栏。");
const QString kRateLimited = QStringLiteral("请求太频繁，等一下再试：Provider returned error");

ToolSpec sampleSpec(const QString& name) {
    return ToolSpec{
        name, QStringLiteral("说明"),
        Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})")};
}

} // namespace

// A slot typically sets a route on a TestHttpServer, runs a client against it and compares the
// collected chunks, the error and what the server saw. Slots starting with "recorded" reuse the
// body of another slot with rows from the fixture folder.
class TestOpenAiCompatClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endpoint_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("v1") << "https://api.x.com/v1"
                            << "https://api.x.com/v1/chat/completions";
        QTest::newRow("trailing slashes") << "https://api.x.com/v1///"
                                          << "https://api.x.com/v1/chat/completions";
        QTest::newRow("no path") << "http://localhost:11434"
                                 << "http://localhost:11434/chat/completions";
        // An address that already ends in the endpoint is not extended a second time; blanks
        // around it and the slash at its end are removed. A blank address stays empty, which the
        // client reports as not filled in.
        QTest::newRow("full endpoint") << " https://a.b/api/chat/completions/ "
                                       << "https://a.b/api/chat/completions";
        QTest::newRow("blank") << "   "
                               << "";
    }
    void endpoint() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(chatCompletionsUrl(base), expected);
    }

    void unusableBaseUrlFailsBeforeConnecting_data() {
        QTest::addColumn<QString>("base");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "  \t ";
        // Read as a URL, the part before the first colon is the scheme, so this has the scheme
        // "localhost" and no host.
        QTest::newRow("no scheme") << "localhost:8080/v1";
        QTest::newRow("no host") << "http:///v1";
    }
    void unusableBaseUrlFailsBeforeConnecting() {
        QFETCH(QString, base);
        bool factoryCalled = false;
        // The factory is how the client gets its network manager. If the flag stays false, the
        // address was refused before any networking was set up.
        OpenAiCompatClient client(QStringLiteral("k"), base, QStringLiteral("m"), 1.0, [&] {
            factoryCalled = true;
            return std::make_unique<QNetworkAccessManager>();
        });
        const CollectedChunks r = runStream(client);
        QCOMPARE(r.errorKind, QStringLiteral("LlmException"));
        QCOMPARE(r.error, QStringLiteral("还没填接口地址，去设置里补一下。"));
        QVERIFY(!r.statusCode);
        QVERIFY(!factoryCalled);
        QVERIFY(r.chunks.empty());
    }

    void requestShape_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("withTools");
        QTest::addColumn<bool>("usage");
        QTest::addColumn<QByteArray>("expectedBody");
        // The bodies are compared byte for byte, so the order of the keys matters: stream_options
        // and tools come after stream, and temperature comes last.
        QTest::newRow("key, no tools")
            << "sk-1" << false << false
            << QByteArray(R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"stream":true,)"
                          R"("temperature":0.7})");
        QTest::newRow("asking for the token counts")
            << "sk-1" << false << true
            << QByteArray(R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"stream":true,)"
                          R"("stream_options":{"include_usage":true},"temperature":0.7})");
        QTest::newRow("empty key, tools")
            << "" << true << false
            << QByteArray(R"({"model":"m-1","messages":[{"role":"user","content":"hi"}],"stream":true,)"
                          R"("tools":[{"type":"function","function":{"name":"get_time","description":"说明",)"
                          R"("parameters":{"type":"object","properties":{"q":{"type":"string"}},)"
                          R"("required":["q"]}}}],"temperature":0.7})");
    }
    void requestShape() {
        QFETCH(QString, key);
        QFETCH(bool, withTools);
        QFETCH(bool, usage);
        QFETCH(QByteArray, expectedBody);
        TestHttpServer server;
        // The stream holds nothing but its end marker, so the run finishes at once and the
        // recorded request is all there is to look at.
        server.route(kPath, Response::sse({"data: [DONE]\n\n"}));
        OpenAiCompatClient client = clientFor(server, key);
        // Asking for token counts is a setting of the client; when it is off, stream_options is
        // left out of the body altogether.
        client.setRequestsUsage(usage);
        QList<ToolSpec> tools;
        if (withTools)
            tools.append(sampleSpec(QStringLiteral("get_time")));
        const CollectedChunks r = runStream(client, {ChatMessage::user("hi")}, tools);
        QCOMPARE(r.errorKind, QString());
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest& req = server.requests().at(0);
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.path(), kPath);
        QCOMPARE(req.body, expectedBody);
        QCOMPARE(req.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(req.header("Accept"), QByteArray("text/event-stream"));
        const QList<QByteArray> names = req.headerNames();
        // indexOf() gives -1 for a name that is missing, which would count as "before". The values
        // compared above show that both headers were sent.
        QVERIFY(names.indexOf("Content-Type") < names.indexOf("Accept"));
        // Without a key the header is left out, not sent with an empty value.
        if (key.isEmpty()) {
            QVERIFY(!req.hasHeader("Authorization"));
        } else {
            QCOMPARE(req.header("Authorization"), "Bearer " + key.toUtf8());
            QVERIFY(names.indexOf("Content-Type") < names.indexOf("Authorization"));
            QVERIFY(names.indexOf("Authorization") < names.indexOf("Accept"));
        }
    }

    void wireForms_data() {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<QByteArray>("expected");
        const ImagePart png{QStringLiteral("iVBOR"), QStringLiteral("image/png")};
        ChatMessage system = ChatMessage::system("你是 Tavi");
        QTest::newRow("system") << system << QByteArray(R"({"role":"system","content":"你是 Tavi"})");
        QTest::newRow("user text and image")
            << ChatMessage::user("看这个", {png})
            << QByteArray(R"({"role":"user","content":[{"type":"text","text":"看这个"},)"
                          R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBOR"}}]})");
        QTest::newRow("user image only")
            << ChatMessage::user("", {png})
            << QByteArray(R"({"role":"user","content":[{"type":"image_url","image_url":)"
                          R"({"url":"data:image/png;base64,iVBOR"}}]})");
        // The reasoning is not part of the expected form. The arguments are sent as a string
        // holding JSON, with the spaces gone and the keys in their given order, b before a. The
        // empty text is sent as "" beside the calls.
        ChatMessage assistant =
            ChatMessage::assistant("", QStringLiteral("想一想"),
                                   QList<ToolCall>{{QStringLiteral("call_1"), QStringLiteral("get_time"),
                                                    Json::parse(R"({"b": 1, "a": "x"})")}});
        assistant.images = {png}; // never sent for other roles
        QTest::newRow("assistant with calls, empty text")
            << assistant
            << QByteArray(
                   R"({"role":"assistant","content":"","tool_calls":[{"id":"call_1","type":"function",)"
                   "\"function\":{\"name\":\"get_time\",\"arguments\":\"{\\\"b\\\":1,\\\"a\\\":\\\"x\\\"}\"}}"
                   "]}");
        // An empty list is treated like no list: tool_calls is left out.
        QTest::newRow("assistant with empty call list")
            << ChatMessage::assistant("ok", std::nullopt, QList<ToolCall>{})
            << QByteArray(R"({"role":"assistant","content":"ok"})");
        // Starts from an assistant message and changes its role. The tool name is set but does not
        // show up in the expected form, which identifies the call by its id.
        ChatMessage tool = ChatMessage::assistant("r");
        tool.role = Role::tool;
        tool.toolCallId = QStringLiteral("call_1");
        tool.toolName = QStringLiteral("get_time");
        QTest::newRow("tool") << tool
                              << QByteArray(R"({"role":"tool","tool_call_id":"call_1","content":"r"})");
        tool.toolCallId.reset();
        // A missing id is written as null, so the key is present in both tool rows.
        QTest::newRow("tool without id")
            << tool << QByteArray(R"({"role":"tool","tool_call_id":null,"content":"r"})");
    }
    void wireForms() {
        QFETCH(ChatMessage, message);
        QFETCH(QByteArray, expected);
        QCOMPARE(dumpJson(toWire(message)), expected);
    }

    // Hand-made streams: each row is the raw body and the chunks it must give (or the failure).
    void streamLines_data() {
        // Chunks are written as kind and value: a tool chunk is index|id|name|arguments, usage is
        // prompt, completion and cached tokens, and ~ stands for a value that was not given.
        // "done:~" is an end by [DONE] without a finish reason; "done:incomplete" is a body that
        // ended with neither.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("errorKind");
        QTest::addColumn<QString>("error");
        // Wraps a delta in one complete event, with the blank line that ends it.
        auto ev = [](const char* delta) {
            return QByteArray("data: {\"choices\":[{\"delta\":") + delta + "}]}\n\n";
        };
        // The space after the colon is optional, and the event after [DONE] leaves no chunk.
        QTest::newRow("done without blank") << ev(R"({"content":"a"})") + "data:[DONE]\n\ndata: {\"x\":1}\n"
                                            << QStringList{"text:a", "done:~"} << QString() << QString();
        // U+FEFF at the start of a piece is part of the text here, so it must not be removed as a
        // byte order mark.
        QTest::newRow("a piece starting with U+FEFF keeps it")
            << ev(R"({"content":"\ufeff好"})") + ev(R"({"content":"\ufeff"})") + "data: [DONE]\n"
            << QStringList{QStringLiteral("text:\uFEFF好"), QStringLiteral("text:\uFEFF"), "done:~"}
            << QString() << QString();
        QTest::newRow("done after blank, crlf")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\ndata: [DONE]\r\n")
            << QStringList{"text:a", "done:~"} << QString() << QString();
        // A single CR also ends a line. Comment, event and id lines give no chunk, and "DATA:" is
        // not taken for "data:", so the text "no" is missing from the result.
        QTest::newRow("cr line ends, comments, events, capital prefix")
            << QByteArray(": keep-alive\revent: message\rid: 3\rDATA: "
                          "{\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\r"
                          "data: {\"choices\":[{\"delta\":{\"content\":\"yes\"}}]}\r\rdata: [DONE]\r")
            << QStringList{"text:yes", "done:~"} << QString() << QString();
        // If both fields are present the second is ignored, and reasoning is used when it stands
        // alone. Empty strings give no chunk.
        QTest::newRow("reasoning_content wins over reasoning")
            << ev(R"({"reasoning_content":"r1","reasoning":"r2","content":"t"})") +
                   ev(R"({"reasoning":"r3"})") + ev(R"({"reasoning_content":"","content":""})") +
                   "data: [DONE]\n"
            << QStringList{"reason:r1", "text:t", "reason:r3", "done:~"} << QString() << QString();
        // Usage is delivered before the text of the same event. The count 2.9 is cut to 2, and the
        // hit count 4 is preferred to the 7 in the details.
        QTest::newRow("usage first in its line, cache from hit tokens")
            << QByteArray(R"(data: {"choices":[{"delta":{"content":"x"},"finish_reason":"stop"}],"usage":)"
                          R"({"prompt_tokens":10,"completion_tokens":2.9,"prompt_cache_hit_tokens":4,)"
                          R"("prompt_tokens_details":{"cached_tokens":7}}})"
                          "\n\ndata: [DONE]\n")
            << QStringList{"usage:10,2,4", "text:x", "done:stop"} << QString() << QString();
        // "10" is a string and not a number, so it counts as not given, and so does the absent
        // completion count. The cached 7 still comes through.
        QTest::newRow("usage cache from details, odd counts")
            << QByteArray(
                   R"(data: {"choices":[],"usage":{"prompt_tokens":"10","prompt_tokens_details":{"cached_tokens":7}}})"
                   "\n")
            << QStringList{"usage:~,~,7", "done:incomplete"} << QString() << QString();
        // The reason is remembered until the end and given with the single done chunk; a later
        // null does not erase it.
        QTest::newRow("finish reason length kept over later null")
            << QByteArray(R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})"
                          "\n"
                          R"(data: {"choices":[{"delta":{},"finish_reason":null}]})"
                          "\ndata: [DONE]\n")
            << QStringList{"done:length"} << QString() << QString();
        // An entry without an index gets 0 here, the string "skip" is passed over, and the index
        // 1.8 is cut to 1. Values that are null or of no use become ~, which differs from the
        // empty arguments of the first fragment.
        QTest::newRow("tool call fragments")
            << ev(R"({"tool_calls":[{"id":"c1","function":{"name":"get_time","arguments":""}},)"
                  R"("skip",{"index":1.8,"id":null,"function":"x"}]})") +
                   ev(R"({"tool_calls":[{"index":0,"function":{"arguments":"{}"}}]})") + "data: [DONE]\n"
            << QStringList{"tool:0|c1|get_time|", "tool:1|~|~|~", "tool:0|~|~|{}", "done:~"} << QString()
            << QString();
        // The first event lacks its closing braces and the second is no JSON; both are skipped and
        // reading goes on. With no [DONE] and no finish reason the end is incomplete.
        QTest::newRow("malformed json skipped, ends without done")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}\n\ndata: {nope}\n\n") +
                   ev(R"({"content":"b"})")
            << QStringList{"text:b", "done:incomplete"} << QString() << QString();
        // A 200 answer that is not an event stream at all is an error quoting its start, never an empty
        // reply.
        QTest::newRow("html page with 200")
            << QByteArray("<!DOCTYPE html>\n<html><body>Bad gateway</body></html>\n") << QStringList{}
            << "LlmException"
            << "模型服务的回答不是流式事件（HTTP 200），开头是：「<!DOCTYPE html>\n<html><body>Bad "
               "gateway</body></html>」";
        // The key is replaced wherever it occurs in the message, not just at its first place.
        QTest::newRow("error event echoing the key")
            << ev(R"({"content":"a"})") +
                   R"(data: {"error":{"message":"Incorrect API key provided: sk-test, twice: sk-test"}})"
                   "\n\n"
            << QStringList{"text:a"} << "LlmException"
            << "Incorrect API key provided: ***, twice: ***";
        QTest::newRow("json error with 200, key blanked")
            << QByteArray(R"({"error":{"message":"key sk-test is not valid"}})") << QStringList{}
            << "LlmException"
            << "模型服务的回答不是流式事件（HTTP 200），开头是：「{\"error\":{\"message\":\"key *** is not "
               "valid\"}}」";
        // "event: ping" and two line ends are 13 characters, so 187 of the 300 x's fill the quote
        // up to 200, and the dots mark that more was cut off.
        QTest::newRow("long body quoted up to 200 characters")
            << QByteArray("event: ping\n\n") + QByteArray(300, 'x') << QStringList{} << "LlmException"
            << "模型服务的回答不是流式事件（HTTP 200），开头是：「event: ping\n\n" + QString(187, 'x') +
                   "…」";
        QTest::newRow("empty body")
            << QByteArray() << QStringList{} << "LlmException"
            << "模型服务的回答是空的（HTTP 200，没有任何内容）。去设置里检查一下接口地址。";
        // A data line is enough for the body to count as a stream, even if nothing in it can be
        // read. That separates this row from the pages quoted as errors above.
        QTest::newRow("data lines that are not json: still a stream")
            << QByteArray("data: hello\n\n") << QStringList{"done:incomplete"} << QString() << QString();
        // Valid JSON of the wrong kind ends the stream with an error, while text that is not JSON
        // is skipped. The piece before it is kept and the one after it is not delivered.
        QTest::newRow("json not an object")
            << ev(R"({"content":"a"})") + "data: [1,2]\n\n" + ev(R"({"content":"b"})")
            << QStringList{"text:a"} << "StreamFormatException"
            << "模型返回的事件不是 JSON 对象";
        // A null id is accepted as not given, but a number is refused, so a wrong id cannot pass
        // unnoticed into a tool call.
        QTest::newRow("tool id of wrong type")
            << ev(R"({"tool_calls":[{"index":0,"id":42}]})") << QStringList{} << "StreamFormatException"
            << "模型返回的工具调用数据格式不对（\"id\" 不是文本）";
        QTest::newRow("tool arguments of wrong type")
            << ev(R"({"tool_calls":[{"index":0,"function":{"name":"a","arguments":{"x":1}}}]})")
            << QStringList{} << "StreamFormatException"
            << "模型返回的工具调用数据格式不对（\"arguments\" 不是文本）";
        // C3 opens a two-byte sequence and 28 cannot continue it. Text that arrived in earlier
        // events is still delivered.
        QTest::newRow("invalid utf-8")
            << ev(R"({"content":"a"})") + "data: {\"choices\":[{\"delta\":{\"content\":\"\xC3\x28\"}}]}\n\n"
            << QStringList{"text:a"} << "StreamFormatException"
            << "模型返回的内容不是合法的 UTF-8 文本";
        // The encoding is checked for lines that are otherwise ignored as well.
        QTest::newRow("invalid utf-8 in a comment line")
            << QByteArray(": \xFF\n\n") << QStringList{} << "StreamFormatException"
            << "模型返回的内容不是合法的 UTF-8 文本";
        // An error in an event ends the stream with its message; there is no done chunk after it.
        QTest::newRow("error event with message")
            << ev(R"({"content":"a"})") +
                   "event: error\ndata: {\"error\":{\"message\":\"限流\",\"code\":429}}\n\n"
            << QStringList{"text:a"} << "LlmException"
            << "限流";
        QTest::newRow("error event as text")
            << QByteArray("data: {\"error\":\"boom\"}\n") << QStringList{} << "LlmException"
            << "boom";
        QTest::newRow("null error is no error") << QByteArray("data: {\"error\":null}\ndata: [DONE]\n")
                                                << QStringList{"done:~"} << QString() << QString();
        // Anything other than null under "error" is a failure. Without a message in it, the value
        // itself is shown as text.
        QTest::newRow("error of another type")
            << QByteArray("data: {\"error\":false}\n") << QStringList{} << "LlmException"
            << "false";

        // Shapes the lean reading hands to the whole tree, or must read exactly as the tree does.
        QTest::newRow("repeated key: the last one counts")
            << ev(R"({"content":"a","content":"b"})") + "data: [DONE]\n"
            << QStringList{"text:b", "done:~"} << QString() << QString();
        // When the first choice is no object, the second is not tried instead, so its "x" is not
        // delivered.
        QTest::newRow("first choice not an object")
            << QByteArray(R"(data: {"choices":[5,{"delta":{"content":"x"}}]})"
                          "\ndata: [DONE]\n")
            << QStringList{"done:~"} << QString() << QString();
        // A value of the wrong type counts as absent: the content 7 gives no text, the null
        // reasoning_content lets reasoning through, and the hit count "4" gives way to the cached
        // 2. Numbers pass as they are, so -3 stays negative and 1e2 is 100. The finish reason 7 is
        // ignored, so the end is incomplete.
        QTest::newRow("odd field types")
            << QByteArray(
                   R"(data: {"choices":[{"delta":{"content":7,"reasoning_content":null,"reasoning":"r",)"
                   R"("tool_calls":[{"index":"2","id":"c","function":{"name":null}}]},"finish_reason":7}],)"
                   R"("usage":{"prompt_tokens":-3,"completion_tokens":1e2,"prompt_cache_hit_tokens":"4",)"
                   R"("prompt_tokens_details":{"cached_tokens":2}}})"
                   "\n")
            << QStringList{"usage:-3,100,2", "reason:r", "tool:0|c|~|~", "done:incomplete"} << QString()
            << QString();
        // 1e400 does not fit into a double. The whole event is dropped for it, including its
        // otherwise good text.
        QTest::newRow("number out of range: not json, skipped")
            << QByteArray(R"(data: {"x":1e400,"choices":[{"delta":{"content":"x"}}]})"
                          "\ndata: [DONE]\n")
            << QStringList{"done:~"} << QString() << QString();

        // Surrogate pairs cut between two events are joined; a half without its partner becomes U+FFFD.
        const QString frog = QString::fromUtf8("\xF0\x9F\x90\xB8");
        // The high half D83D at the end of the first piece is held back, so that piece gives just
        // "a". Joined with DC38 from the next event it makes the one character U+1F438.
        QTest::newRow("pair split across events")
            << ev(R"({"content":"a\ud83d"})") + ev(R"({"content":"\udc38b"})") + "data: [DONE]\n"
            << QStringList{"text:a", "text:" + frog + "b", "done:~"} << QString() << QString();
        // An event that holds nothing but a high half gives no chunk of its own; the joined
        // character comes with the second event. Reasoning is joined in the same way as text.
        QTest::newRow("pair split, halves alone in their events")
            << ev(R"({"reasoning_content":"\uD83D"})") + ev(R"({"reasoning_content":"\uDC38"})") +
                   ev(R"({"content":"\ud83d\udc38"})") + "data: [DONE]\n"
            << QStringList{"reason:" + frog, "text:" + frog, "done:~"} << QString() << QString();
        // A low half with nothing before it is replaced at once. The high half after x is held
        // until "y" shows that no partner follows, and the one after z is given out as a chunk of
        // its own when the stream ends.
        QTest::newRow("lone halves") << ev(R"({"content":"\udc38x\ud83d"})") + ev(R"({"content":"y"})") +
                                            ev(R"({"content":"z\ud83d"})")
                                     << QStringList{"text:\uFFFDx", "text:\uFFFDy", "text:z", "text:\uFFFD",
                                                    "done:incomplete"}
                                     << QString() << QString();
        QTest::newRow("escaped backslash before u is no escape")
            << ev(R"({"content":"\\ud83d"})") + "data: [DONE]\n"
            << QStringList{"text:\\ud83d", "done:~"} << QString() << QString();

        // Content as a list of parts.
        QTest::newRow("content parts: text and thinking")
            << ev(R"({"content":[{"type":"thinking","thinking":[{"type":"text","text":"想一想"}]},)"
                  R"({"type":"text","text":"答"},{"type":"image_url","image_url":{}},"x"]})") +
                   ev(R"({"content":[{"type":"thinking","thinking":"再想"},{"type":"text","text":""}]})") +
                   "data: [DONE]\n"
            << QStringList{"reason:想一想", "text:答", "reason:再想", "done:~"} << QString() << QString();

        // Reasoning inline at the start of the content.
        QTest::newRow("think tags split across pieces")
            << ev(R"({"content":"\n <thi"})") + ev(R"({"content":"nk>想"})") + ev(R"({"content":"了</th"})") +
                   ev(R"({"content":"ink>\n\n答"})") + ev(R"({"content":"案 <think>"})") + "data: [DONE]\n"
            << QStringList{"reason:想", "reason:了", "text:答", "text:案 <think>", "done:~"} << QString()
            << QString();
        // A "<" inside the reasoning is plain text unless it begins the closing tag.
        QTest::newRow("think in one piece")
            << ev(R"({"content":"<think>a<b</think>c"})") + "data: [DONE]\n"
            << QStringList{"reason:a<b", "text:c", "done:~"} << QString() << QString();
        // The "</" could have been the start of the closing tag, so it is held back. When the
        // stream ends it is given out as reasoning, which keeps it from being lost.
        QTest::newRow("think never closed")
            << ev(R"({"content":"<think>ab</"})") + "data: [DONE]\n"
            << QStringList{"reason:ab", "reason:</", "done:~"} << QString() << QString();
        // The blank is held while an opening tag may still follow. "<thinking>" goes on with "i"
        // where the tag would close, so both pieces come out as text, and later pieces are no
        // longer examined.
        QTest::newRow("not a think tag")
            << ev(R"({"content":" "})") + ev(R"({"content":"<thinking>"})") + ev(R"({"content":"x"})") +
                   "data: [DONE]\n"
            << QStringList{"text: ", "text:<thinking>", "text:x", "done:~"} << QString() << QString();
        // The end of the stream has to release the pieces held back while a tag was still
        // possible, or a very short answer would vanish.
        QTest::newRow("white space only")
            << ev(R"({"content":"\n"})") + ev(R"({"content":"<"})")
            << QStringList{"text:\n", "text:<", "done:incomplete"} << QString() << QString();
    }
    void streamLines() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QFETCH(QString, errorKind);
        QFETCH(QString, error);
        TestHttpServer server;
        // One byte per write with no pause: lines and UTF-8 sequences arrive split in every possible place.
        Response response(200);
        // Sent in chunked coding with no length given, so the client learns where the body ends
        // only when the server finishes it.
        response.contentType("text/event-stream").chunked();
        for (char c : body)
            response.write(QByteArray(1, c));
        server.route(kPath, response);
        OpenAiCompatClient client = clientFor(server);
        const CollectedChunks r = runStream(client);
        QCOMPARE(r.described(), expected);
        QCOMPARE(r.errorKind, errorKind);
        QCOMPARE(r.error, error);
        // Holds for failures too: an error found while reading the body of a 200 answer carries no
        // status code.
        QVERIFY(!r.statusCode);
    }

    // Event streams written to reproduce each provider quirk, replayed as a provider sends them.
    void streams_data() {
        // chunkCount includes the usage and the done chunk. Lengths are counted in QChars, and an
        // empty usage means that no usage chunk is expected.
        addStreamColumns();
        auto own = [](const char* name) {
            return testDataPath(QStringLiteral("sse/") + QLatin1String(name));
        };
        // clang-format off
        QTest::newRow("usage after empty choices") << own("usage-after-empty-choices.txt") << 4 << 8 << "伦敦是" << 0 << 0 << "usage:16,5,0" << "done:stop" << "";
        QTest::newRow("reasoning_content, cache hit tokens") << own("reasoning-content-then-text.txt") << 5 << 4 << "有三个。" << 8 << 0 << "usage:18,9,12" << "done:stop" << "";
        QTest::newRow("reasoning field, usage elsewhere") << own("reasoning-field.txt") << 4 << 3 << "好的。" << 5 << 0 << "" << "done:stop" << "";
        // A finish reason that was seen is kept as the result even if the body ends without
        // [DONE].
        QTest::newRow("length in reasoning, no done") << own("length-during-reasoning-no-done.txt") << 4 << 0 << "" << 5 << 0 << "usage:87,2,0" << "done:length" << "";
        // The reasoning before the error is still delivered, but no usage and no done chunk follow
        // it.
        QTest::newRow("error event mid-stream") << own("error-event-mid-stream.txt") << 1 << 0 << "" << 4 << 0 << "" << "" << "Tool call validation failed: parameters for tool lookup did not match schema";
        QTest::newRow("error chunk after length") << own("error-chunk-after-length.txt") << 1 << 0 << "" << 6 << 0 << "" << "" << "Token limit reached";
        QTest::newRow("tool call, empty name continuation") << own("tool-call-empty-name-continuation.txt") << 4 << 0 << "" << 0 << 2 << "usage:171,14,128" << "done:tool_calls" << "";
        QTest::newRow("tool call, empty id continuation") << own("tool-call-empty-id-continuation.txt") << 6 << 0 << "" << 0 << 4 << "usage:295,22,0" << "done:tool_calls" << "";
        QTest::newRow("text then tool calls, null ids") << own("text-then-tool-calls-null-ids.txt") << 8 << 6 << "我来算一下。" << 0 << 5 << "usage:216,57,0" << "done:tool_calls" << "";
        QTest::newRow("parallel calls, split arguments") << own("parallel-tool-calls-split-arguments.txt") << 8 << 0 << "" << 0 << 6 << "usage:417,44,0" << "done:tool_calls" << "";
        // ~ means that the service gave no cached count, which is kept apart from a reported 0.
        QTest::newRow("reasoning then tool call, no cache count") << own("reasoning-then-tool-call.txt") << 7 << 0 << "" << 15 << 3 << "usage:139,42,~" << "done:tool_calls" << "";
        // clang-format on
    }
    void streams() {
        QFETCH(QString, path);
        QFETCH(int, chunkCount);
        QFETCH(int, textLength);
        QFETCH(QString, textHead);
        QFETCH(int, reasoningLength);
        QFETCH(int, toolChunks);
        QFETCH(QString, usage);
        QFETCH(QString, last);
        QFETCH(QString, error);
        TestHttpServer server;
        server.route(kPath, Response::sseFile(path));
        OpenAiCompatClient client = clientFor(server);
        const CollectedChunks r = runStream(client);
        QCOMPARE(r.error, error);
        QCOMPARE(r.errorKind, error.isEmpty() ? QString() : QStringLiteral("LlmException"));
        QCOMPARE(int(r.chunks.size()), chunkCount);
        QString text, reasoning, lastUsage;
        int tools = 0, done = 0;
        for (const LlmChunk& c : r.chunks) {
            if (auto* t = std::get_if<TextChunk>(&c)) {
                // An empty text chunk would tell the consumer nothing, so the client has to leave
                // it out; the same goes for reasoning.
                QVERIFY(!t->text.isEmpty());
                text += t->text;
            } else if (auto* rc = std::get_if<ReasoningChunk>(&c)) {
                QVERIFY(!rc->text.isEmpty());
                reasoning += rc->text;
            } else if (std::holds_alternative<ToolCallChunk>(c)) {
                ++tools;
            } else if (std::holds_alternative<UsageChunk>(c)) {
                lastUsage = describe(c);
            } else {
                // What is none of the kinds above is counted as an end.
                ++done;
            }
        }
        QCOMPARE(text.size(), textLength);
        QCOMPARE(text.left(textHead.size()), textHead);
        QCOMPARE(reasoning.size(), reasoningLength);
        QCOMPARE(tools, toolChunks);
        QCOMPARE(lastUsage, usage);
        if (error.isEmpty()) {
            // A stream that succeeds ends with exactly one done chunk in last place, and one that
            // fails has none. A consumer can therefore tell the two apart by the chunks alone.
            QCOMPARE(done, 1);
            QCOMPARE(describe(r.chunks.back()), last);
        } else {
            QCOMPARE(done, 0);
        }
    }

    // Every recorded provider stream, replayed as the provider sent it.
    void recordedStreams_data() {
        TAVI_REQUIRE_FIXTURES();
        addStreamColumns();
        auto recorded = [](const char* name) {
            return fixturePath(QStringLiteral("sse/") + QLatin1String(name));
        };
        // clang-format off
        QTest::newRow("deepseek text") << recorded("deepseek/deepseek-chat-text.txt") << 402 << 1855 << "## **Holiday Name:** Sta" << 0 << 0 << "usage:13,400,0" << "done:length" << "";
        QTest::newRow("deepseek reasoner") << recorded("deepseek/deepseek-reasoner-reasoning.txt") << 220 << 42 << "The word \"strawberry\" co" << 606 << 0 << "usage:18,219,0" << "done:stop" << "";
        QTest::newRow("deepseek length in reasoning") << recorded("deepseek/deepseek-v4-pro-finish-length-during-reasoning.txt") << 4 << 0 << "" << 7 << 0 << "usage:87,2,0" << "done:length" << "";
        QTest::newRow("deepseek tool call") << recorded("deepseek/deepseek-v4-tool-call.txt") << 30 << 0 << "" << 80 << 11 << "usage:374,61,256" << "done:tool_calls" << "";
        QTest::newRow("glm thinking") << recorded("glm/glm-4.7-zai-thinking-stream.txt") << 93 << 1 << "4" << 2173 << 0 << "usage:13,564,0" << "done:stop" << "";
        QTest::newRow("glm multi tool") << recorded("glm/zai-glm-4.7-flash-multi-tool.txt") << 84 << 55 << "I'll both add and multip" << 224 << 2 << "usage:275,112,43" << "done:tool_calls" << "";
        QTest::newRow("glm empty name continuation") << recorded("glm/zai-glm-tool-call-empty-name-continuation.txt") << 4 << 0 << "" << 0 << 2 << "usage:171,14,128" << "done:tool_calls" << "";
        QTest::newRow("groq reasoning field") << recorded("groq/deepseek-r1-distill-reasoning-field.txt") << 1505 << 2954 << "To cook Argentinian alfa" << 3794 << 0 << "" << "done:stop" << "";
        QTest::newRow("groq midstream error") << recorded("groq/gpt-oss-120b-midstream-error-event.txt") << 93 << 0 << "" << 412 << 0 << "" << "" << "Tool call validation failed: tool call validation failed: parameters for tool get_something_by_name did not match schema: errors: [missing properties: 'name', additionalProperties 'invalid_param' not allowed]";
        QTest::newRow("llama.cpp thinking tool call") << recorded("llama-cpp/llama-server-gpt-oss-thinking-tool-call.txt") << 26 << 0 << "" << 67 << 8 << "usage:139,42,~" << "done:tool_calls" << "";
        QTest::newRow("kimi multi tool") << recorded("moonshot-via-openrouter/kimi-k2-moonshotai-multi-tool.txt") << 40 << 38 << "I'll add and multiply 2 " << 0 << 26 << "usage:154,52,0" << "done:tool_calls" << "";
        QTest::newRow("kimi simple") << recorded("moonshot-via-openrouter/kimi-k2-moonshotai-simple.txt") << 4 << 3 << "Oi!" << 0 << 0 << "usage:20,3,0" << "done:stop" << "";
        QTest::newRow("openai empty choices") << recorded("openai/gpt-4.1-nano-text-usage-choices-empty.txt") << 302 << 1724 << "**Holiday Name:** Harmon" << 0 << 0 << "usage:16,300,0" << "done:stop" << "";
        QTest::newRow("openai text") << recorded("openai/gpt-4o-mini-text.txt") << 10 << 32 << "The capital of the UK is" << 0 << 0 << "usage:78,9,0" << "done:stop" << "";
        QTest::newRow("openai parallel tools") << recorded("openai/gpt-4o-parallel-tool-calls.txt") << 10 << 0 << "" << 0 << 8 << "usage:417,44,0" << "done:tool_calls" << "";
        QTest::newRow("openai empty args") << recorded("openai/gpt-4o-single-tool-call-empty-args.txt") << 4 << 0 << "" << 0 << 2 << "usage:398,10,0" << "done:tool_calls" << "";
        QTest::newRow("openai text then tool") << recorded("openai/gpt-4o-text-then-tool-call.txt") << 6 << 8 << "PRE_TOOL" << 0 << 2 << "usage:58,12,0" << "done:tool_calls" << "";
        // 41 tool fragments, one usage chunk and one done chunk make the 43.
        QTest::newRow("openai 42 fragments") << recorded("openai/gpt-4o-tool-call-42-fragments.txt") << 43 << 0 << "" << 0 << 41 << "usage:481,49,0" << "done:tool_calls" << "";
        QTest::newRow("openrouter glm reasoning tools") << recorded("openrouter/glm-multi-tool-reasoning.txt") << 50 << 57 << "Sure! Let me add and mul" << 122 << 4 << "usage:275,76,192" << "done:tool_calls" << "";
        QTest::newRow("openrouter error after length") << recorded("openrouter/minimax-m2-free-length-then-error-chunk.txt") << 2 << 0 << "" << 42 << 0 << "" << "" << "Token limit reached";
        QTest::newRow("qwen reasoning") << recorded("qwen-dashscope/qwen-reasoning.txt") << 274 << 816 << "The word **\"strawberry\"*" << 3301 << 0 << "usage:24,1355,0" << "done:stop" << "";
        QTest::newRow("qwen tool call") << recorded("qwen-dashscope/qwen3-max-tool-call.txt") << 6 << 0 << "" << 0 << 4 << "usage:295,22,0" << "done:tool_calls" << "";
        QTest::newRow("siliconflow kimi tools") << recorded("siliconflow/kimi-k2-via-openrouter-siliconflow-multi-tool.txt") << 45 << 77 << "I'll perform both additi" << 0 << 26 << "usage:216,57,0" << "done:tool_calls" << "";
        // clang-format on
    }
    // QFETCH looks up the row of the running test, so streams() works on the rows of
    // recordedStreams_data() as long as both use addStreamColumns().
    void recordedStreams() { streams(); }

    void errorStatuses_data() {
        addErrorStatusColumns();
        // The same body is used with several statuses and with an image, which shows that the
        // status and the image choose the sentence while the body supplies the detail after the
        // colon.
        const QByteArray objMessage =
            R"({"error":{"message":"Incorrect API key provided","type":"invalid"}})";
        QTest::newRow("401 with message")
            << 401 << objMessage << false
            << "API Key 不对或没权限，去设置里检查一下：Incorrect API key provided";
        // A body that is not JSON is not quoted in the message; it is kept only in the body field
        // of the failure.
        QTest::newRow("403 no json") << 403 << QByteArray("Forbidden") << false
                                     << "API Key 不对或没权限，去设置里检查一下";
        QTest::newRow("402 error text")
            << 402 << QByteArray(R"({"error":"余额不足"})") << false << "账户余额不足了：余额不足";
        QTest::newRow("404 missing model")
            << 404 << readTestFile(testDataPath("errors/model-not-found-404.json")) << false
            << kMissingModel.arg("tavi-missing-1");
        QTest::newRow("429 detail only in metadata")
            << 429 << readTestFile(testDataPath("errors/upstream-rate-limited-429.json")) << false
            << kRateLimited;
        // With an image in the request, 400 and 413 are explained by the image. Other statuses
        // keep their own meaning, as the 401 row with an image shows.
        QTest::newRow("400 with image")
            << 400 << objMessage << true
            << "这个模型可能不支持图片，或者这张图太大了。去设置里换一个能看图的试试："
               "Incorrect API key provided";
        QTest::newRow("413 with image, no detail")
            << 413 << QByteArray() << true
            << "这个模型可能不支持图片，或者这张图太大了。去设置里换一个能看图的试试";
        QTest::newRow("400 without image")
            << 400 << objMessage << false << "请求失败（HTTP 400）：Incorrect API key provided";
        QTest::newRow("401 with image is still the key")
            << 401 << QByteArray() << true << "API Key 不对或没权限，去设置里检查一下";
        // The detail is taken from "error" alone, so other fields of the body do not reach the
        // message.
        QTest::newRow("object without error")
            << 422 << QByteArray(R"({"detail":"x"})") << false << "请求失败（HTTP 422）";
        // An error object without a message is shown as its JSON text, so that the user has at
        // least the code.
        QTest::newRow("error object without message")
            << 400 << QByteArray(R"({"error":{"code":7}})") << false << "请求失败（HTTP 400）：{\"code\":7}";
        // Success for this client means a stream; another 2xx status is reported as a failed
        // request.
        QTest::newRow("other 2xx") << 204 << QByteArray() << false << "请求失败（HTTP 204）";
        QTest::newRow("500 html") << 500 << QByteArray("<html>oops</html>") << false
                                  << "模型服务端出错了（500），过会儿再试";
        // The nesting is far past what the JSON reader accepts, so the body gives no detail, but
        // the status still gives a useful sentence.
        QTest::newRow("error nested past the limit gives no detail")
            << 401 << "{\"error\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}" << false
            << "API Key 不对或没权限，去设置里检查一下";
        QTest::newRow("503 null error")
            << 503 << QByteArray(R"({"error":null})") << false << "模型服务端出错了（503），过会儿再试";
    }
    void errorStatuses() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, withImage);
        QFETCH(QString, expected);
        TestHttpServer server;
        server.route(kPath, Response(status).contentType("application/json").body(body));
        OpenAiCompatClient client = clientFor(server);
        QList<ChatMessage> messages{ChatMessage::system("p"), ChatMessage::user("hi")};
        // Goes in between the system and the last user message, so an image in an earlier message
        // is enough for the picture wording.
        if (withImage)
            messages.insert(
                1, ChatMessage::user("", {ImagePart{QStringLiteral("AAAA"), QStringLiteral("image/jpeg")}}));
        const CollectedChunks r = runStream(client, messages);
        QCOMPARE(r.errorKind, QStringLiteral("LlmException"));
        QCOMPARE(r.error, expected);
        QCOMPARE(r.statusCode.value_or(-1), status);
        QCOMPARE(r.body.value_or(QStringLiteral("<none>")), QString::fromUtf8(body));
        QVERIFY(r.chunks.empty());
        // The text form used for logs and debugging names the status; without one it says null, as
        // connectionFailures() checks.
        QCOMPARE(LlmException(expected, status).toString(),
                 QStringLiteral("LlmException(%1): ").arg(status) + expected);
    }

    // A service's failure can echo the key it was sent: it never reaches the message or the kept body.
    void keyEchoedInAFailureIsHidden_data() {
        QTest::addColumn<Response>("response");
        QTest::addColumn<QString>("error");
        const QByteArray key = "sk-live-0123456789abcdef";
        QTest::newRow("401, JSON body")
            << Response(401)
                   .contentType("application/json")
                   .body(R"({"error":{"message":"Incorrect API key provided: )" + key +
                         R"(","code":"invalid"}})")
            << "API Key 不对或没权限，去设置里检查一下：Incorrect API key provided: ***";
        // Plain text gives no detail in the message, but the body is kept, so both places where
        // the key stands have to be blanked in it.
        QTest::newRow("500, plain text body several times")
            << Response(500).contentType("text/plain").body("bad key " + key + "\nkey=" + key)
            << "模型服务端出错了（500），过会儿再试";
        QTest::newRow("error event in the stream")
            << Response(200)
                   .contentType("text/event-stream")
                   .body("data: {\"error\":{\"message\":\"key " + key + " revoked\"}}\n\n")
            << "key *** revoked";
    }
    void keyEchoedInAFailureIsHidden() {
        QFETCH(Response, response);
        QFETCH(QString, error);
        TestHttpServer server;
        server.route(kPath, response);
        OpenAiCompatClient client = clientFor(server, QStringLiteral("sk-live-0123456789abcdef"));
        const CollectedChunks r = runStream(client);
        QCOMPARE(r.errorKind, QStringLiteral("LlmException"));
        QCOMPARE(r.error, error);
        // Looks for a part of the key and not the whole, so a key that was blanked only in part
        // would be noticed as well.
        QVERIFY(!r.body.value_or(QString()).contains(QStringLiteral("0123456789")));
        // Not every failure keeps a body. Where there is one, the marker shows that the key was
        // replaced and the text around it was not simply thrown away.
        if (r.body)
            QVERIFY(r.body->contains(QStringLiteral("***")));
    }

    // Events nested past the limit are skipped like lines that are not JSON: reading one would recurse once
    // per level.
    void nestedEvents_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error");
        // Arrays inside one another, as many as depth says; the objects around them count as
        // levels too.
        auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        // A good event and the end marker after the nested one show whether reading went on past
        // it.
        const QByteArray next = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata: [DONE]\n\n";
        QTest::newRow("error nested 100,000 deep") << "data: {\"error\":" + nested(100000) + "}\n\n" + next
                                                   << QStringList{"text:a", "done:~"} << QString();
        // The event object and the error object are two levels, so kMaxJsonDepth - 1 arrays make
        // the total kMaxJsonDepth + 1. The error is then not seen at all, and the stream ends
        // normally.
        QTest::newRow("error message one past the limit")
            << "data: {\"error\":{\"message\":" + nested(kMaxJsonDepth - 1) + "}}\n\n" + next
            << QStringList{"text:a", "done:~"} << QString();
        // Two objects and kMaxJsonDepth - 2 arrays are exactly the limit, so the error counts and
        // the events after it are not read.
        QTest::newRow("error at the limit is read")
            << "data: {\"error\":{\"message\":\"m\",\"x\":" + nested(kMaxJsonDepth - 2) + "}}\n\n" + next
            << QStringList{} << "m";
        // Here x sits directly in the event object, one level, so kMaxJsonDepth - 1 arrays reach
        // the limit without passing it.
        QTest::newRow("content at the limit is read")
            << "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}],\"x\":" + nested(kMaxJsonDepth - 1) +
                   "}\n\n" + next
            << QStringList{"text:b", "text:a", "done:~"} << QString();
    }
    void nestedEvents() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);
        TestHttpServer server;
        server.route(kPath, Response(200).contentType("text/event-stream").body(body));
        OpenAiCompatClient client = clientFor(server);
        const CollectedChunks r = runStream(client);
        QCOMPARE(r.described(), expected);
        QCOMPARE(r.error, error);
    }

    void recordedErrorStatuses_data() {
        TAVI_REQUIRE_FIXTURES();
        addErrorStatusColumns();
        QTest::newRow("404 missing model")
            << 404 << readTestFile(fixturePath("errors/openai-404-model-not-found.json")) << false
            << kMissingModel.arg("gpt-5.2-proo");
        QTest::newRow("429 upstream rate limit")
            << 429 << readTestFile(fixturePath("errors/openrouter-429-upstream-rate-limited.json")) << false
            << kRateLimited;
    }
    void recordedErrorStatuses() { errorStatuses(); }

    void connectionFailures() {
        // Refused: the HTTP client's own error, not a humanised one.
        quint16 freePort;
        {
            // The server takes a port and gives it back at the end of this block, so nothing
            // should be listening there when the client connects.
            TestHttpServer probe;
            freePort = probe.port();
        }
        OpenAiCompatClient refused(QStringLiteral("k"),
                                   QStringLiteral("http://127.0.0.1:%1/v1").arg(freePort),
                                   QStringLiteral("m"), 1.0);
        CollectedChunks r = runStream(refused);
        QCOMPARE(r.errorKind, QStringLiteral("NetworkException"));
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(LlmException(QStringLiteral("x")).toString(), QStringLiteral("LlmException(null): x"));

        // Dropped after some events: what arrived stands, ending as incomplete (or with the reason seen).
        TestHttpServer server;
        // The client treats a connection lost in the middle of the body as an end without an
        // error, provided that something had arrived. The done chunk says "incomplete", so the
        // consumer can still tell that the answer was cut short.
        server.route(
            kPath,
            Response(200)
                .chunked()
                .write("data: {\"choices\":[{\"delta\":{\"content\":\"半\"},\"finish_reason\":null}]}\n\n")
                .pause(10)
                .dropConnection());
        OpenAiCompatClient client = clientFor(server);
        r = runStream(client);
        QCOMPARE(r.errorKind, QString());
        QCOMPARE(r.described(), (QStringList{"text:半", "done:incomplete"}));
    }

    // Stop while the service has not even sent its head: the connection closes at once, nothing is delivered.
    void stopWhileWaitingForHead() {
        TestHttpServer server;
        server.route(kPath, Response().neverRespond());
        OpenAiCompatClient client = clientFor(server);
        CancellationToken stop;
        // Starts the request without waiting for its result, so the test can act while the client
        // is still waiting for the head.
        QCoro::Task<CollectedChunks> task = collectChunks(client.stream({ChatMessage::user("hi")}, {}, stop));
        QVERIFY(server.waitForRequests(1));
        // Taken before the stop, to ask about the same connection afterwards.
        const int connection = server.requests().at(0).connectionId;
        QVERIFY(!server.isConnectionClosed(connection));
        // Stopping is not an error: the task has to finish with no chunks and an empty errorKind,
        // which is checked once the connection is closed.
        stop.cancel();
        QVERIFY(server.waitForConnectionClosed(connection, 100));
        QVERIFY(server.closedByClient(connection));
        const CollectedChunks r = tavi::test::runTask(task);
        QVERIFY(r.chunks.empty());
        QCOMPARE(r.errorKind, QString());
    }

    // Stop between chunks, by token or by dropping the generator: no further chunk, the connection closes
    // although the server would go on for a long time.
    void stopMidStream_data() {
        QTest::addColumn<bool>("dropGenerator");
        QTest::newRow("token") << false;
        QTest::newRow("consumer drops the sequence") << true;
    }
    void stopMidStream() {
        QFETCH(bool, dropGenerator);
        TestHttpServer server;
        QList<QByteArray> events;
        for (int i = 0; i < 50; ++i)
            events.append("data: {\"choices\":[{\"delta\":{\"content\":\"t" + QByteArray::number(i) +
                          "\"}}]}\n\n");
        server.route(kPath, Response::sse(events, 200));
        OpenAiCompatClient client = clientFor(server);
        CancellationToken stop;
        QCoro::Task<CollectedChunks> task =
            collectChunks(client.stream({ChatMessage::user("hi")}, {}, stop), [&](const LlmChunk&) {
                if (dropGenerator)
                    return false;
                stop.cancel();
                return true;
            });
        const CollectedChunks r = tavi::test::runTask(task);
        // Just the first piece, without a done chunk in either row: a stopped stream does not
        // pretend to have ended.
        QCOMPARE(r.described(), QStringList{"text:t0"});
        QCOMPARE(r.errorKind, QString());
        QVERIFY(server.waitForConnectionClosed(1, 2000));
        QVERIFY(server.closedByClient(1));
    }

    // After "[DONE]" nothing more is read: the stream ends at once though the server keeps the body open.
    void doneEndsReading() {
        TestHttpServer server;
        // The server would wait 60 seconds before the next event, so a client that went on reading
        // after [DONE] would keep the connection open and fail the check below.
        server.route(kPath,
                     Response(200).chunked().write("data: [DONE]\n\n").pause(60000).write("data: {}\n\n"));
        OpenAiCompatClient client = clientFor(server);
        const CollectedChunks r = runStream(client);
        QCOMPARE(r.described(), QStringList{"done:~"});
        QVERIFY(server.waitForConnectionClosed(1, 2000));
        QVERIFY(server.closedByClient(1));
    }

    // The lean reading of events gives exactly what the whole JSON tree gives: every hand-made stream above,
    // our own stream files and (when present) every recorded one, cut into pieces of a few sizes.
    void leanAndTreeAgree_data() {
        // Brings the four columns and the hand-made rows. The file rows added below must fill the
        // same columns, although leanAndTreeAgree() reads only the body.
        streamLines_data();
        for (const QString& folder :
             {testDataPath(QStringLiteral("sse")), fixturePath(QStringLiteral("sse"))}) {
            // A folder that is not there is passed over, so the comparison also runs without the
            // recorded streams.
            const QDir dir(folder);
            if (!dir.exists())
                continue;
            QDirIterator it(dir.path(), {QStringLiteral("*.txt")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QTest::newRow(qPrintable(dir.relativeFilePath(path)))
                    << readTestFile(path) << QStringList{} << QString() << QString();
            }
        }
    }
    void leanAndTreeAgree() {
        QFETCH(QByteArray, body);
        // Reads the body with one kind of parsing, cut into pieces of the given size, and gives
        // the chunks and the failure as text. It uses the parser directly, so no server, key or
        // time limit plays a part.
        auto read = [&](SseChunkParser::Parsing parsing, qsizetype cut) {
            SseChunkParser parser(parsing);
            std::vector<LlmChunk> chunks;
            QString failure;
            try {
                // Stops once the parser has seen the end marker, as the client does; the last
                // piece may be shorter than cut.
                for (qsizetype at = 0; at < body.size() && !parser.isDone(); at += cut)
                    parser.feed(QByteArrayView(body).sliced(at, std::min(cut, body.size() - at)), chunks);
                // Belongs inside the try, since a body with nothing usable in it is reported as a
                // failure only when the input ends. It also releases text that was still held
                // back.
                parser.finish(chunks);
            } catch (const LlmException& e) {
                failure = "LlmException:" + e.message();
            } catch (const StreamFormatException& e) {
                failure = "StreamFormatException:" + e.message();
            }
            QStringList out;
            for (const LlmChunk& c : chunks)
                out << describe(c);
            // Added even when it is empty, so both readings have the same layout and a difference
            // in the error alone shows up too.
            out << failure;
            return out;
        };
        // The whole tree with the body in one piece is the reference. The lean reading must match
        // it however the input is cut: with single bytes each line, character and escape is split,
        // and with body.size() + 1 nothing is.
        const QStringList tree = read(SseChunkParser::Parsing::tree, body.size() + 1);
        for (qsizetype cut : {qsizetype(1), qsizetype(7), qsizetype(4096), body.size() + 1})
            QCOMPARE(read(SseChunkParser::Parsing::lean, cut), tree);
    }

    // Time limits: no head within the head limit, or silence longer than the idle limit once streaming, end
    // the stream with an error naming the wait; what arrived before is delivered first.
    void timeLimits_data() {
        QTest::addColumn<Response>("response");
        QTest::addColumn<int>("headMs");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error");
        const QByteArray piece = "data: {\"choices\":[{\"delta\":{\"content\":\"半\"}}]}\n\n";
        const QString headError =
            "等了 0.3 秒，模型服务还是没有回应，这次请求已放弃。过会儿再试，或者去设置里检查一下接口地址。";
        const QString idleError = "模型的回答断了：已经 0.3 秒没有收到新内容，这次请求已放弃。";
        // One limit is set to 300 ms and the other to a minute, so the row shows which of the two
        // ended the stream. The 0.3 seconds in the messages come from these 300 ms.
        QTest::newRow("no head") << Response().neverRespond() << 300 << 60000 << QStringList{} << headError;
        // The head is sent at once, so the head limit is met and the silence after it falls under
        // the idle limit.
        QTest::newRow("head then silence") << Response(200).chunked().pause(60000).write(piece) << 60000
                                           << 300 << QStringList{} << idleError;
        QTest::newRow("silence after a piece")
            << Response(200).chunked().write(piece).pause(60000).write(piece) << 60000 << 300
            << QStringList{"text:半"} << idleError;
        // The body of an error status is read under the idle limit as well. If it stalls, the
        // message names the silence and not the 500.
        QTest::newRow("error body that stalls")
            << Response(500).chunked().write("{\"error\":").pause(60000).write("1}") << 60000 << 300
            << QStringList{} << idleError;
        // The idle limit is about silence, not about the whole answer: slow pieces that keep coming are fine.
        Response slow(200);
        slow.chunked();
        for (int i = 0; i < 6; ++i)
            slow.write(piece).pause(150);
        slow.write("data: [DONE]\n\n");
        QTest::newRow("slow but steady")
            << slow << 60000 << 1500
            << QStringList{"text:半", "text:半", "text:半", "text:半", "text:半", "text:半", "done:~"}
            << QString();
    }
    void timeLimits() {
        QFETCH(Response, response);
        QFETCH(int, headMs);
        QFETCH(int, idleMs);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);
        TestHttpServer server;
        server.route(kPath, response);
        // Built directly because clientFor() has no parameter for the limits. The braces hold the
        // head limit first and the idle limit second.
        OpenAiCompatClient client(QStringLiteral("k"), server.url(QStringLiteral("/v1")).toString(),
                                  QStringLiteral("m"), 1.0, OpenAiCompatClient::defaultClientFactory(),
                                  {std::chrono::milliseconds(headMs), std::chrono::milliseconds(idleMs)});
        const CollectedChunks r = runStream(client);
        QCOMPARE(r.described(), expected);
        QCOMPARE(r.error, error);
        QCOMPARE(r.errorKind, error.isEmpty() ? QString() : QStringLiteral("LlmException"));
        if (!error.isEmpty()) {
            // After giving up, the client has to close the connection itself; otherwise the
            // request would stay open on a server that is still waiting.
            QVERIFY(server.waitForConnectionClosed(1, 5000));
            QVERIFY(server.closedByClient(1));
        }
    }

    // Redirects: within the endpoint's origin the same POST (body and key) is sent again; to another origin
    // (here: another port) nothing is sent and the stream fails naming the target.
    void redirects_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QString>("error");
        for (int status : {301, 302, 307, 308}) {
            QTest::addRow("%d same origin", status) << status << false << QString();
            // "other" is a placeholder: the expected message contains the port of the second
            // server, which is known only when redirects() runs.
            QTest::addRow("%d other origin", status) << status << true << "other";
        }
        // A 303 asks for the target to be fetched with GET, which does not fit a chat request, so
        // it is reported like any other unexpected status.
        QTest::newRow("303 is not followed") << 303 << false << "请求失败（HTTP 303）";
    }
    void redirects() {
        QFETCH(int, status);
        QFETCH(bool, otherOrigin);
        QFETCH(QString, error);
        TestHttpServer server;
        TestHttpServer other;
        const Response answer = Response::sse(
            {"data: {\"choices\":[{\"delta\":{\"content\":\"到了\"}}]}\n\n", "data: [DONE]\n\n"});
        // Both servers could answer at the new path. If the client did follow to the other one, it
        // would succeed there and the checks below would catch it.
        server.route(QStringLiteral("/moved/chat/completions"), answer);
        other.route(QStringLiteral("/moved/chat/completions"), answer);
        // Within the origin the redirect gives just a path, which the client has to resolve
        // against the address it asked; for the other origin it gives the full address.
        const QUrl target = (otherOrigin ? other : server).url(QStringLiteral("/moved/chat/completions"));
        server.route(kPath,
                     Response::redirect(status, otherOrigin ? target.toEncoded() : target.path().toUtf8()));
        if (error == QLatin1String("other"))
            error = QStringLiteral("接口地址把请求转到了另一个站点（127.0.0.1:%1），为了不把 API Key "
                                   "交给别人，没有跟过去。去设置里把接口地址改成服务商给的正确地址。")
                        .arg(other.port());
        OpenAiCompatClient client = clientFor(server);
        const CollectedChunks r = runStream(client);
        QCOMPARE(r.error, error);
        // Checked for both kinds of row: the second server must not see a request at all, since
        // even the headers would hand it the key.
        QCOMPARE(other.requests().size(), 0);
        if (!error.isEmpty()) {
            QCOMPARE(r.errorKind, QStringLiteral("LlmException"));
            // The failure keeps the status of the redirect, and the single request shows that it
            // was not tried again.
            QCOMPARE(r.statusCode.value_or(0), status);
            QCOMPARE(server.requests().size(), 1);
            return;
        }
        QCOMPARE(r.described(), (QStringList{"text:到了", "done:~"}));
        QCOMPARE(server.requests().size(), 2);
        const RecordedRequest& first = server.requests().at(0);
        const RecordedRequest& second = server.requests().at(1);
        QCOMPARE(second.path(), QStringLiteral("/moved/chat/completions"));
        QCOMPARE(second.method, QByteArray("POST"));
        QCOMPARE(second.body, first.body);
        QCOMPARE(second.header("Authorization"), QByteArray("Bearer sk-test"));
    }

    void redirectLoopEnds() {
        TestHttpServer server;
        server.route(kPath, Response::redirect(307, kPath.toUtf8()));
        OpenAiCompatClient client = clientFor(server);
        const CollectedChunks r = runStream(client);
        QCOMPARE(r.error, QStringLiteral("接口地址一直在重定向（超过 5 次），去设置里检查一下接口地址。"));
        // The first request and the kMaxRedirects that were followed; the answer to the last one
        // is refused and not followed.
        QCOMPARE(server.requests().size(), OpenAiCompatClient::kMaxRedirects + 1);
    }

    // Nothing is sent before the consumer asks for the first chunk.
    void lazyUntilListened() {
        int made = 0;
        OpenAiCompatClient client(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:9/v1"),
                                  QStringLiteral("m"), 1.0, [&] {
                                      // Counts how often a network manager is made. The generator
                                      // below is created and destroyed without being asked for a
                                      // chunk, so the count has to stay 0.
                                      ++made;
                                      return std::make_unique<QNetworkAccessManager>();
                                  });
        { auto generator = client.stream({ChatMessage::user("hi")}, {}); }
        QCOMPARE(made, 0);
    }
};

QTEST_GUILESS_MAIN(TestOpenAiCompatClient)
#include "tst_openai_compat_client.moc"
