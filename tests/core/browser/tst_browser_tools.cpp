/*
 * Exercises the browser tools against a fake driver: their names and input schemas, the driver
 * operations a request leads to, and the wording of the answer. A request goes into
 * runBrowserTool(), the driver notes what it was asked to do, and runTask() waits for the answer,
 * so a case can compare both the calls and the text. Qt Test feeds a slot such as actions() from
 * the rows of actions_data(). The page in sampleSnapshot() and the text in kSnapshotText describe
 * the same thing and have to change together.
 */
#include "core/browser/browser_exception.h"
#include "core/tools/builtin/browser_tool_logic.h"
#include "support/fake_browser_driver.h"
#include "support/run_task.h"

#include <QTest>

#include <stdexcept>

using namespace tavi;
using namespace tavi::browser_tools;
using tavi::test::FakeBrowserDriver;
using tavi::test::runTask;

// Lets a whole request be stored in a QTest data column, which actions_data() and actions() depend
// on. The macro belongs at global scope, hence the fully qualified type name.
Q_DECLARE_METATYPE(tavi::browser_tools::BrowserToolRequest)

namespace {

// Turns single quotes into double quotes so that JSON can be written without escaping. A quote
// inside a JSON string is written as a backslash plus a single quote: \'3\' comes out as \"3\".
// Text holding a real apostrophe cannot go through here, since it would be turned as well.
QString q(const char* json) {
    return QString::fromUtf8(json).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// The values are given by position, so a change in the field order of BrowserSnapshot or
// BrowserNode has to be followed here.
BrowserSnapshot sampleSnapshot() {
    return BrowserSnapshot{
        QStringLiteral("https://a.test/"),
        QStringLiteral("首页"),
        {BrowserNode{QStringLiteral("1"), QStringLiteral("button"), QStringLiteral("搜索"), std::nullopt}},
        QString(),
        QStringLiteral("你好")};
}

// How the answer must render sampleSnapshot(): title, address, then the elements, then the body
// text. The node with ref 1 becomes the line [1] button "搜索", and that number is what a later
// click or type request passes back as its ref.
const QString kSnapshotText =
    QStringLiteral("页面：首页\n地址：https://a.test/\n\n可交互元素：\n[1] button \"搜索\"\n\n正文：\n你好");

// Sets the kind alone; the caller fills in url, ref, text or direction where the tool needs one.
BrowserToolRequest request(BrowserToolKind kind) {
    BrowserToolRequest r;
    r.kind = kind;
    return r;
}

} // namespace

class TestBrowserTools : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void specs() {
        QStringList names;
        for (auto kind : allBrowserTools())
            names << toolName(kind);
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments. The order of the names is compared too, so allBrowserTools() has to keep its
        // sequence.
        QCOMPARE(names, (QStringList{"browser_open", "browser_snapshot", "browser_click", "browser_type",
                                     "browser_scroll", "browser_screenshot", "browser_back"}));
        QCOMPARE(toolDescription(BrowserToolKind::back), QStringLiteral("返回上一页。"));
        // Schemas are compared as dumped text, so the order of the keys and the Chinese
        // descriptions are fixed along with the structure.
        QCOMPARE(dumpJsonText(toolInputSchema(BrowserToolKind::open)),
                 q("{'type':'object','properties':{'url':{'type':'string','description':'完整网址，要带 "
                   "http:// 或 https://'}},"
                   "'required':['url']}"));
        QCOMPARE(
            dumpJsonText(toolInputSchema(BrowserToolKind::click)),
            q("{'type':'object','properties':{'ref':{'type':'string','description':'元素编号，如 \\'3\\''}},"
              "'required':['ref']}")
                .replace(QStringLiteral("\\\""), QStringLiteral("\\\"")));
        QCOMPARE(dumpJsonText(toolInputSchema(BrowserToolKind::type)),
                 q("{'type':'object','properties':{'ref':{'type':'string','description':'输入框编号'},"
                   "'text':{'type':'string','description':'要填的内容'}},'required':['ref','text']}"));
        QCOMPARE(dumpJsonText(toolInputSchema(BrowserToolKind::scroll)),
                 q("{'type':'object','properties':{'direction':{'type':'string','enum':['down','up','top','"
                   "bottom'],"
                   "'description':'往哪滚，默认 down'}}}"));
        for (auto kind : {BrowserToolKind::snapshot, BrowserToolKind::screenshot, BrowserToolKind::back})
            QCOMPARE(dumpJsonText(toolInputSchema(kind)), q("{'type':'object','properties':{}}"));
        const ToolSpec spec = toolSpec(BrowserToolKind::scroll);
        QCOMPARE(spec.name, QStringLiteral("browser_scroll"));
        QVERIFY(spec.description.startsWith(QStringLiteral("滚动页面。")));
    }

