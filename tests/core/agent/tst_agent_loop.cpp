// The agent loop: the event sequence of a run, tool-call assembly, the turn limit, every failure path, the
// history repair, recorded provider streams end to end, and stopping in each phase.

#include "core/agent/agent_loop.h"
#include "core/llm/openai_compat_client.h"

#include "support/agent_test_util.h"
#include "support/fake_tool.h"
#include "support/run_task.h"
#include "support/scripted_llm_client.h"
#include "support/test_env.h"
#include "support/test_http_server.h"

#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace tavi;
using namespace tavi::test;
using namespace std::chrono_literals;

namespace {

LlmChunk text(const char* t) {
    return TextChunk{QString::fromUtf8(t)};
}
// An absent optional stands for a field missing from the chunk, an empty string for a field sent
// empty. Services continue a call in either way, so the tests need both.
LlmChunk fragment(int index, std::optional<QString> id, std::optional<QString> name,
                  std::optional<QString> args) {
    return ToolCallChunk{index, std::move(id), std::move(name), std::move(args)};
}
LlmChunk done(std::optional<QString> reason = QStringLiteral("stop")) {
    return DoneChunk{std::move(reason)};
}

// The parts of an AgentLoop, with a scripted client in place of a model. Prompt, context and tools
// are set up before loop() is called, since loop() hands them over as they are at that moment.
struct Harness {
    std::shared_ptr<ScriptedLlmClient> client = std::make_shared<ScriptedLlmClient>();
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    std::shared_ptr<ToolContext> context =
        std::make_shared<ToolContext>(nullptr, SkillRegistry{}, nullptr, nullptr, nullptr);
    QString prompt = QStringLiteral("你是 Tavi");
    // The tool is shared with the registry and returned as well, so a test can read its call
    // counters after the run.
    std::shared_ptr<FakeTool> add(const QString& name, FakeTool::Behaviour behaviour = {}) {
        auto tool = std::make_shared<FakeTool>(name, std::move(behaviour));
        registry->registerTool(tool);
        return tool;
    }
    AgentLoop loop(std::shared_ptr<LlmClient> withClient = nullptr,
                   int maxTurns = AgentLoop::kDefaultMaxTurns) {
        // The lambda holds its own copy of the prompt, so the loop keeps no reference to the
        // harness for it.
        QString p = prompt;
        return AgentLoop(
            withClient ? withClient : client, registry, context,
            [p]() -> QCoro::Task<QString> { co_return p; }, maxTurns);
    }
};

// Built by the assistant factory and then turned into a tool message, so it gets whatever the
// factory fills in. The tool name matches the one callingAssistant() uses.
ChatMessage toolAnswer(const QString& callId, const QString& content = QStringLiteral("r")) {
    ChatMessage m = ChatMessage::assistant(content);
    m.role = Role::tool;
    m.toolCallId = callId;
    m.toolName = QStringLiteral("t");
    return m;
}

// One message asking for a call per id, in the order given, with empty text and empty arguments.
// The ids alone decide how sanitizeHistory() pairs it with answers.
ChatMessage callingAssistant(const QStringList& callIds) {
    QList<ToolCall> calls;
    for (const QString& id : callIds)
        calls.append(ToolCall{id, QStringLiteral("t"), Json::object()});
    return ChatMessage::assistant(QString(), std::nullopt, calls);
}

} // namespace

