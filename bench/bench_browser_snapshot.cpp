// Time of the snapshot script on a real Chromium (headless, as in the tests): a page with 3,000 candidate
// elements (the scan limit of one document), a small page, and a click followed by a snapshot, which is what
// every browser_click costs the model. The click includes the driver's 250 ms settle delay.
#include "services/browser/cdp_browser_driver.h"
#include "support/run_task.h"
#include "support/test_browser.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tavi;
using tavi::test::Response;
using tavi::test::runTask;

namespace {

// Serves two generated pages, opens them in a single driver and prints the median and the extremes
// of repeated calls. Each measured step is a lambda that measureMs() repeats, and its Figures go
// straight to report(). The driver carries state from step to step, so the order in main()
// matters: the small page is timed before its button is clicked, and the settle delay is dropped
// only for the last figure.
struct Figures {
    double median = 0;
    double min = 0;
    double max = 0;
};

// Calls `work` runs + 1 times, since the first call is not timed. `runs` must be at least 1, as
// the results are read without a check for an empty list. With an even count the median is the
// upper of the two middle values: for 20 runs it is times[10], the 11th smallest.
Figures measureMs(int runs, const std::function<void()>& work) {
    work(); // warm the page's caches and the script compile once
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), times.back()};
}

void report(const char* what, const Figures& f) {
    std::printf("%-46s median %8.2f ms   min %8.2f ms   max %8.2f ms\n", what, f.median, f.min, f.max);
}

// The four kinds of element take turns, 750 of each, and the number keeps their labels distinct: i
// = 5 gives the button "按钮 5", i = 6 an input with the value "v6".
QByteArray bigPage() {
    QByteArray body =
        "<!doctype html><html><head><meta charset=utf-8><title>大页面</title></head><body><main>";
    for (int i = 0; i < 3000; ++i) {
        switch (i % 4) {
        case 0:
            body += "<p>第 " + QByteArray::number(i) + " 段说明文字，带一个 <a href=\"/item/" +
                    QByteArray::number(i) + "\">链接 " + QByteArray::number(i) + "</a></p>";
            break;
        case 1:
            body += "<button onclick=\"void 0\">按钮 " + QByteArray::number(i) + "</button>";
            break;
        case 2:
            body += "<input placeholder=\"输入 " + QByteArray::number(i) + "\" value=\"v" +
                    QByteArray::number(i) + "\">";
            break;
        default:
            body += "<div role=\"button\" aria-label=\"图标 " + QByteArray::number(i) +
                    "\"><svg aria-label=\"i\"></svg></div>";
            break;
        }
    }
    return body + "</main></body></html>";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Declared before the driver and so destroyed after it: the directory outlives the driver that
    // was given its path.
    QTemporaryDir temp(test::shortTempTemplate());
    test::TestHttpServer server;
    server.route(QStringLiteral("/big"),
                 Response(200).contentType("text/html; charset=utf-8").body(bigPage()));
    // The button makes each click change the page: the first title is no number, so Number() gives
    // NaN and the title becomes 1, then 2, 3 and so on.
    server.route(
        QStringLiteral("/small"),
        Response(200)
            .contentType("text/html; charset=utf-8")
            .body("<!doctype html><html><head><meta charset=utf-8><title>小页面</title></head><body>"
                  "<h1>你好</h1><p>一段正文。</p><a href=\"/a\">链接</a><input placeholder=\"搜索\">"
                  "<button onclick=\"document.title = String(Number(document.title) + 1 || 1)\">点</button>"
                  "</body></html>"));

    auto driver = test::makeTestBrowserDriver(temp.path());
    QElapsedTimer start;
    start.start();
    runTask(driver->warmUp());
    if (!driver->isReady()) {
        std::printf("browser not ready: %s\n", qPrintable(driver->unavailableReason().value_or(QString())));
        return 1;
    }
    std::printf("warm-up (headless Chromium start to ready)      %8.2f ms\n",
                double(start.nsecsElapsed()) / 1e6);

    runTask(driver->open(server.url(QStringLiteral("/big")).toString()));
    const BrowserSnapshot big = runTask(driver->snapshot());
    std::printf("big page: %lld nodes kept, %lld code units of text\n", qlonglong(big.nodes.size()),
                qlonglong(big.text.size()));
    report("snapshot(), 3,000 candidates", measureMs(20, [&] { runTask(driver->snapshot()); }));
    report("toModelText() of that snapshot", measureMs(20, [&] { (void)big.toModelText(); }));

    runTask(driver->open(server.url(QStringLiteral("/small")).toString()));
    report("snapshot(), small page", measureMs(30, [&] { runTask(driver->snapshot()); }));
    const BrowserSnapshot small = runTask(driver->snapshot());
    // Relies on the button, last in the body, also being the last node. This one ref serves all 42
    // clicks below (11 and 31, warm-up calls included), so it has to stay valid across the
    // snapshots between them.
    const QString button = small.nodes.last().ref;
    report("click + snapshot (250 ms settle included)", measureMs(10, [&] {
               runTask(driver->click(button));
               runTask(driver->snapshot());
           }));
    // Stays in force for the rest of the run, so a figure that is to include the delay must be
    // taken before this.
    driver->setSettleDelay(std::chrono::milliseconds(0));
    report("click + snapshot without the settle delay", measureMs(30, [&] {
               runTask(driver->click(button));
               runTask(driver->snapshot());
           }));

    runTask(driver->close());
    return 0;
}
