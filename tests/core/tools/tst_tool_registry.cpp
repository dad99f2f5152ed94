// The tool contract: argument readers, the registry's lookup, refusal and time limits, and the guarantee
// that a tool outliving its limit (or a stop) keeps running safely while its late result is dropped.

#include "core/tools/builtin/web_fetch.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"

#include "support/fake_tool.h"
#include "support/run_task.h"

#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <stdexcept>

using namespace tavi;
using namespace tavi::test;
using namespace std::chrono_literals;

namespace {

// The log pointer may be null, in which case lines are dropped. Otherwise the list must outlive
// the context, which can be held by a tool that is still running.
std::shared_ptr<ToolContext> makeContext(QStringList* log = nullptr) {
    return std::make_shared<ToolContext>(nullptr, SkillRegistry{}, nullptr, nullptr,
                                         [log](const QString& line) {
                                             if (log)
                                                 log->append(line);
                                         });
}

ToolCall callOf(const QString& name, const QString& arguments = QStringLiteral("{}")) {
    return ToolCall{QStringLiteral("call_1"), name, ToolCall::decodeArguments(arguments)};
}

// Records the token it was called with, so a test sees whether the registry told it its result is unwanted.
class StoppableTool : public FakeTool {
public:
    using FakeTool::FakeTool;
    // Keeps the token before the work starts, then hands over to the normal call(), so timing and
    // result are those of a plain FakeTool.
    QCoro::Task<ToolResult> callStoppable(Json arguments, std::shared_ptr<ToolContext> context,
                                          CancellationToken stop) override {
        token = stop;
        return call(std::move(arguments), std::move(context));
    }
    // Empty until the registry has called the tool, which lets a test tell "never called" from
    // "called and not cancelled".
    std::optional<CancellationToken> token;
};

// Its class name is part of what outcomes() expects, so renaming it changes the expected text.
class SampleException : public TaviException {
public:
    using TaviException::TaviException;
};

} // namespace

class TestToolRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One value under key "k" is read by all three readers, so each row shows how the same input
    // counts as required text, optional text and integer.
    void readers_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("required"); // "!" + message when it throws
        QTest::addColumn<QString>("optional"); // "~" when nothing
        QTest::addColumn<qint64>("integer");   // fallback is -1
        QTest::newRow("text") << R"({"k":"  hello "})"
                              << "hello"
                              << "hello" << qint64(-1);
        // Text made of white space counts as missing, exactly as an absent key does.
        QTest::newRow("blank") << R"({"k":" \t\n"})"
                               << "!缺少必填参数 `k`"
                               << "~" << qint64(-1);
        QTest::newRow("absent") << R"({})"
                                << "!缺少必填参数 `k`"
                                << "~" << qint64(-1);
        // Number text satisfies both kinds of reader, whereas a real number is not accepted as
        // text in the rows below.
        QTest::newRow("number text") << R"({"k":"12"})"
                                     << "12"
                                     << "12" << qint64(12);
        QTest::newRow("float") << R"({"k":12.9})"
                               << "!缺少必填参数 `k`"
                               << "~" << qint64(12);
        // The fraction is cut towards zero: -3.7 gives -3, where rounding down would give -4.
        QTest::newRow("negative float") << R"({"k":-3.7})"
                                        << "!缺少必填参数 `k`"
                                        << "~" << qint64(-3);
        QTest::newRow("integer") << R"({"k":7})"
                                 << "!缺少必填参数 `k`"
                                 << "~" << qint64(7);
        QTest::newRow("not a number") << R"({"k":"abc"})"
                                      << "abc"
                                      << "abc" << qint64(-1);
        // True is not read as 1; the integer reader falls back.
        QTest::newRow("bool") << R"({"k":true})"
                              << "!缺少必填参数 `k`"
                              << "~" << qint64(-1);
    }
    void readers() {
        QFETCH(QString, arguments);
        QFETCH(QString, required);
        QFETCH(QString, optional);
        QFETCH(qint64, integer);
        const Json args = Json::parse(arguments.toStdString());
        const QString key = QStringLiteral("k");
        if (required.startsWith(QLatin1Char('!'))) {
            try {
                TaviTool::requireString(args, key);
                // QFAIL returns from the test, so a reader that wrongly accepts the value cannot
                // slip past the catch block.
                QFAIL("requireString accepted a missing value");
            } catch (const ToolInputException& e) {
                QCOMPARE(e.message(), required.mid(1));
            }
        } else {
            QCOMPARE(TaviTool::requireString(args, key), required);
        }
        QCOMPARE(TaviTool::optionalString(args, key).value_or(QStringLiteral("~")), optional);
        QCOMPARE(TaviTool::optionalInt(args, key, -1), integer);
    }

    void orderAndLookup() {
        ToolRegistry registry;
        registry.registerTool(std::make_shared<FakeTool>(QStringLiteral("http_fetch")));
        registry.registerTool(std::make_shared<FakeTool>(QStringLiteral("get_time")));
        registry.registerTool(std::make_shared<FakeTool>(QStringLiteral("browser_back")), 60s);
        // Registering a name again replaces the tool in its place.
        auto replacement =
            std::make_shared<FakeTool>(QStringLiteral("get_time"), FakeTool::immediate("新的"));
        registry.registerTool(replacement);

        QStringList specNames;
        for (const ToolSpec& spec : registry.specs())
            specNames.append(spec.name);
        // Specs come sorted by name, while the not-found message further down lists the tools in
        // registration order. The replaced get_time keeps its middle place there.
        QCOMPARE(specNames, (QStringList{"browser_back", "get_time", "http_fetch"}));
        QCOMPARE(registry.specs().at(1).description, QStringLiteral("测试工具 get_time"));
        QCOMPARE(registry.timeoutOf(QStringLiteral("browser_back")), 60000ms);
        // The second registration gave no limit, so the default of 30 seconds applies.
        QCOMPARE(registry.timeoutOf(QStringLiteral("get_time")), 30000ms);

        auto context = makeContext();
        ToolInvocation inv =
            tavi::test::runTask(registry.invoke(callOf(QStringLiteral("get_time")), context));
        QVERIFY(inv.result.ok);
        QCOMPARE(inv.result.content, QStringLiteral("新的"));
        QCOMPARE(replacement->calls, 1);

        inv = tavi::test::runTask(registry.invoke(callOf(QStringLiteral("nope")), context));
        QVERIFY(!inv.result.ok);
        QCOMPARE(inv.result.content,
                 QStringLiteral("没有叫 `nope` 的工具。可用的是：http_fetch、get_time、browser_back"));
        // No tool ran, so no time is reported, but the call itself is handed back for the caller
        // to match.
        QCOMPARE(inv.elapsed, 0us);
        QCOMPARE(inv.call.name, QStringLiteral("nope"));
    }

    // How each way a tool can end becomes a result.
    void outcomes_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>(
            "behaviour"); // 0 ok, 1 failed result, 2 input error, 3 runtime_error, 4 own exception
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("calls");
        QTest::newRow("result") << "{}" << 0 << true << "t ok" << 1;
        QTest::newRow("failed result passes through") << "{}" << 1 << false << "没找到" << 1;
        // The call count is 1 because the tool itself reads its arguments: it starts, throws the
        // input error, and the registry turns that into the result.
        QTest::newRow("missing argument")
            << R"({"q":"  "})" << 2 << false << "参数错误：缺少必填参数 `q`" << 1;
        // The type name stands before the message, without its namespace.
        QTest::newRow("std exception") << "{}" << 3 << false << "runtime_error: boom" << 1;
        QTest::newRow("own exception") << "{}" << 4 << false << "SampleException: 坏了" << 1;
        // The text breaks off after the colon. The registry refuses it before the tool starts,
        // hence no calls, even though this tool would have succeeded.
        QTest::newRow("arguments not json, even for a tool without arguments")
            << R"({"a":)" << 0 << false << "参数不是合法 JSON。请重新按 schema 生成 `t` 的参数。" << 0;
    }
    void outcomes() {
        QFETCH(QString, arguments);
        QFETCH(int, behaviour);
        QFETCH(bool, ok);
        QFETCH(QString, content);
        QFETCH(int, calls);
        auto tool = std::make_shared<FakeTool>(
            QStringLiteral("t"),
            [behaviour](Json args, std::shared_ptr<ToolContext>) -> QCoro::Task<ToolResult> {
                // Behaviours 1, 3 and 4 leave from inside the switch. Number 2 relies on
                // requireString() throwing for a blank "q"; anything else falls through to the
                // success below.
                switch (behaviour) {
                case 1:
                    co_return ToolResult::failure(QStringLiteral("没找到"));
                case 2:
                    TaviTool::requireString(args, QStringLiteral("q"));
                    break;
                case 3:
                    throw std::runtime_error("boom");
                case 4:
                    throw SampleException(QStringLiteral("坏了"));
                }
                co_return ToolResult::success(QStringLiteral("t ok"));
            });
        ToolRegistry registry;
        registry.registerTool(tool);
        const ToolInvocation inv =
            tavi::test::runTask(registry.invoke(callOf(QStringLiteral("t"), arguments), makeContext()));
        QCOMPARE(inv.result.ok, ok);
        QCOMPARE(inv.result.content, content);
        QCOMPARE(tool->calls, calls);
        if (calls == 0)
            QCOMPARE(inv.elapsed, 0us);
    }

    void timeoutMessages() {
        QCOMPARE(ToolRegistry::timeoutMessage(ToolRegistry::kDefaultTimeout),
                 QStringLiteral("超时了（30 秒没返回）"));
        QCOMPARE(ToolRegistry::timeoutMessage(ToolRegistry::kBrowserTimeout),
                 QStringLiteral("超时了（60 秒没返回）"));
    }

    // A tool past its limit (or stopped) answers with the limit's message at once; the tool runs on, still
    // holding its context after everyone else let go, and its late result goes nowhere.
    void lateToolKeepsRunningDetached_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("time limit") << false;
        QTest::newRow("stop") << true;
    }
    void lateToolKeepsRunningDetached() {
        QFETCH(bool, stop);
        QStringList log;
        auto context = makeContext(&log);
        // The weak pointers watch the lifetimes without extending them, so the checks below see
        // whether the running work alone keeps both objects alive.
        std::weak_ptr<ToolContext> weakContext = context;
        auto tool = std::make_shared<FakeTool>(QStringLiteral("slow"),
                                               FakeTool::delayed(150, QStringLiteral("slow")));
        std::weak_ptr<FakeTool> weakTool = tool;
        auto registry = std::make_unique<ToolRegistry>();
        // The tool needs 150 ms. A limit of 20 ms runs out first, while 60 seconds in the other
        // row ensures that only the stop can end the wait.
        registry->registerTool(tool, stop ? 60000ms : 20ms);
        tool.reset();

        CancellationToken cancel;
        ToolInvocation inv;
        {
            // The inner scope destroys the task before the checks, so whatever is still alive
            // afterwards is held by the detached work and not by this coroutine.
            QCoro::Task<ToolInvocation> task =
                registry->invoke(callOf(QStringLiteral("slow")), context, cancel);
            // Context and registry are released while the call is under way, which fails if the
            // invocation borrowed either of them instead of keeping what it needs.
            context.reset();
            registry.reset();
            if (stop)
                cancel.cancel();
            inv = tavi::test::runTask(task);
        }
        QVERIFY(!inv.result.ok);
        // The message counts whole seconds, so 20 ms reads as 0.
        if (!stop)
            QCOMPARE(inv.result.content, QStringLiteral("超时了（0 秒没返回）"));
        // The work is still under way and still owns what it uses.
        QVERIFY(!weakContext.expired());
        QVERIFY(!weakTool.expired());
        // The answer must arrive before the tool is done; a registry that waited for the tool
        // would show 1 here.
        QCOMPARE(weakTool.lock()->finished, 0);
        // The log line proves that the tool reached its end with a working context. Only then must
        // both pointers expire, which shows that the detached work lets go of them.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("slow done")), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(weakContext.expired() && weakTool.expired(), 5000);
    }

    // A tool that can tell someone to stop (an MCP server) hears when its result is no longer wanted: after
    // the stop and after the time limit, never after a finished call.
    void unwantedCallIsToldToStop_data() {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("told");
        QTest::newRow("finished in time") << 0 << false << false;
        QTest::newRow("time limit") << 200 << false << true;
        QTest::newRow("stop") << 200 << true << true;
    }
    void unwantedCallIsToldToStop() {
        QFETCH(int, delayMs);
        QFETCH(bool, stop);
        QFETCH(bool, told);
        auto tool = std::make_shared<StoppableTool>(QStringLiteral("t"),
                                                    delayMs ? FakeTool::delayed(delayMs, QStringLiteral("t"))
                                                            : FakeTool::immediate(QStringLiteral("t")));
        ToolRegistry registry;
        // 50 ms lies between the two delays: the immediate tool beats it and the 200 ms tool does
        // not. In the stop row the limit is far out of reach.
        registry.registerTool(tool, stop ? 60000ms : 50ms);
        CancellationToken cancel;
        QCoro::Task<ToolInvocation> task =
            registry.invoke(callOf(QStringLiteral("t")), makeContext(), cancel);
        if (stop)
            cancel.cancel();
        const ToolInvocation inv = tavi::test::runTask(task);
        // In these rows the result is good exactly when the tool was not told to stop.
        QCOMPARE(inv.result.ok, !told);
        // Must come before the next line, which reads the optional's value.
        QVERIFY(tool->token);
        // Retried, since the cancellation may reach the tool slightly after the result is
        // returned.
        QTRY_COMPARE(tool->token->isCancelled(), told);
        // The fake ignores its token, so it finishes once in each row, even after being told to
        // stop. Waiting here also keeps its work from running on into the next row.
        QTRY_COMPARE_WITH_TIMEOUT(tool->finished, 1, 5000);
    }

    void disposeClosesHttp() {
        auto context = makeContext();
        QCOMPARE(context->fetchTimeout, 30000ms);
        context->dispose();
        // (Caught inside a coroutine: QCoro 0.8's waitFor never returns when the awaited task fails before
        // its first suspension.)
        auto attempt = [context]() -> QCoro::Task<QString> {
            try {
                // The expected text is the one for a closed connection, not a network error from
                // this address, so dispose() has to stop the fetch before the address matters.
                co_await context->fetch(QStringLiteral("http://127.0.0.1:9/"));
                co_return QStringLiteral("fetched");
            } catch (const HttpFetchException& e) {
                // The message is returned as ordinary text, so a fetch that wrongly succeeds shows
                // up as "fetched" in the comparison.
                co_return e.message();
            }
        };
        QCOMPARE(tavi::test::runTask(attempt()), QStringLiteral("网络连接已关闭"));
    }
};

QTEST_GUILESS_MAIN(TestToolRegistry)
#include "tst_tool_registry.moc"
