// The desktop driver against the real Chromium, on pages served by the in-process HTTP server. One browser
// serves every case; the case that kills it runs last.

#include "core/browser/browser_exception.h"
#include "core/browser/browser_scripts.h"
#include "services/browser/cdp_browser_driver.h"
#include "support/run_task.h"
#include "support/test_browser.h"
#include "support/test_http_server.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace tavi;
using tavi::test::Response;
using tavi::test::runTask;

namespace {

// The charset is stated because the pages hold Chinese text, and the names read back are compared
// character by character.
Response html(const QString& body) {
    return Response(200).contentType("text/html; charset=utf-8").body(body.toUtf8());
}

// Title and body are put in as they are, so the cases can pass markup and scripts, but plain text
// with special characters would have to be escaped by the caller.
QString page(const QString& title, const QString& body) {
    return QStringLiteral("<!doctype html><html><head><meta charset=utf-8><title>") + title +
           QStringLiteral("</title></head><body>") + body + QStringLiteral("</body></html>");
}

// Returns the message of a BrowserException, or an empty string if the task succeeds, so a missing
// error shows as a failed comparison. It takes only tasks without a result; calls that return
// something are wrapped by the caller.
QString browserError(QCoro::Task<> task) {
    try {
        runTask(std::move(task));
    } catch (const BrowserException& e) {
        return e.message();
    }
    return QString();
}

// Turns each element into the line form, such as [1] link "下一页", so that number, role, name and
// value are checked in one comparison.
QStringList lines(const BrowserSnapshot& snapshot) {
    QStringList out;
    for (const BrowserNode& node : snapshot.nodes)
        out << node.toLine();
    return out;
}

// The 300 in this text is the limit that the expected lists of cutKeepsFormControls are worked out
// from; the two must change together.
const QString kCutNote =
    QStringLiteral("（可交互元素太多，超过 300 个的部分没列出来；没找到的东西可能在下面，试着往下滚）");
// The one answer for every number that does not fit the latest snapshot, be it out of range or
// from a page that has been left.
const QString kStale =
    QStringLiteral("这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。");

} // namespace

// Starting a browser is slow, so initTestCase brings up one driver and the cases reuse it, each
// opening its own page. A case usually sets up a route, opens it and takes a snapshot, because the
// snapshot hands out the numbers that click and type refer to. The log keeps growing across the
// cases, so they search it for a line rather than compare it whole.
class TestCdpBrowserDriver : public QObject {
    Q_OBJECT
private:
    // Declared before the driver and so destroyed after it, which keeps the folder in place for as
    // long as the driver exists. The short path leaves room for the browser's socket path inside
    // the profile.
    QTemporaryDir m_temp{test::shortTempTemplate()};
    test::TestHttpServer m_server;
    std::shared_ptr<CdpBrowserDriver> m_driver;
    QStringList m_log;