// Each run is driven by collectEvents, which gathers the events until the run ends or a callback
// drops it; described() turns them into short strings such as "call:a" or "complete:stop". The
// scripted client gives exact chunk orders, and a local HTTP server takes its place where the
// parsing of real streams or the closing of a connection matters.
class TestAgentLoop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Scripted model turns and the events they must give. Tools "a" and "b" answer "a ok" / "b ok".
    void eventSequence_data() {
        // A scripted turn is a list of chunks followed by an exception, or nullptr for none. The
        // exception is raised after the chunks, so text sent before a failure still appears among
        // the events.
        QTest::addColumn<QList<ScriptedTurn>>("turns");
        QTest::addColumn<QStringList>("events");
        // The number of messages in the completion, the user's own included. Zero means that the
        // run ends in a failure and has no completion at all.
        QTest::addColumn<int>("produced");
        QTest::newRow("text only") << QList<ScriptedTurn>{{{text("你"), text("好"), done()}, nullptr}}
                                   << QStringList{"turn", "text:你", "text:好", "turn-done", "complete:stop"}
                                   << 2;
        // The fragments of index 1 arrive first and in two pieces, "{\"x\":" and "1}", with index
        // 0 in between. They are put together by index, and calls start only after turn-done, a
        // before b. The 5 messages are the user's, the asking answer, two tool answers and the
        // final answer.
        QTest::newRow("two tools listed 1 then 0 run in index order")
            << QList<ScriptedTurn>{{{ReasoningChunk{QStringLiteral("想")}, fragment(1, "c1", "b", "{\"x\":"),
                                     fragment(0, "c0", "a", "{}"),
                                     fragment(1, std::nullopt, std::nullopt, "1}"),
                                     UsageChunk{10, 5, std::nullopt}, done(QStringLiteral("tool_calls"))},
                                    nullptr},
                                   {{text("好了"), done()}, nullptr}}
            << QStringList{"turn",   "reason:想",     "usage", "turn-done", "call:a",    "finished:a:ok",
                           "call:b", "finished:b:ok", "turn",  "text:好了", "turn-done", "complete:stop"}
            << 5;
        // Hitting the output limit is a completion and not a failure: the partial text is kept and
        // the reason is passed on.
        QTest::newRow("cut by the output limit")
            << QList<ScriptedTurn>{{{text("半"), done(QStringLiteral("length"))}, nullptr}}
            << QStringList{"turn", "text:半", "turn-done", "complete:length"} << 2;
        QTest::newRow("cut-off stream ends the run as incomplete")
            << QList<ScriptedTurn>{{{text("半"), done(QStringLiteral("incomplete"))}, nullptr}}
            << QStringList{"turn", "text:半", "turn-done", "complete:incomplete"} << 2;
        // The arguments stop in the middle of the JSON. The incomplete reason keeps the call from
        // running at all, so it does not come back to the model as bad arguments either, and no
        // second turn is requested.
        QTest::newRow("cut-off stream runs none of its calls")
            << QList<ScriptedTurn>{{{text("查"), fragment(0, "c0", "a", "{\"x\":"),
                                     done(QStringLiteral("incomplete"))},
                                    nullptr}}
            << QStringList{"turn", "text:查", "turn-done", "complete:incomplete"} << 2;
        // With its only call dropped the turn has nothing to run, so the run completes with an
        // answer that holds no text. It still counts as a message, hence 2.
        QTest::newRow("a call without a name is dropped")
            << QList<ScriptedTurn>{{{fragment(0, "c0", std::nullopt, "{}"), done()}, nullptr}}
            << QStringList{"turn", "turn-done", "complete:stop"} << 2;
        // Neither problem ends the run: each call gets a failed tool answer and the model has
        // another turn. The first turn finishes with "stop", so it is the assembled calls and not
        // a tool_calls reason that lead to the tools.
        QTest::newRow("unknown tool and bad arguments reach the model as failures")
            << QList<ScriptedTurn>{{{fragment(0, "c0", "zzz", "{}"), fragment(1, "c1", "a", "{oops"), done()},
                                    nullptr},
                                   {{text("抱歉"), done()}, nullptr}}
            << QStringList{"turn", "turn-done", "call:zzz",  "finished:zzz:fail", "call:a", "finished:a:fail",
                           "turn", "text:抱歉", "turn-done", "complete:stop"}
            << 5;
        QTest::newRow("model error") << QList<ScriptedTurn>{{{text("a")},
                                                             std::make_exception_ptr(LlmException(
                                                                 QStringLiteral("账户余额不足了"), 402))}}
                                     << QStringList{"turn", "text:a", "failed:账户余额不足了"} << 0;
        // An error that is not an LlmException gets a general prefix before its text, while the
        // row above shows an LlmException's message passed on as it is.
        QTest::newRow("other stream error")
            << QList<ScriptedTurn>{{{},
                                    std::make_exception_ptr(
                                        NetworkException(QStringLiteral("Connection refused")))}}
            << QStringList{"turn", "failed:请求模型时出错：Connection refused"} << 0;
        // The first turn and its tool went through, yet the failure event carries no messages.
        // What was finished by then can be taken only from the earlier events.
        QTest::newRow("error in a later turn reports nothing produced")
            << QList<ScriptedTurn>{{{fragment(0, "c0", "a", "{}"), done()}, nullptr},
                                   {{}, std::make_exception_ptr(std::runtime_error("boom"))}}
            << QStringList{"turn",          "turn-done", "call:a",
                           "finished:a:ok", "turn",      "failed:请求模型时出错：boom"}
            << 0;
    }
    void eventSequence() {
        QFETCH(QList<ScriptedTurn>, turns);
        QFETCH(QStringList, events);
        QFETCH(int, produced);
        Harness h;
        auto a = h.add(QStringLiteral("a"));
        h.add(QStringLiteral("b"));
        h.client->turns = turns;
        AgentLoop loop = h.loop();
        const ChatMessage user = ChatMessage::user(QStringLiteral("问"));
        const CollectedEvents r = tavi::test::runTask(collectEvents(loop.run({}, user)));
        QCOMPARE(r.described(), events);
        // A failed run has no completion to inspect, so the checks on messages below apply to
        // completed runs only.
        if (produced == 0) {
            QVERIFY(!r.completion());
            return;
        }
        QVERIFY(r.completion());
        const QList<ChatMessage>& messages = r.completion()->messages;
        QCOMPARE(messages.size(), produced);
        QCOMPARE(messages.first(), user);
        // Whatever the run produced is exactly what the model was sent after its system prompt and history.
        const QList<ChatMessage>& lastRequest = h.client->sentMessages.last();
        QCOMPARE(lastRequest.first().role, Role::system);
        QCOMPARE(lastRequest.first().content, QStringLiteral("你是 Tavi"));
        // The last request was sent before the final answer existed. In the two-tool row it holds
        // the system prompt and 4 messages, which must equal the first 4 of the 5 produced.
        QCOMPARE(lastRequest.mid(1), messages.mid(0, lastRequest.size() - 1));
        QCOMPARE(messages.last().role, Role::assistant);
    }

    // What the assistant and tool messages of a two-tool turn hold.
    void producedMessages() {
        Harness h;
        h.add(QStringLiteral("a"), FakeTool::immediate(QStringLiteral("A 的结果")));
        // Answers with a failure result instead of throwing, to show how a tool's own failure is
        // worded for the model.
        h.add(QStringLiteral("b"), [](Json, std::shared_ptr<ToolContext>) -> QCoro::Task<ToolResult> {
            co_return ToolResult::failure(QStringLiteral("没找到"));
        });
        // Index 1 comes first, with an empty id and its arguments split into "{\"q\"" and ":1}".
        // Index 0 has no id and empty argument text. Together they cover the made-up ids, the
        // ordering and the joining that are checked below.
        h.client->turns = {
            {{text("先查"), ReasoningChunk{QStringLiteral("嗯")}, fragment(1, "", "b", "{\"q\""),
              fragment(0, std::nullopt, "a", ""), fragment(1, "", "", ":1}"), done()},
             nullptr},
            {{text("完"), done()}, nullptr}};
        AgentLoop loop = h.loop();
        const CollectedEvents r = tavi::test::runTask(collectEvents(loop.run({}, ChatMessage::user("问"))));
        QVERIFY(r.completion());
        const QList<ChatMessage>& m = r.completion()->messages;
        QCOMPARE(m.size(), 5);
        const ChatMessage& assistant = m.at(1);
        QCOMPARE(assistant.role, Role::assistant);
        QCOMPARE(assistant.content, QStringLiteral("先查"));
        QCOMPARE(assistant.reasoning.value_or(QString()), QStringLiteral("嗯"));
        QVERIFY(assistant.id.startsWith(QStringLiteral("msg_")));
        QVERIFY(assistant.hasToolCalls());
        QCOMPARE(assistant.toolCalls->size(), 2);
        // Index 0 had no id: "call_0". Index 1's empty continuation id and name did not erase the first ones
        // (the first fragment's own "" id counts as none).
        QCOMPARE(assistant.toolCalls->at(0).id, QStringLiteral("call_0"));
        QCOMPARE(assistant.toolCalls->at(0).name, QStringLiteral("a"));
        // Empty argument text counts as a call without arguments and becomes an empty object; it
        // is not treated as JSON that failed to parse.
        QCOMPARE(assistant.toolCalls->at(0).arguments, Json::object());
        QCOMPARE(assistant.toolCalls->at(1).id, QStringLiteral("call_1"));
        QCOMPARE(assistant.toolCalls->at(1).name, QStringLiteral("b"));
        QCOMPARE(dumpJson(assistant.toolCalls->at(1).arguments), QByteArray("{\"q\":1}"));
        QCOMPARE(m.at(2).role, Role::tool);
        QCOMPARE(m.at(2).content, QStringLiteral("A 的结果"));
        QCOMPARE(m.at(2).toolCallId.value_or(QString()), QStringLiteral("call_0"));
        QCOMPARE(m.at(2).toolName.value_or(QString()), QStringLiteral("a"));
        QVERIFY(!m.at(2).toolFailed);
        // The prefix is part of the content, so the model can read that the call failed. The
        // toolFailed flag tells the same to code, which need not look at the text.
        QCOMPARE(m.at(3).content, QStringLiteral("工具执行失败：没找到"));
        QVERIFY(m.at(3).toolFailed);
        QCOMPARE(m.at(3).toolCallId.value_or(QString()), QStringLiteral("call_1"));
        QVERIFY(!m.at(4).hasToolCalls());
        QVERIFY(!m.at(4).reasoning);
        // The tools were offered sorted by name, every turn.
        QCOMPARE(h.client->sentTools.size(), 2);
        QCOMPARE(h.client->sentTools.at(0).at(0).name, QStringLiteral("a"));
        QCOMPARE(h.client->sentTools.at(1).at(1).name, QStringLiteral("b"));
        // Each round announced its answer's id before streaming it, and rounds never share one.
        QStringList announced;
        QStringList answered;
        for (const AgentEvent& e : r.events) {
            if (const auto* started = std::get_if<TurnStarted>(&e))
                announced << started->answerId;
            else if (const auto* complete = std::get_if<TurnComplete>(&e))
                answered << complete->message.id;
        }
        // Messages 1 and 4 are the answers of the two rounds; 2 and 3 are tool answers, which no
        // TurnStarted announces.
        QCOMPARE(announced, (QStringList{m.at(1).id, m.at(4).id}));
        QCOMPARE(answered, announced);
        QVERIFY(announced.at(0) != announced.at(1));
    }

    void maxTurns() {
        Harness h;
        auto tool = h.add(QStringLiteral("a"));
        // No turns are scripted, so every request is answered by this fallback. It asks for the
        // tool again each time, and only the turn limit can end the run.
        h.client->fallback = [] {
            return ScriptedTurn{{fragment(0, "c", "a", "{}"), done(QStringLiteral("tool_calls"))}, nullptr};
        };
        AgentLoop loop = h.loop(nullptr, 8);
        const CollectedEvents r = tavi::test::runTask(collectEvents(loop.run({}, ChatMessage::user("问"))));
        QCOMPARE(r.described().count(QStringLiteral("turn")), 8);
        QCOMPARE(r.described().last(), QStringLiteral("complete:max_turns"));
        // The tool calls of the eighth turn still run, although no ninth request will carry their
        // result.
        QCOMPARE(tool->calls, 8);
        // The last turn's tool answer is in the produced list though the model never saw it.
        QCOMPARE(r.completion()->messages.size(), 1 + 8 * 2);
        QCOMPARE(r.completion()->messages.last().role, Role::tool);
        // One request per turn. The produced list has 1 + 8 * 2 = 17 messages: the user's, then an
        // asking answer and a tool answer for each turn.
        QCOMPARE(h.client->sentMessages.size(), 8);
    }

    void promptFailure() {
        Harness h;
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception therefore arrives when the loop awaits the prompt, not at the call itself.
        AgentLoop loop(h.client, h.registry, h.context, []() -> QCoro::Task<QString> {
            throw TaviException(QStringLiteral("database is locked"));
            co_return QString();
        });
        const CollectedEvents r = tavi::test::runTask(collectEvents(loop.run({}, ChatMessage::user("问"))));
        // The prompt is fetched before the first turn is announced, so there is no "turn" event,
        // and no request reaches the client.
        QCOMPARE(r.described(), QStringList{"failed:准备上下文失败：database is locked"});
        QVERIFY(h.client->sentMessages.isEmpty());
    }

    // Chat services of the OpenAI kind reject a history in which a call has no answer or an answer
    // has no call. The rows show which half of a broken pair is removed and what stays.
    void sanitizeHistory_data() {
        QTest::addColumn<QList<ChatMessage>>("history");
        QTest::addColumn<QStringList>("expected"); // role:calls, e.g. "assistant:c1,c2", "tool:c1", "user"
        const ChatMessage user = ChatMessage::user("u");
        QTest::newRow("no tools unchanged") << QList<ChatMessage>{user, ChatMessage::assistant("a"), user}
                                            << QStringList{"user", "assistant:", "user"};
        // The same id appears twice. The answer ahead of the call goes, the one right after it
        // stays, so position counts as well as the id.
        QTest::newRow("answer before its call is dropped")
            << QList<ChatMessage>{toolAnswer("c1"), callingAssistant({"c1"}), toolAnswer("c1")}
            << QStringList{"assistant:c1", "tool:c1"};
        // Only the unanswered c1 is taken out of the message. The message itself stays with c2,
        // because that call has its answer.
        QTest::newRow("unanswered call stripped")
            << QList<ChatMessage>{callingAssistant({"c1", "c2"}), toolAnswer("c2"), user}
            << QStringList{"assistant:c2", "tool:c2", "user"};
        QTest::newRow("all unanswered: no tool calls left")
            << QList<ChatMessage>{callingAssistant({"c1"}), user} << QStringList{"assistant:", "user"};
        // A tool message whose id is absent, not merely empty. It stands between the call and the
        // real answer and must not stop that answer from being matched.
        ChatMessage noId = toolAnswer("x");
        noId.toolCallId.reset();
        QTest::newRow("answer without id dropped")
            << QList<ChatMessage>{callingAssistant({"c1"}), noId, toolAnswer("c1")}
            << QStringList{"assistant:c1", "tool:c1"};
        // Services that number calls per round reuse ids: an earlier round's answer does not answer a later
        // call that was cut off (a turn killed while its tool ran).
        QTest::newRow("repeated id, later call unanswered")
            << QList<ChatMessage>{callingAssistant({"c1"}), toolAnswer("c1"), user, callingAssistant({"c1"}),
                                  user}
            << QStringList{"assistant:c1", "tool:c1", "user", "assistant:", "user"};
        // Answers count only while they follow the asking message directly. The user message
        // closes that stretch, so the call is stripped as unanswered and the late answer dropped.
        QTest::newRow("answer after another message dropped")
            << QList<ChatMessage>{callingAssistant({"c1"}), user, toolAnswer("c1")}
            << QStringList{"assistant:", "user"};
    }
    void sanitizeHistory() {
        QFETCH(QList<ChatMessage>, history);
        QFETCH(QStringList, expected);
        // The copy is compared after the call to show that the repair works on its own list and
        // leaves the caller's history as it was.
        const QList<ChatMessage> before = history;
        const QList<ChatMessage> out = AgentLoop::sanitizeHistory(history);
        QCOMPARE(history, before);
        QStringList shape;
        for (const ChatMessage& m : out) {
            QString s = roleName(m.role);
            if (m.role == Role::assistant) {
                QStringList ids;
                if (m.toolCalls)
                    for (const ToolCall& c : *m.toolCalls)
                        ids.append(c.id);
                s += QLatin1Char(':') + ids.join(QLatin1Char(','));
                // A message that lost all its calls must have no list at all. An empty one would
                // add this mark and fail the comparison, where a plain join of ids could not tell
                // the two apart.
                if (m.toolCalls && m.toolCalls->isEmpty())
                    s += QStringLiteral("(empty list)");
            } else if (m.role == Role::tool) {
                s += QLatin1Char(':') + m.toolCallId.value_or(QString());
            }
            shape.append(s);
        }
        QCOMPARE(shape, expected);
        // A message that keeps all its calls is the same value; history reaches the model after the prompt.
        if (!out.isEmpty() && out.first().role == Role::user)
            QCOMPARE(out.first(), history.first());
    }

    // Provider streams through the real client: the calls the model asked for, as the loop runs them. These
    // are written to reproduce each provider's way of continuing a call; the recorded ones follow.
    void toolCalls_data() {
        // Each expected call is written as id, name and compact arguments joined by "|". The test
        // takes the strings apart again to register the tools and to check the answers.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("calls"); // id|name|compact arguments
        auto own = [](const char* name) {
            return testDataPath(QStringLiteral("sse/") + QLatin1String(name));
        };
        // Later chunks of this call carry an empty name, which must not replace web_search.
        QTest::newRow("empty name continuation")
            << own("tool-call-empty-name-continuation.txt")
            << QStringList{"call_glm_1|web_search|{\"query\":\"柏林天气\"}"};
        QTest::newRow("empty id continuation") << own("tool-call-empty-id-continuation.txt")
                                               << QStringList{"call_qw_1|weather|{\"location\":\"杭州\"}"};
        // The ids are null in the later chunks, so the pieces of the two calls can be kept apart
        // only by their index.
        QTest::newRow("null id continuations after text")
            << own("text-then-tool-calls-null-ids.txt")
            << QStringList{"functions.add:0|add|{\"a\":2,\"b\":3}",
                           "functions.multiply:1|multiply|{\"a\":2,\"b\":3}"};
        // One piece of the arguments ends between a backslash and the character it escapes. The
        // pieces have to be joined as text and parsed once at the end, since neither is valid JSON
        // alone.
        QTest::newRow("parallel, arguments split inside an escape")
            << own("parallel-tool-calls-split-arguments.txt")
            << QStringList{"call_p1|search|{\"q\":\"说\\\"你好\\\"\"}", "call_p2|get_product_name|{}"};
        QTest::newRow("after reasoning") << own("reasoning-then-tool-call.txt")
                                         << QStringList{"1wNpq|weather|{\"location\":\"Florence, Italy\"}"};
    }
    void toolCalls() {
        QFETCH(QString, path);
        QFETCH(QStringList, calls);
        TestHttpServer server;
        // The queued stream answers the first request. Once it is used up, the route below answers
        // with plain text, which ends the run after the tools have been called.
        server.enqueue(QStringLiteral("/v1/chat/completions"), Response::sseFile(path));
        server.route(
            QStringLiteral("/v1/chat/completions"),
            Response::sse(
                {"data: {\"choices\":[{\"delta\":{\"content\":\"好\"},\"finish_reason\":\"stop\"}]}\n\n",
                 "data: [DONE]\n\n"}));
        Harness h;
        // Field 1 of the expected string is the tool's name. Without a registered tool the call
        // would come back as a failure for an unknown tool.
        for (const QString& c : calls)
            h.add(c.section(QLatin1Char('|'), 1, 1));
        auto client = std::make_shared<OpenAiCompatClient>(
            QStringLiteral("k"), server.url(QStringLiteral("/v1")).toString(), QStringLiteral("m"), 0.5);
        AgentLoop loop = h.loop(client);
        const CollectedEvents r = tavi::test::runTask(collectEvents(loop.run({}, ChatMessage::user("问"))));
        QCOMPARE(r.described().last(), QStringLiteral("complete:stop"));
        QStringList seen;
        for (const AgentEvent& e : r.events) {
            // Builds the same id|name|arguments form from the events, so the comparison also
            // covers the order in which the calls started.
            if (auto* s = std::get_if<ToolCallStarted>(&e))
                seen.append(s->call.id + QLatin1Char('|') + s->call.name + QLatin1Char('|') +
                            QString::fromUtf8(dumpJson(s->call.arguments)));
        }
        QCOMPARE(seen, calls);
        // The second request answers each call by its id.
        QCOMPARE(server.requests().size(), 2);
        const Json second = Json::parse(server.requests().at(1).body.toStdString());
        const Json& sent = second["messages"];
        for (qsizetype i = 0; i < calls.size(); ++i) {
            // The tool answers are the last messages of the request, in call order. With two calls
            // and five messages, i = 0 gives 5 - 2 + 0 = 3 and i = 1 gives 4.
            const Json& answer = sent[sent.size() - calls.size() + i];
            QCOMPARE(answer["role"].get<std::string>(), std::string("tool"));
            QCOMPARE(QString::fromStdString(answer["tool_call_id"].get<std::string>()),
                     calls.at(i).section(QLatin1Char('|'), 0, 0));
        }
    }

    void recordedToolCalls_data() {
        TAVI_REQUIRE_FIXTURES();
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("glm empty name continuation")
            << fixturePath(QStringLiteral("sse/glm/zai-glm-tool-call-empty-name-continuation.txt"))
            << QStringList{
                   "chatcmpl-tool-9f149c74c42f265b|webSearchTool|{\"query\":\"current Berlin weather\"}"};
        QTest::newRow("qwen empty id continuation")
            << fixturePath(QStringLiteral("sse/qwen-dashscope/qwen3-max-tool-call.txt"))
            << QStringList{"call_eee11723464a4b9eb8cee71d|weather|{\"location\":\"San Francisco\"}"};
        QTest::newRow("siliconflow null ids")
            << fixturePath(
                   QStringLiteral("sse/siliconflow/kimi-k2-via-openrouter-siliconflow-multi-tool.txt"))
            << QStringList{"functions.add:0|add|{\"a\":2,\"b\":3}",
                           "functions.multiply:1|multiply|{\"a\":2,\"b\":3}"};
        QTest::newRow("openai parallel")
            << fixturePath(QStringLiteral("sse/openai/gpt-4o-parallel-tool-calls.txt"))
            << QStringList{"call_NS4iQj14cDFwc0BnrKqDHavt|get_weather|{\"city\":\"Mexico City\"}",
                           "call_SkGkkGDvHQEEk0CGbnAh2AQw|get_product_name|{}"};
        // Long arguments arriving in many small pieces, with spaces and nested objects inside,
        // must come out as one value with nothing lost at the joins.
        QTest::newRow("openai 42 fragments")
            << fixturePath(QStringLiteral("sse/openai/gpt-4o-tool-call-42-fragments.txt"))
            << QStringList{
                   "call_QcKhHXwXzqOXJUUHJb1TB2V5|final_result|{\"answers\":[{\"label\":\"Capital of the "
                   "country\",\"answer\":\"Mexico City\"},{\"label\":\"Weather in the "
                   "capital\",\"answer\":\"Sunny\"},{\"label\":\"Product name\",\"answer\":\"Pydantic "
                   "AI\"}]}"};
        QTest::newRow("deepseek with reasoning")
            << fixturePath(QStringLiteral("sse/deepseek/deepseek-v4-tool-call.txt"))
            << QStringList{"call_00_IhCAliIHtM9gKpgfqbBV9873|weather|{\"location\":\"San Francisco\"}"};
        QTest::newRow("glm multi tool")
            << fixturePath(QStringLiteral("sse/glm/zai-glm-4.7-flash-multi-tool.txt"))
            << QStringList{"call_4f8cb52342424eb9bbc1b20e|add|{\"a\":2,\"b\":3}",
                           "call_0d06add371834452b339ffdb|multiply|{\"a\":2,\"b\":3}"};
        QTest::newRow("llama.cpp")
            << fixturePath(QStringLiteral("sse/llama-cpp/llama-server-gpt-oss-thinking-tool-call.txt"))
            << QStringList{"1wNpqrejg1FCTjf6xq8JRCGKgWZO74AL|weather|{\"location\":\"Florence, "
                           "Italy\"}"};
    }
    // QFETCH looks up columns by name in the current row, so the body of toolCalls() works for
    // these rows too. Both data functions must therefore keep the column names path and calls.
    void recordedToolCalls() { toolCalls(); }

    // Stop while the model has not answered at all: no further event, the request closes at once.
    void stopWhileWaitingForModel() {
        TestHttpServer server;
        // The request is accepted but gets no answer, so the loop stays in the wait for the
        // model's first chunk.
        server.route(QStringLiteral("/v1/chat/completions"), Response().neverRespond());
        Harness h;
        auto client = std::make_shared<OpenAiCompatClient>(
            QStringLiteral("k"), server.url(QStringLiteral("/v1")).toString(), QStringLiteral("m"), 0.5);
        AgentLoop loop = h.loop(client);
        CancellationToken stop;
        // The task is started without being awaited, so the test can cancel while the run is
        // suspended inside the request.
        QCoro::Task<CollectedEvents> task = collectEvents(loop.run({}, ChatMessage::user("问"), stop));
        // The cancel must not come before the request has arrived; there would be no connection
        // yet whose closing could be watched.
        QVERIFY(server.waitForRequests(1));
        const int connection = server.requests().at(0).connectionId;
        stop.cancel();
        QVERIFY(server.waitForConnectionClosed(connection, 100));
        const CollectedEvents r = tavi::test::runTask(task);
        // The stop is silent: neither a failed nor a complete event follows the turn's start, so a
        // consumer has to know from its own token why the run ended.
        QCOMPARE(r.described(), QStringList{"turn"});
    }

    // Stop while a tool runs: the wait ends at once, the call reports nothing, the next call never starts,
    // and the abandoned tool still finishes on its own.
    void stopWhileToolRuns() {
        Harness h;
        QStringList log;
        // Replaced before h.loop() is called, because the loop receives the context that the
        // harness holds at that time.
        h.context = std::make_shared<ToolContext>(nullptr, SkillRegistry{}, nullptr, nullptr,
                                                  [&log](const QString& line) { log.append(line); });
        // The tool's delay of 300 is far longer than the 20 ms after which the stop comes, so the
        // cancel falls into the running call.
        auto slow = h.add(QStringLiteral("a"), FakeTool::delayed(300, QStringLiteral("a")));
        auto next = h.add(QStringLiteral("b"));
        h.client->turns = {{{fragment(0, "c0", "a", "{}"), fragment(1, "c1", "b", "{}"), done()}, nullptr}};
        AgentLoop loop = h.loop();
        CancellationToken stop;
        const CollectedEvents r = tavi::test::runTask(
            collectEvents(loop.run({}, ChatMessage::user("问"), stop), [&](const AgentEvent& e) {
                // Stop once the tool is under way.
                if (std::holds_alternative<ToolCallStarted>(e))
                    QTimer::singleShot(20, [&stop] { stop.cancel(); });
                // Returning true keeps the run going, so it can end only through the token here.
                // Returning false would drop it, as stopAtEvent() does.
                return true;
            }));
        QCOMPARE(r.described(), (QStringList{"turn", "turn-done", "call:a"}));
        // The call has begun but not finished when the run is already over, which shows that the
        // loop did not wait for the tool.
        QCOMPARE(slow->calls, 1);
        QCOMPARE(slow->finished, 0);
        QCOMPARE(next->calls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(slow->finished, 1, 5000);
        // Checked again after the slow tool has finished, since its late end must not set the
        // second call going.
        QCOMPARE(next->calls, 0);
    }

    // A consumer that stops at an event (by token or by dropping the run) gets nothing more and starts
    // nothing.
    void stopAtEvent_data() {
        // "at" is the description of the event at which the consumer stops. "drop" selects the
        // way: true leaves the run by returning false from the callback, false cancels the token
        // and goes on listening.
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("text, token") << "text:a" << false << QStringList{"turn", "text:a"};
        QTest::newRow("text, drop") << "text:a" << true << QStringList{"turn", "text:a"};
        // The turn is complete and both calls are assembled by then, yet neither is started.
        QTest::newRow("turn done, token")
            << "turn-done" << false << QStringList{"turn", "text:a", "text:b", "turn-done"};
        // The stop falls between two calls of the same turn: the first has reported, and the
        // second must not even be announced.
        QTest::newRow("tool finished, drop")
            << "finished:t:ok" << true
            << QStringList{"turn", "text:a", "text:b", "turn-done", "call:t", "finished:t:ok"};
    }
    void stopAtEvent() {
        QFETCH(QString, at);
        QFETCH(bool, drop);
        QFETCH(QStringList, expected);
        Harness h;
        auto tool = h.add(QStringLiteral("t"));
        // Both calls go to the same tool, so its counter tells one execution from two.
        h.client->turns = {
            {{text("a"), text("b"), fragment(0, "c0", "t", "{}"), fragment(1, "c1", "t", "{}"), done()},
             nullptr}};
        AgentLoop loop = h.loop();
        CancellationToken stop;
        const CollectedEvents r = tavi::test::runTask(
            collectEvents(loop.run({}, ChatMessage::user("问"), stop), [&](const AgentEvent& e) {
                if (describe(e) != at)
                    return true;
                if (drop)
                    return false;
                // The callback still returns true after the cancel, so any event the loop sent
                // afterwards would be collected and break the comparison.
                stop.cancel();
                return true;
            }));
        QCOMPARE(r.described(), expected);
        // Only the row that stops at the finished event lets the tool run, and then once; the
        // other rows stop before any call starts.
        QCOMPARE(tool->calls, at.startsWith(QStringLiteral("finished")) ? 1 : 0);
        // No second request is made, not even in the row where a tool has finished and its answer
        // would be next to go to the model.
        QCOMPARE(h.client->sentMessages.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAgentLoop)
#include "tst_agent_loop.moc"
