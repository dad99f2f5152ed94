// Tool policies and the user's approval as the agent loop meets them: who runs unasked, who is asked, what a
// refusal tells the model, what "总是允许" stores, that "never" is not even offered, and a stop while asking.

#include "core/agent/agent_loop.h"
#include "core/tools/tool_approval.h"

#include "support/agent_test_util.h"
#include "support/fake_tool.h"
#include "support/run_task.h"
#include "support/scripted_llm_client.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QTest>
#include <QTimer>

using namespace tavi;
using namespace tavi::test;
using namespace std::chrono_literals;

namespace {

// A tool that starts at "ask", as the tools of MCP servers do.
class AskingTool : public FakeTool {
public:
    using FakeTool::FakeTool;
    ToolPolicy defaultPolicy() const override { return ToolPolicy::Ask; }
    QString serverName() const override { return QStringLiteral("files"); }
    QString serverToolName() const override { return QStringLiteral("read"); }
};

// Wires a scripted model, a registry and an approval together. Policies live in a plain hash that
// tests can fill before run() and inspect afterwards, and each question to the user is recorded in
// asked.
struct Harness {
    std::shared_ptr<ScriptedLlmClient> client = std::make_shared<ScriptedLlmClient>();
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    std::shared_ptr<ToolContext> context =
        std::make_shared<ToolContext>(nullptr, SkillRegistry{}, nullptr, nullptr, nullptr);
    QHash<QString, ToolPolicy> stored;
    QList<ApprovalRequest> asked;
    std::shared_ptr<ToolApproval> approval;

    Harness() {
        // Both callbacks capture this, so a Harness must not be copied or moved once it is built.
        approval = std::make_shared<ToolApproval>(
            [this](const QString& name) -> std::optional<ToolPolicy> {
                // An absent entry is reported as nullopt, not as some default policy, so that the
                // tool's own defaultPolicy() decides.
                if (!stored.contains(name))
                    return std::nullopt;
                return stored.value(name);
            },
            [this](const QString& name, ToolPolicy policy) { stored.insert(name, policy); });
        // The filter holds its own reference to the approval and asks it when tools are offered. A
        // policy stored after construction, as in neverIsNotOffered(), therefore still takes
        // effect.
        registry->setOfferedFilter(
            [a = approval](const TaviTool& tool) { return a->policyOf(tool) != ToolPolicy::Never; });
        // The model calls "t" once, then answers.
        client->turns = {
            {{ToolCallChunk{0, QStringLiteral("c0"), QStringLiteral("t"), QStringLiteral(R"({"p":1})")},
              DoneChunk{QStringLiteral("tool_calls")}},
             nullptr},
            {{TextChunk{QStringLiteral("好")}, DoneChunk{QStringLiteral("stop")}}, nullptr}};
    }

    // Replaces the asker with one that notes the request and answers at once. A test that skips
    // this call leaves the approval with nobody to ask.
    void answerWith(ApprovalAnswer answer) {
        approval->setAsker(
            [this, answer](ApprovalRequest request, CancellationToken) -> QCoro::Task<ApprovalAnswer> {
                asked.append(request);
                co_return answer;
            });
    }

    // The loop is a local object, which works because runTask() collects the whole event stream
    // before returning. Without an argument the token is one that nobody cancels.
    CollectedEvents run(CancellationToken stop = {}) {
        AgentLoop loop(client, registry, context,
                       []() -> QCoro::Task<QString> { co_return QStringLiteral("p"); });
        loop.setApproval(approval);
        return runTask(collectEvents(loop.run({}, ChatMessage::user(QStringLiteral("问")), stop)));
    }

    // What the model was told about the call, in the request after it.
    QString toolAnswer() const {
        // The first request holds the question; the second ends with the tool's message. With
        // fewer than two requests the loop stopped early and there is nothing to read.
        if (client->sentMessages.size() < 2)
            return QString();
        return client->sentMessages.at(1).last().content;
    }
};

} // namespace

class TestToolApproval : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decisions_data();
    void decisions();
    void neverIsNotOffered();
    void stopWhileAsking();
    void requestShowsServerToolAndArguments();
};

void TestToolApproval::decisions_data() {
    QTest::addColumn<bool>("asksByDefault");
    QTest::addColumn<int>("stored"); // -1: the user never chose
    QTest::addColumn<int>("answer"); // -1: no one to ask
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<int>("storedAfter");
    // Works as a marker because each real value is cast from an enum and tested with >= 0 in
    // decisions().
    const int none = -1;
    const int always = int(ToolPolicy::Always), ask = int(ToolPolicy::Ask);
    const int once = int(ApprovalAnswer::allowOnce), forever = int(ApprovalAnswer::allowAlways),
              refuse = int(ApprovalAnswer::refuse);
    // The answer is there but must stay unused: a tool with the default policy runs without a
    // question.
    QTest::newRow("built-in runs unasked") << false << none << once << false << true << none;
    QTest::newRow("mcp tool asks, allowed once") << true << none << once << true << true << none;
    QTest::newRow("allowed always is stored") << true << none << forever << true << true << always;
    QTest::newRow("refused") << true << none << refuse << true << false << none;
    // The asker would refuse, so the tool running proves that the stored choice was used and
    // nobody was asked.
    QTest::newRow("stored always wins") << true << always << refuse << false << true << always;
    // A stored policy also overrides the default in the stricter direction. The refusal applies to
    // this call only, and the stored "ask" stays as it was.
    QTest::newRow("built-in set to ask") << false << ask << refuse << true << false << ask;
    // With no asker a tool that needs approval is refused, not run, and the model reads the same
    // message as after a real refusal.
    QTest::newRow("nobody to ask refuses") << true << none << none << false << false << none;
}