    // In these rows the driver call for the action is followed by a snapshot, and the answer is a
    // short sentence plus the rendered page; the snapshot tool itself gives the page with no
    // sentence before it. The screenshot tool answers with an image instead and has its own test.
    void actions_data() {
        QTest::addColumn<BrowserToolRequest>("req");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("content");

        BrowserToolRequest open = request(BrowserToolKind::open);
        open.url = QStringLiteral("https://a.test/");
        QTest::newRow("open") << open << QStringList{"open https://a.test/", "snapshot"}
                              << QStringLiteral("已打开。\n\n") + kSnapshotText;
        QTest::newRow("snapshot") << request(BrowserToolKind::snapshot) << QStringList{"snapshot"}
                                  << kSnapshotText;
        BrowserToolRequest click = request(BrowserToolKind::click);
        click.ref = QStringLiteral("1");
        QTest::newRow("click") << click << QStringList{"click 1", "snapshot"}
                               << QStringLiteral("点完了。页面现在是：\n\n") + kSnapshotText;
        BrowserToolRequest type = request(BrowserToolKind::type);
        type.ref = QStringLiteral("2");
        type.text = QStringLiteral("说\"你好\"");
        // The typed text is put between quotes as it is: quotes that belong to the text are not
        // escaped, so they stand directly beside the added ones.
        QTest::newRow("type") << type << QStringList{"type 2|说\"你好\"", "snapshot"}
                              << QStringLiteral("已填入 \"说\"你好\"\"。页面现在是：\n\n") + kSnapshotText;
        BrowserToolRequest scroll = request(BrowserToolKind::scroll);
        scroll.direction = ScrollDirection::top;
        QTest::newRow("scroll") << scroll << QStringList{"scroll top", "snapshot"}
                                << QStringLiteral("滚完了。页面现在是：\n\n") + kSnapshotText;
        QTest::newRow("back") << request(BrowserToolKind::back) << QStringList{"back", "snapshot"}
                              << QStringLiteral("退回来了。现在是：\n\n") + kSnapshotText;
    }

    void actions() {
        QFETCH(BrowserToolRequest, req);
        QFETCH(QStringList, calls);
        QFETCH(QString, content);
        auto driver = std::make_shared<FakeBrowserDriver>();
        driver->nextSnapshot = sampleSnapshot();
        const BrowserToolAnswer answer = runTask(runBrowserTool(driver, req));
        QCOMPARE(driver->calls, calls);
        // A failing check returns from the slot at once, so data.value() further down is read only
        // after the answer has proved successful.
        QVERIFY(answer.ok);
        QCOMPARE(answer.content, content);
        QCOMPARE(dumpJsonText(answer.data.value()), q("{'url':'https://a.test/'}"));
    }

    void screenshot() {
        auto driver = std::make_shared<FakeBrowserDriver>();
        // The length covers the 8 bytes up to and including the second \n, plus the 3 of "abc".
        // The answer must carry exactly these bytes in base64.
        driver->png = QByteArray("\x89PNG\r\n\x1a\nabc", 11);
        const BrowserToolAnswer answer =
            runTask(runBrowserTool(driver, request(BrowserToolKind::screenshot)));
        QVERIFY(answer.ok);
        QCOMPARE(answer.content, QStringLiteral("截图好了，已经显示给用户。"));
        QCOMPARE(dumpJsonText(answer.data.value()), q("{'image_base64':'") +
                                                        QString::fromLatin1(driver->png.toBase64()) +
                                                        q("','mime':'image/png'}"));
        QCOMPARE(driver->calls, QStringList{"screenshot"});

        // The same driver now returns an empty image. That counts as a failure with a hint on what
        // to do next, and the answer carries no data, so a caller cannot show a blank picture.
        driver->png.clear();
        const BrowserToolAnswer empty = runTask(runBrowserTool(driver, request(BrowserToolKind::screenshot)));
        QVERIFY(!empty.ok);
        QCOMPARE(
            empty.content,
            QStringLiteral("截图没截到内容。等页面画出来再试一次；一直这样就用 browser_snapshot 看结构。"));
        QVERIFY(!empty.data);
    }

    // The first call of a browser's life starts it and goes on with the page; later calls find it running.
    void firstCallStartsTheBrowser() {
        auto driver = std::make_shared<FakeBrowserDriver>();
        // The driver begins as not started, so the open request has to warm it up before the page
        // is touched. The warm-up is counted in warmUps and does not show up in calls.
        driver->ready = false;
        driver->nextSnapshot = sampleSnapshot();
        BrowserToolRequest open = request(BrowserToolKind::open);
        open.url = QStringLiteral("https://a.test/");
        const BrowserToolAnswer first = runTask(runBrowserTool(driver, open));
        QVERIFY(first.ok);
        QCOMPARE(driver->warmUps, 1);
        QCOMPARE(driver->calls, (QStringList{"open https://a.test/", "snapshot"}));
        QVERIFY(runTask(runBrowserTool(driver, request(BrowserToolKind::snapshot))).ok);
        // Still 1 after the second request: a driver that is already running is not warmed up
        // again.
        QCOMPARE(driver->warmUps, 1);
    }