    // The snapshot is needed even where its result is dropped: without it the page has no numbers
    // to act on.
    BrowserSnapshot openAndSnapshot(const QString& path) {
        runTask(m_driver->open(m_server.url(path).toString()));
        return runTask(m_driver->snapshot());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_temp.isValid());
        m_driver = test::makeTestBrowserDriver(m_temp.path(), &m_log);
        // A shorter pause after each action keeps the run quick; cases that depend on later page
        // events poll instead of relying on it.
        m_driver->setSettleDelay(std::chrono::milliseconds(50));
        runTask(m_driver->warmUp());
        QVERIFY2(m_driver->isReady(), qPrintable(m_log.join(QLatin1Char('\n'))));
        QVERIFY(!m_driver->unavailableReason());
        // The first and last lines frame the start, from launching the browser to being ready.
        // This holds only here, before any case has added to the log.
        QVERIFY(m_log.first().startsWith(QStringLiteral("拉起浏览器：")));
        QVERIFY(m_log.last().startsWith(QStringLiteral("浏览器就绪（端口 ")));
        QVERIFY(
            QFileInfo(m_driver->profileDirectory()).fileName().startsWith(QStringLiteral("pondle-browser-")));
    }

    void cleanupTestCase() {
        // Read before close, so the check has the path no matter what close does to the driver's
        // state.
        const QString profile = m_driver->profileDirectory();
        runTask(m_driver->close());
        QVERIFY(!QFileInfo::exists(profile));
    }

    void rolesAndNames() {
        // One page gathers the sources a name can come from: own text, image description, link
        // address, label, placeholder, title, value and chosen option. Mixed in are elements that
        // must not be listed: a hidden input and buttons made invisible by themselves or by a
        // parent.
        m_server.route(QStringLiteral("/roles"), html(page(QStringLiteral("角色"), QStringLiteral(R"(
            <a href="/next">下一页</a>
            <a href="/icon"><img src="x.png" alt="设置图标"></a>
            <a href="/bare"></a>
            <button aria-label="关闭">×</button>
            <input type="search" placeholder="搜索商品">
            <input type="hidden" name="token" value="secret">
            <input type="checkbox" title="记住我">
            <input type="submit" value="提交">
            <textarea name="note">  第一行
第二行  </textarea>
            <select name="city"><option>北京</option></select>
            <div onclick="void 0" role="Button">自定义</div>
            <div role="tab">标签一</div>
            <button style="display:none">看不见</button>
            <div style="visibility:hidden"><button>也看不见</button></div>
            <button style="opacity:0">透明</button>
            <div style="display:none"><div><button>折叠里</button></div></div>
            <div style="height:3000px"></div>
            <button>最底下</button>
            <main style="white-space:pre-wrap">正文  第一段&nbsp;&nbsp;内容



第二段</main>)"))));
        const BrowserSnapshot snapshot = openAndSnapshot(QStringLiteral("/roles"));
        QCOMPARE(snapshot.title, QStringLiteral("角色"));
        QCOMPARE(snapshot.url, m_server.url(QStringLiteral("/roles")).toString());
        QVERIFY(snapshot.note.isEmpty());
        const QString bare = QStringLiteral("/bare");
        // The numbers run from 1 without gaps, so invisible elements use none up. The button below
        // the 3000-pixel block is listed although it is outside the window. A role attribute keeps
        // its spelling, hence "Button", and "on" is the value HTML gives a checkbox that states
        // none.
        const QStringList expected = {
            QStringLiteral(R"([1] link "下一页")"),
            QStringLiteral(R"([2] link "设置图标")"),
            QStringLiteral(R"([3] link "/bare")"),
            QStringLiteral(R"([4] button "关闭")"),
            QStringLiteral(R"([5] textbox "搜索商品")"),
            QStringLiteral(R"([6] checkbox "记住我" (值: "on"))"),
            QStringLiteral(R"([7] button "提交" (值: "提交"))"),
            QStringLiteral(R"([8] textbox "第一行 第二行" (值: "第一行 第二行"))"),
            QStringLiteral(R"([9] select "北京" (值: "北京"))"),
            QStringLiteral(R"([10] Button "自定义")"),
            QStringLiteral(R"([11] tab "标签一")"),
            QStringLiteral(R"([12] button "最底下")"),
        };
        QCOMPARE(lines(snapshot), expected);
        // The text comes from the main element, not from the buttons and links around it. Runs of
        // spaces, also non-breaking ones, shrink to one space, and the three blank lines shrink to
        // one.
        QCOMPARE(snapshot.text, QStringLiteral("正文 第一段 内容\n\n第二段"));
    }

    void cutKeepsFormControls_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("expectedNames");

        // The inputs come after all the links, so a plain cut at 300 would lose every one of them.
        // Keeping the 20 inputs leaves 300 - 20 = 280 places, which go to the first 280 links.
        QString linksThenInputs;
        QStringList linkNames;
        for (int i = 1; i <= 350; ++i) {
            linksThenInputs += QStringLiteral("<a href=\"/l%1\">L%1</a>").arg(i);
            if (i <= 280)
                linkNames << QStringLiteral("L%1").arg(i);
        }
        QStringList inputNames;
        for (int i = 1; i <= 20; ++i) {
            linksThenInputs += QStringLiteral("<input placeholder=\"I%1\">").arg(i);
            inputNames << QStringLiteral("I%1").arg(i);
        }
        QTest::newRow("350 links and 20 inputs") << linksThenInputs << (linkNames + inputNames);

        // With inputs alone the preference cannot help: the first 300 in page order stay and 50
        // are dropped.
        QString inputs;
        QStringList firstInputs;
        for (int i = 1; i <= 350; ++i) {
            inputs += QStringLiteral("<input placeholder=\"N%1\">").arg(i);
            if (i <= 300)
                firstInputs << QStringLiteral("N%1").arg(i);
        }
        QTest::newRow("350 inputs") << inputs << firstInputs;
    }

    void cutKeepsFormControls() {
        QFETCH(QString, body);
        QFETCH(QStringList, expectedNames);
        m_server.route(QStringLiteral("/many"), html(page(QStringLiteral("多"), body)));
        const BrowserSnapshot snapshot = openAndSnapshot(QStringLiteral("/many"));
        QStringList names;
        for (const BrowserNode& node : snapshot.nodes)
            names << node.name;
        // The kept elements stay in page order, and the last number being 300 shows that they are
        // numbered after the cut.
        QCOMPARE(names, expectedNames);
        QCOMPARE(snapshot.nodes.last().ref, QStringLiteral("300"));
        QCOMPARE(snapshot.note, kCutNote);
    }

    // The pages are nested three deep, and the innermost one marks the limit: the button of /f3
    // must not appear.
    void sameOriginFramesTwoLevelsDeep() {
        m_server.route(QStringLiteral("/top"),
                       html(page(QStringLiteral("框架"),
                                 QStringLiteral(R"(<iframe src="/f1"></iframe><button>主</button>)"))));
        m_server.route(QStringLiteral("/f1"),
                       html(page(QStringLiteral("1"),
                                 QStringLiteral(R"(<button>一层</button><iframe src="/f2"></iframe>)"))));
        m_server.route(QStringLiteral("/f2"),
                       html(page(QStringLiteral("2"),
                                 QStringLiteral(R"(<button>两层</button><iframe src="/f3"></iframe>)"))));
        m_server.route(QStringLiteral("/f3"),
                       html(page(QStringLiteral("3"), QStringLiteral(R"(<button>三层</button>)"))));
        const BrowserSnapshot snapshot = openAndSnapshot(QStringLiteral("/top"));
        // The page's own elements come first, then each deeper frame, although the iframe stands
        // before the button in the markup.
        QCOMPARE(lines(snapshot),
                 (QStringList{QStringLiteral(R"([1] button "主")"), QStringLiteral(R"([2] button "一层")"),
                              QStringLiteral(R"([3] button "两层")")}));

        // A number inside a frame acts on that frame's element.
        runTask(m_driver->click(QStringLiteral("3")));
        // The click reached a button in the second frame without an error, and afterwards the
        // frames are still read to the same depth.
        QCOMPARE(runTask(m_driver->snapshot()).nodes.size(), 3);
    }

    void clickActsAndStaleRefsAreRefused() {
        m_server.route(QStringLiteral("/click"), html(page(QStringLiteral("未点"), QStringLiteral(R"(
            <button onclick="document.title = '点了'">点我</button>
            <button id="bad">坏按钮</button>
            <script>document.getElementById('bad').click = () => { throw new Error('不让点'); };</script>)"))));
        openAndSnapshot(QStringLiteral("/click"));
        // The spaces around the number are intended: they are trimmed off rather than refused.
        runTask(m_driver->click(QStringLiteral(" 1 ")));
        QCOMPARE(runTask(m_driver->snapshot()).title, QStringLiteral("点了"));

        // The page replaces the button's click with one that throws, so the error arises in the
        // page and must come back with its text instead of passing for a successful click.
        QCOMPARE(browserError(m_driver->click(QStringLiteral("2"))),
                 QStringLiteral("页面上没做成：Error: 不让点"));
        // The page has two buttons, so 1 and 2 are valid; 0 and 3 lie just outside on either side.
        QCOMPARE(browserError(m_driver->click(QStringLiteral("0"))), kStale);
        QCOMPARE(browserError(m_driver->click(QStringLiteral("3"))), kStale);
        // Only whole numbers are accepted. "3.0" is refused for its form, with a message different
        // from that for a number that is merely out of date.
        QCOMPARE(browserError(m_driver->click(QStringLiteral("3.0"))),
                 QStringLiteral("\"3.0\" 不是一个编号。编号是 browser_snapshot 里方括号里的数字，比如 3。"));

        // After a navigation the numbers of the old page are gone.
        m_server.route(QStringLiteral("/other"),
                       html(page(QStringLiteral("别处"), QStringLiteral("<a href=/click>回去</a>"))));
        runTask(m_driver->open(m_server.url(QStringLiteral("/other")).toString()));
        // The new page does have a link that would become number 1, but no snapshot has been taken
        // of it yet. Accepting the number would click something the caller has never seen.
        QCOMPARE(browserError(m_driver->click(QStringLiteral("1"))), kStale);
        QCOMPARE(browserError(m_driver->type(QStringLiteral("1"), QStringLiteral("x"))), kStale);
    }

    void dialogsDoNotBlockThePage() {
        m_server.route(QStringLiteral("/dialogs"), html(page(QStringLiteral("对话框"), QStringLiteral(R"(
            <button onclick="alert('提示'); document.title = '提示过了'">提示</button>
            <button onclick="document.title = confirm('删掉吗？') ? '删了' : '没删'">删除</button>)"))));
        // An open dialog halts the page's script, so a title set after alert or confirm shows that
        // the dialog was closed without anybody answering it.
        openAndSnapshot(QStringLiteral("/dialogs"));
        runTask(m_driver->click(QStringLiteral("1")));
        QTRY_COMPARE(runTask(m_driver->snapshot()).title, QStringLiteral("提示过了"));
        runTask(m_driver->click(QStringLiteral("2")));
        // confirm returns false when cancelled, so the page takes its harmless branch.
        QTRY_COMPARE(runTask(m_driver->snapshot()).title, QStringLiteral("没删"));
        // The log keeps the kind of dialog and its question, the only trace of something the user
        // never got to see.
        QVERIFY(m_log.contains(QStringLiteral("页面弹了对话框（confirm），已自动取消：删掉吗？")));
    }

    // The rows hold the characters that end or alter a script string if they are put in unescaped:
    // quotes, backslashes, line breaks, the two Unicode separators, a closing script tag and
    // template signs.
    void typeSetsExactText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << QStringLiteral(R"(他说"你好"，'再见')");
        QTest::newRow("backslashes") << QStringLiteral(R"(C:\temp\new \" \\n)");
        QTest::newRow("line breaks") << QStringLiteral("第一行\n第二行\n\t第三行");
        QTest::newRow("line and paragraph separators") << QStringLiteral("a") + QChar(0x2028) +
                                                              QStringLiteral("b") + QChar(0x2029) +
                                                              QStringLiteral("c");
        QTest::newRow("script-looking text") << QStringLiteral("</script><script>alert(1)</script>${x}`");
    }

    void typeSetsExactText() {
        QFETCH(QString, text);
        // The page reports every value it receives through its own input listener, as a framework would.
        m_server.route(QStringLiteral("/type"), html(page(QStringLiteral("空"), QStringLiteral(R"(
            <textarea id="t">旧内容</textarea>
            <script>document.getElementById('t').addEventListener('input',
                e => { document.title = JSON.stringify(e.target.value); });</script>)"))));
        openAndSnapshot(QStringLiteral("/type"));
        // The textarea already holds text, so the comparison also shows that typing replaces the
        // content instead of adding to it.
        runTask(m_driver->type(QStringLiteral("1"), text));
        // The page reports the value as JSON, which keeps line breaks and tabs intact in a title
        // that would otherwise fold them. JSON.stringify leaves the two separators as they are
        // while jsStringLiteral escapes them, so those two escapes are undone before comparing.
        QCOMPARE(runTask(m_driver->snapshot()).title, jsStringLiteral(text)
                                                          .replace(QStringLiteral("\\u2028"), QChar(0x2028))
                                                          .replace(QStringLiteral("\\u2029"), QChar(0x2029)));
    }

    void scrollMovesTheWindow() {
        m_server.route(QStringLiteral("/tall"), html(page(QStringLiteral("0"), QStringLiteral(R"(
            <div style="height:10000px">长</div>
            <script>addEventListener('scroll', () => { document.title = String(Math.round(scrollY)); });</script>)"))));
        openAndSnapshot(QStringLiteral("/tall"));
        // The page writes its scroll position into the title whenever it scrolls, so a snapshot is
        // enough to read it. The event arrives after the scroll call, hence the polling in the
        // checks below.
        const auto position = [this] { return runTask(m_driver->snapshot()).title.toInt(); };

        runTask(m_driver->scroll(ScrollDirection::down));
        QTRY_VERIFY(position() > 0);
        // The size of a step depends on the window, so it is measured here; two steps down must
        // then give twice that, and one step up must return to it.
        const int step = position();
        runTask(m_driver->scroll(ScrollDirection::down));
        QTRY_COMPARE(position(), 2 * step);
        runTask(m_driver->scroll(ScrollDirection::up));
        QTRY_COMPARE(position(), step);
        runTask(m_driver->scroll(ScrollDirection::bottom));
        // The page is a little over 10000 pixels tall and the position ends one window height
        // short of that, so 9000 leaves room for windows up to about 1000 pixels high.
        QTRY_VERIFY(position() > 9000);
        runTask(m_driver->scroll(ScrollDirection::top));
        QTRY_COMPARE(position(), 0);
    }

    void backReturnsToThePreviousPage() {
        m_server.route(QStringLiteral("/first"),
                       html(page(QStringLiteral("第一页"), QStringLiteral("<a href=/second>去</a>"))));
        m_server.route(QStringLiteral("/second"),
                       html(page(QStringLiteral("第二页"), QStringLiteral("<p>到了</p>"))));
        openAndSnapshot(QStringLiteral("/first"));
        runTask(m_driver->open(m_server.url(QStringLiteral("/second")).toString()));
        // The snapshot right after this must already show the first page, so back may not return
        // before the page has changed.
        runTask(m_driver->back());
        const BrowserSnapshot snapshot = runTask(m_driver->snapshot());
        QCOMPARE(snapshot.title, QStringLiteral("第一页"));
        QCOMPARE(snapshot.url, m_server.url(QStringLiteral("/first")).toString());
    }

    void screenshotIsARealPng() {
        m_server.route(
            QStringLiteral("/shot"),
            html(page(QStringLiteral("图"),
                      QStringLiteral("<div style='background:#f00;width:200px;height:200px'></div>"))));
        openAndSnapshot(QStringLiteral("/shot"));
        const QByteArray png = runTask(m_driver->screenshot());
        // These eight bytes open every PNG file. The hex escape ends before the "P", which is not
        // a hex digit, so the literal reads as intended.
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        QImage image;
        QVERIFY(image.loadFromData(png, "PNG"));
        QVERIFY(image.width() > 200 && image.height() > 200);
        // With the usual body margin of 8 pixels the square covers 8 to 208 both ways, so the
        // point lies well inside it.
        QCOMPARE(image.pixelColor(100, 100), QColor(Qt::red));
    }

    // The rows are pages whose own scripts fail or tamper with what the snapshot script uses.
    // Where reading the elements is impossible the list is empty; where it is still possible the
    // button must be found.
    void pagesThatMisbehave_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("nodes");
        QTest::newRow("throws while loading")
            << QStringLiteral("<button>好</button><script>throw new Error('x')</script>") << 1;
        QTest::newRow("broken querySelectorAll")
            << QStringLiteral("<button>好</button><script>Document.prototype.querySelectorAll = () => { "
                              "throw 1; };</script>")
            << 0;
        QTest::newRow("broken getComputedStyle")
            << QStringLiteral(
                   "<button>好</button><script>window.getComputedStyle = () => { throw 1; };</script>")
            << 0;
        // The page takes the name __tavi with a property that cannot be written or redefined, so
        // the snapshot must manage without storing anything there.
        QTest::newRow("frozen global")
            << QStringLiteral(
                   "<button>好</button><script>Object.defineProperty(window, '__tavi', {value: 1});</script>")
            << 1;
    }

    void pagesThatMisbehave() {
        QFETCH(QString, body);
        QFETCH(int, nodes);
        m_server.route(QStringLiteral("/odd"), html(page(QStringLiteral("怪"), body)));
        const BrowserSnapshot snapshot = openAndSnapshot(QStringLiteral("/odd"));
        // Even with no elements to show, the snapshot succeeds and still carries the title; a
        // broken page is not an error of the driver.
        QCOMPARE(snapshot.title, QStringLiteral("怪"));
        QCOMPARE(snapshot.nodes.size(), nodes);
    }

    void navigationErrorIsReported() {
        // Nothing is expected to serve port 1. Only the start of the browser's error code is
        // compared, because the exact code may differ.
        const QString message = browserError(m_driver->open(QStringLiteral("http://127.0.0.1:1/")));
        QVERIFY2(message.startsWith(QStringLiteral("打不开这个网址：net::ERR_")), qPrintable(message));
        // One address that cannot be opened must leave the driver usable, also for the cases that
        // follow.
        QVERIFY(m_driver->isReady());
    }

    // Runs last: it takes the shared browser away (and brings up another for the next run).
    void killedBrowserAnswersEveryLaterCall() {
        const qint64 pid = m_driver->browserProcessId();
        const QString profile = m_driver->profileDirectory();
        QVERIFY(pid > 0);
        // The negative id reaches the whole process group, so the browser's helper processes die
        // with it, as in a crash of the entire browser.
        QCOMPARE(::kill(-static_cast<pid_t>(pid), SIGKILL), 0);
        // The driver learns of the death only through its own events, so the change is waited for,
        // here with a generous limit.
        QTRY_VERIFY_WITH_TIMEOUT(!m_driver->isReady(), 10000);
        const QString closed = QStringLiteral("浏览器被关掉了。");
        QCOMPARE(m_driver->unavailableReason().value_or(QString()), closed);
        QVERIFY(m_log.contains(closed));
        QCOMPARE(browserError(m_driver->open(m_server.url(QStringLiteral("/first")).toString())), closed);
        // The wrapper drops the result, since browserError takes only tasks without one. The
        // closure holding "this" lives until the end of the whole expression, and the task is run
        // to its end within that.
        QCOMPARE(browserError([this]() -> QCoro::Task<> { co_await m_driver->snapshot(); }()), closed);
        QCOMPARE(browserError(m_driver->click(QStringLiteral("1"))), closed);
        QCOMPARE(browserError(m_driver->type(QStringLiteral("1"), QStringLiteral("x"))), closed);
        QCOMPARE(browserError(m_driver->scroll(ScrollDirection::down)), closed);
        QCOMPARE(browserError([this]() -> QCoro::Task<> { co_await m_driver->screenshot(); }()), closed);
        QCOMPARE(browserError(m_driver->back()), closed);
        // Not started again in this run; what the dead browser left is removed.
        runTask(m_driver->warmUp());
        QVERIFY(!m_driver->isReady());
        // The clean-up goes on after the loss is noticed, so both the final state and the removal
        // of the profile are polled for.
        QTRY_COMPARE(m_driver->state(), BrowserState::closed);
        QTRY_VERIFY(!QFileInfo::exists(profile));

        // The next run starts a new one.
        QVERIFY(runTask(m_driver->prepare()));
        // prepare marks the beginning of a new run; after it the same warmUp that just did nothing
        // starts a browser.
        runTask(m_driver->warmUp());
        QVERIFY2(m_driver->isReady(), qPrintable(m_log.join(QLatin1Char('\n'))));
        // A different process id shows that this is a new browser and not a stale record of the
        // old one.
        QVERIFY(m_driver->browserProcessId() != pid);
        // The route is still the one set up in backReturnsToThePreviousPage, as the server is
        // shared by all cases. Loading it shows that the new browser works, not just that it
        // counts as ready.
        QVERIFY(!openAndSnapshot(QStringLiteral("/first")).title.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCdpBrowserDriver)
#include "tst_cdp_browser_driver.moc"