void TestToolApproval::decisions() {
    QFETCH(bool, asksByDefault);
    QFETCH(int, stored);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, runs);
    QFETCH(int, storedAfter);
    Harness h;
    std::shared_ptr<FakeTool> tool = asksByDefault ? std::make_shared<AskingTool>(QStringLiteral("t"))
                                                   : std::make_shared<FakeTool>(QStringLiteral("t"));
    h.registry->registerTool(tool);
    if (stored >= 0)
        h.stored.insert(QStringLiteral("t"), ToolPolicy(stored));
    if (answer >= 0)
        h.answerWith(ApprovalAnswer(answer));
    const CollectedEvents r = h.run();
    // A refusal does not end the run: the call finishes as failed, and a second turn lets the
    // model react to it.
    QCOMPARE(r.described(),
             (QStringList{"turn", "turn-done", "call:t",
                          runs ? QStringLiteral("finished:t:ok") : QStringLiteral("finished:t:fail"), "turn",
                          "text:好", "turn-done", "complete:stop"}));
    QCOMPARE(h.asked.size(), asked ? 1 : 0);
    QCOMPARE(tool->calls, runs ? 1 : 0);
    QCOMPARE(h.toolAnswer(),
             runs ? QStringLiteral("t ok") : QStringLiteral("工具执行失败：用户拒绝了这次调用。"));
    // Maps an absent entry back to -1, so a row can demand that a one-time answer was not stored.
    QCOMPARE(h.stored.contains(QStringLiteral("t")) ? int(h.stored.value(QStringLiteral("t"))) : -1,
             storedAfter);
}

void TestToolApproval::neverIsNotOffered() {
    Harness h;
    auto tool = std::make_shared<FakeTool>(QStringLiteral("t"));
    auto other = std::make_shared<FakeTool>(QStringLiteral("u"));
    h.registry->registerTool(tool);
    h.registry->registerTool(other);
    h.stored.insert(QStringLiteral("t"), ToolPolicy::Never);
    h.answerWith(ApprovalAnswer::allowOnce);
    h.run();
    // Only "u" may appear in the first request; "t" is filtered out before the model sees the
    // list.
    QCOMPARE(h.client->sentTools.at(0).size(), 1);
    QCOMPARE(h.client->sentTools.at(0).first().name, "u");
    // A model that calls it anyway hears it does not exist, and nothing runs or asks.
    QCOMPARE(tool->calls, 0);
    QVERIFY(h.asked.isEmpty());
    // The list of available tools in the message leaves out "t" as well, so the model is not
    // pointed back to it.
    QCOMPARE(h.toolAnswer(), "工具执行失败：没有叫 `t` 的工具。可用的是：u");
}

void TestToolApproval::stopWhileAsking() {
    Harness h;
    auto tool = std::make_shared<AskingTool>(QStringLiteral("t"));
    h.registry->registerTool(tool);
    bool sawStop = false;
    CancellationToken stop;
    // Never answers: the user walks away, then presses stop while the question is up.
    h.approval->setAsker(
        [&sawStop, stop](ApprovalRequest, CancellationToken cancel) -> QCoro::Task<ApprovalAnswer> {
            // Cancels from the event loop, after the asker has suspended. The captured copy of the
            // token shares its state with the one given to run().
            QTimer::singleShot(0, [stop] { stop.cancel(); });
            // Waits on the token the approval passed in, not on the captured one, so the test
            // shows that the stop reaches the asker.
            while (!cancel.isCancelled())
                co_await QCoro::sleepFor(10ms);
            sawStop = true;
            co_return ApprovalAnswer::allowOnce;
        });
    const CollectedEvents r = h.run(stop);
    // Neither a finished event for the call nor a completion follows, and the single request
    // checked below means that no second turn began.
    QCOMPARE(r.described(), (QStringList{"turn", "turn-done", "call:t"}));
    QVERIFY(sawStop);
    QCOMPARE(tool->calls, 0); // an answer that comes after the stop runs nothing
    QCOMPARE(h.client->sentMessages.size(), 1);
}

void TestToolApproval::requestShowsServerToolAndArguments() {
    AskingTool tool(QStringLiteral("files__read"));
    const ApprovalRequest r = ToolApproval::requestFor(
        ToolCall{QStringLiteral("c1"), QStringLiteral("files__read"), Json{{"path", "/tmp/笔记"}, {"n", 2}}},
        tool);
    QCOMPARE(r.server, "files");
    QCOMPARE(r.tool, "read");
    // The text is indented by two spaces, keeps "path" before "n" as written, and shows the
    // Chinese characters unescaped, since this is what the user reads before deciding.
    QCOMPARE(r.argumentsText, "{\n  \"path\": \"/tmp/笔记\",\n  \"n\": 2\n}");
}

QTEST_GUILESS_MAIN(TestToolApproval)
#include "tst_tool_approval.moc"