    void failedStartAnswersWithoutTouchingThePage_data() {
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("driver's reason")
            << std::optional<QString>(
                   QStringLiteral("浏览器起不来：浏览器起来了，但调试端口 20 秒都没打开。"))
            << QStringLiteral("浏览器起不来：浏览器起来了，但调试端口 20 秒都没打开。");
        // With no reason from the driver the answer falls back to a general sentence that points
        // to http_fetch; with a reason, the row above expects it word for word.
        QTest::newRow("no reason given")
            << std::optional<QString>()
            << QStringLiteral("浏览器现在用不了。可以改用 http_fetch 抓网页，或者如实告诉用户这件事做不到。");
    }

    void failedStartAnswersWithoutTouchingThePage() {
        QFETCH(std::optional<QString>, reason);
        QFETCH(QString, expected);
        auto driver = std::make_shared<FakeBrowserDriver>();
        driver->ready = false;
        driver->startFails = true;
        driver->reason = reason;
        for (auto kind : allBrowserTools()) {
            // The requests carry no url, ref or text, and still the start failure is the answer.
            // Starting therefore has to come before anything that needs the arguments.
            const BrowserToolAnswer answer = runTask(runBrowserTool(driver, request(kind)));
            QVERIFY(!answer.ok);
            QCOMPARE(answer.content, expected);
        }
        QVERIFY(driver->calls.isEmpty());
    }

    void failuresBecomeAnswers_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("browserError");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("content");
        // The fake notes a call before it throws, so the failing click is in the list while the
        // snapshot that would follow it is not.
        QTest::newRow("stale click takes no snapshot")
            << "click" << true << QStringList{"click 9"}
            << "这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。";
        QTest::newRow("snapshot after the click fails")
            << "snapshot" << true << QStringList{"click 9", "snapshot"}
            << "这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。";
        QTest::newRow("anything else")
            << "click" << false << QStringList{"click 9"} << "浏览器操作失败：内存不够";
    }

    void failuresBecomeAnswers() {
        QFETCH(QString, failing);
        QFETCH(bool, browserError);
        QFETCH(QStringList, calls);
        QFETCH(QString, content);
        auto driver = std::make_shared<FakeBrowserDriver>();
        // Registers an exception for the operation named in the row. The message of a
        // BrowserException becomes the answer unchanged, while another exception gets the prefix
        // "浏览器操作失败：" before its text.
        driver->failures.insert(failing, [browserError] {
            if (browserError)
                throw BrowserException(QStringLiteral(
                    "这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。"));
            throw std::runtime_error("内存不够");
        });
        BrowserToolRequest click = request(BrowserToolKind::click);
        click.ref = QStringLiteral("9");
        const BrowserToolAnswer answer = runTask(runBrowserTool(driver, click));
        QVERIFY(!answer.ok);
        QCOMPARE(answer.content, content);
        QCOMPARE(driver->calls, calls);
    }

    void urlArgument_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://example.org/" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/x" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://example.org/" << false;
        QTest::newRow("no scheme") << "example.org" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }

    void urlArgument() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        // No value means that the url is accepted; otherwise the value is the text to show.
        const std::optional<QString> error = urlArgumentError(url);
        QCOMPARE(!error.has_value(), accepted);
        if (error)
            QCOMPARE(*error, QStringLiteral("网址必须以 http:// 或 https:// 开头"));
    }

    void direction_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("expected"); // direction name, or the error
        QTest::newRow("absent") << "{}"
                                << "down";
        QTest::newRow("null") << q("{'direction':null}") << "down";
        // Blanks around the word and its case are ignored, so " Down " is read as down. The error
        // rows below quote the argument as it came, with its leading blank, and show the number 5
        // as text.
        QTest::newRow("blanks and capitals") << q("{'direction':' Down '}") << "down";
        QTest::newRow("bottom") << q("{'direction':'BOTTOM'}") << "bottom";
        QTest::newRow("unknown, quoted as given")
            << q("{'direction':' left'}") << "direction 只能是 down / up / top / bottom，收到的是 \" left\"";
        QTest::newRow("not text") << q("{'direction':5}")
                                  << "direction 只能是 down / up / top / bottom，收到的是 \"5\"";
    }

    void direction() {
        QFETCH(QString, arguments);
        QFETCH(QString, expected);
        const DirectionArgument parsed = parseDirection(*parseJson(arguments));
        // One column serves both outcomes: the error text if there is one, the direction's name
        // otherwise. An error where a direction was expected thus fails with its message visible.
        QCOMPARE(parsed.error ? *parsed.error : scrollDirectionName(parsed.direction), expected);
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The .moc include after it is needed
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBrowserTools)
#include "tst_browser_tools.moc"
