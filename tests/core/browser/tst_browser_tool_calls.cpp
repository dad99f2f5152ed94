// The browser tools as the agent loop meets them: through the registry, with its argument checks, its
// 60-second limit and its wording of failures, over a scripted driver.

#include "core/browser/browser_exception.h"
#include "core/tools/builtin/browser_tools.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "support/fake_browser_driver.h"
#include "support/run_task.h"

#include <QTest>

using namespace tavi;
using tavi::test::FakeBrowserDriver;
using tavi::test::runTask;

namespace {

QString q(const char* json) {
    return QString::fromUtf8(json).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// One registry, context and driver for each test. The context shares the driver pointer, so
// whatever a test changes on driver after construction, such as ready or failures, takes effect in
// the next call().
struct Session {
    std::shared_ptr<FakeBrowserDriver> driver = std::make_shared<FakeBrowserDriver>();
    std::shared_ptr<ToolContext> context;
    ToolRegistry registry;

    Session() {
        context = std::make_shared<ToolContext>(nullptr, SkillRegistry(), driver, nullptr,
                                                ToolContext::LogFunction());
        installBrowserTools(registry);
        driver->nextSnapshot.url = QStringLiteral("https://a.test/");
        driver->nextSnapshot.title = QStringLiteral("页");
    }

    ToolResult call(const QString& name, const QString& arguments) {
        ToolCall toolCall;
        toolCall.id = QStringLiteral("call_1");
        toolCall.name = name;
        // The parse result is dereferenced without a check, so arguments has to be well-formed
        // JSON. Wrong or missing fields are fine and are what several rows are about.
        toolCall.arguments = *parseJson(arguments);
        return runTask(registry.invoke(toolCall, context)).result;
    }
};

} // namespace

class TestBrowserToolCalls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registeredWithTheBrowserLimit() {
        Session session;
        QStringList names;
        for (const auto& tool : browserTools()) {
            names << tool->name();
            QCOMPARE(session.registry.timeoutOf(tool->name()), std::chrono::milliseconds(60000));
        }
        // The order is compared as well as the names, so a new tool has to be added here at its
        // place in the list.
        QCOMPARE(names, (QStringList{"browser_open", "browser_snapshot", "browser_click", "browser_type",
                                     "browser_scroll", "browser_screenshot", "browser_back"}));
        QCOMPARE(browserTools().first().get(), browserTools().first().get()); // one constant instance each
    }

    void arguments_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("ok");
        // A successful row is judged by what reached the driver, a failed one by the wording of
        // the result. Each successful action here is followed by a snapshot of the page.
        QTest::addColumn<QString>("contentOrCalls"); // failure text, or the driver calls joined by ";"
        QTest::newRow("open upper-case scheme") << "browser_open" << q("{'url':'HTTPS://a.test/'}") << false
                                                << "参数错误：网址必须以 http:// 或 https:// 开头";
        QTest::newRow("open missing url") << "browser_open"
                                          << "{}" << false << "参数错误：缺少必填参数 `url`";
        QTest::newRow("open trims") << "browser_open" << q("{'url':'  https://a.test/ '}") << true
                                    << "open https://a.test/;snapshot";
        QTest::newRow("click blank ref")
            << "browser_click" << q("{'ref':'  '}") << false << "参数错误：缺少必填参数 `ref`";
        // Arguments are trimmed before the check for presence, so a text of blanks alone counts as
        // missing. The next row shows the same trimming removing a leading blank from text that is
        // typed.
        QTest::newRow("type blank text")
            << "browser_type" << q("{'ref':'2','text':'   '}") << false << "参数错误：缺少必填参数 `text`";
        QTest::newRow("type leading blank dropped")
            << "browser_type" << q("{'ref':'2','text':' 你好'}") << true << "type 2|你好;snapshot";
        // Blanks and case are removed before the direction is looked up, and a missing direction
        // means down.
        QTest::newRow("scroll Down with blanks")
            << "browser_scroll" << q("{'direction':' Down '}") << true << "scroll down;snapshot";
        QTest::newRow("scroll without direction") << "browser_scroll"
                                                  << "{}" << true << "scroll down;snapshot";
        QTest::newRow("scroll left")
            << "browser_scroll" << q("{'direction':'left'}") << false
            << "参数错误：direction 只能是 down / up / top / bottom，收到的是 \"left\"";
    }

    void arguments() {
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        QFETCH(bool, ok);
        QFETCH(QString, contentOrCalls);
        Session session;
        const ToolResult result = session.call(tool, arguments);
        QCOMPARE(result.ok, ok);
        if (ok)
            QCOMPARE(session.driver->calls.join(QLatin1Char(';')), contentOrCalls);
        else
            QCOMPARE(result.content, contentOrCalls);
    }

    void badArgumentsAreReportedEvenWithoutABrowser() {
        Session session;
        session.driver->ready = false;
        session.driver->reason = QStringLiteral("浏览器被关掉了。");
        // The driver is not ready, yet the answer is about the URL: arguments are checked first,
        // so the model learns of its own mistake. The snapshot call below has nothing wrong with
        // its arguments and therefore gets the driver's reason.
        QCOMPARE(session.call(QStringLiteral("browser_open"), q("{'url':'ftp://x'}")).content,
                 QStringLiteral("参数错误：网址必须以 http:// 或 https:// 开头"));
        const ToolResult unavailable = session.call(QStringLiteral("browser_snapshot"), QStringLiteral("{}"));
        QVERIFY(!unavailable.ok);
        QCOMPARE(unavailable.content, QStringLiteral("浏览器被关掉了。"));
        // Neither call got as far as an action on the driver.
        QVERIFY(session.driver->calls.isEmpty());
    }

    void staleClickTakesNoSnapshot() {
        Session session;
        // The exception thrown by the driver must come out as a failed result with its message
        // unchanged, with no prefix added.
        session.driver->failures.insert(QStringLiteral("click"), [] {
            throw BrowserException(
                QStringLiteral("这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。"));
        });
        const ToolResult result = session.call(QStringLiteral("browser_click"), q("{'ref':'4'}"));
        QVERIFY(!result.ok);
        QCOMPARE(result.content,
                 QStringLiteral("这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。"));
        // The click itself is recorded, but the snapshot that follows a successful click must not
        // be. The message asks the model to take a new one itself.
        QCOMPARE(session.driver->calls, QStringList{QStringLiteral("click 4")});
    }

    void successCarriesTheUrl() {
        Session session;
        const ToolResult result = session.call(QStringLiteral("browser_back"), QStringLiteral("{}"));
        QVERIFY(result.ok);
        // The content is a short sentence, a blank line and the snapshot text. The scripted page
        // has no elements and no body text, so it ends at （无）.
        QCOMPARE(
            result.content,
            QStringLiteral("退回来了。现在是：\n\n页面：页\n地址：https://a.test/\n\n可交互元素：（无）"));
        // The structured data carries only the URL; the title appears in the content alone.
        QCOMPARE(dumpJsonText(result.data.value()), q("{'url':'https://a.test/'}"));
    }
};

QTEST_GUILESS_MAIN(TestBrowserToolCalls)
#include "tst_browser_tool_calls.moc"
