// The browser's life as the tools see it, against the real Chromium: started by the first browser call,
// reused by the next, closed when idle or on request (the orderly way, leaving no files and no processes),
// and started again by a later run.

#include "core/tools/builtin/browser_tool_logic.h"
#include "services/browser/cdp_browser_driver.h"
#include "support/run_task.h"
#include "support/test_browser.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

using namespace tavi;
using namespace tavi::browser_tools;
using namespace std::chrono_literals;
using tavi::test::processesMentioning;
using tavi::test::Response;
using tavi::test::runTask;

namespace {

// The browser's own temporary folders and shared-memory files ("org.chromium.Chromium.XXXXXX",
// ".org.chromium.Chromium.XXXXXX") in a folder.
QStringList browserTempEntries(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("org.chromium.*"), QStringLiteral(".org.chromium.*")},
                               QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

BrowserToolRequest openRequest(const QUrl& url) {
    BrowserToolRequest request;
    request.kind = BrowserToolKind::open;
    request.url = url.toString();
    return request;
}

BrowserToolRequest snapshotRequest() {
    BrowserToolRequest request;
    request.kind = BrowserToolKind::snapshot;
    return request;
}

// A test driver that also notes its states, and how each browser it started ended.
struct Watched {
    std::shared_ptr<CdpBrowserDriver> driver;
    QList<BrowserState> states;
    QStringList log;
    QList<QProcessEnvironment> environments;
    // Exit status and code of each started browser once it ended.
    QList<std::pair<QProcess::ExitStatus, int>> ends;

    explicit Watched(const QString& tempRoot) {
        driver = test::makeTestBrowserDriver(tempRoot, &log);
        driver->setSettleDelay(50ms);
        driver->setStateWatcher([this] { states << driver->state(); });
        driver->setProcessStarter([this](const QString& executable, const QStringList& arguments,
                                         const QProcessEnvironment& environment) {
            environments << environment;
            auto process =
                startBrowserProcess(executable, test::headlessBrowserSwitches() + arguments, environment);
            QObject::connect(process.get(), &QProcess::finished,
                             [this](int code, QProcess::ExitStatus status) {
                                 ends.append({status, code});
                             });
            return process;
        });
    }
};

} // namespace

class TestBrowserOnDemand : public QObject {
    Q_OBJECT

    test::TestHttpServer m_server;

private Q_SLOTS:
    void initTestCase() {
        m_server.route(
            QStringLiteral("/page"),
            Response(200)
                .contentType("text/html; charset=utf-8")
                .body("<!doctype html><meta charset=utf-8><title>本地页</title><button>好</button>"));
    }

    void firstCallStartsTheBrowserAndTheNextReusesIt() {
        QTemporaryDir temp(test::shortTempTemplate());
        Watched w(temp.path());
        QVERIFY(runTask(w.driver->prepare()));
        QVERIFY(w.driver->isAvailable());
        // Finding the browser started nothing.
        QCOMPARE(w.driver->state(), BrowserState::closed);
        QVERIFY(QDir(temp.path()).isEmpty());

        const BrowserToolAnswer first = runTask(runBrowserTool(w.driver, openRequest(m_server.url("/page"))));
        QVERIFY2(first.ok, qPrintable(first.content + QLatin1Char('\n') + w.log.join(QLatin1Char('\n'))));
        QVERIFY(first.content.contains(QStringLiteral("本地页")));
        QCOMPARE(w.states, (QList<BrowserState>{BrowserState::starting, BrowserState::open}));
        const qint64 pid = w.driver->browserProcessId();
        QVERIFY(pid > 0);

        const BrowserToolAnswer second = runTask(runBrowserTool(w.driver, snapshotRequest()));
        QVERIFY(second.ok);
        QVERIFY(second.content.contains(QStringLiteral("[1] button \"好\"")));
        QCOMPARE(w.driver->browserProcessId(), pid);
        QCOMPARE(w.states.size(), 2);
        QCOMPARE(w.environments.size(), 1);
        runTask(w.driver->close());
    }

    void noBrowserInstalled() {
        QTemporaryDir temp(test::shortTempTemplate());
        Watched w(temp.path());
        int searches = 0;
        w.driver->setFindExecutable([&searches]() -> QCoro::Task<std::optional<QString>> {
            ++searches;
            co_return std::nullopt;
        });
        QVERIFY(!runTask(w.driver->prepare()));
        QVERIFY(!w.driver->isAvailable());
        // A model that names a browser tool anyway is told why, by every call of the run.
        const QString reason = QStringLiteral("这台机器上没找到 Edge 或 Chrome，浏览器功能用不了。");
        for (int call = 0; call < 2; ++call) {
            const BrowserToolAnswer answer =
                runTask(runBrowserTool(w.driver, openRequest(m_server.url("/page"))));
            QVERIFY(!answer.ok);
            QCOMPARE(answer.content, reason);
        }
        QCOMPARE(searches, 1); // a search that found nothing holds for a minute
        QVERIFY(w.environments.isEmpty());
        QVERIFY(QDir(temp.path()).isEmpty());
        QVERIFY(!w.states.contains(BrowserState::open));
    }

    void orderlyCloseLeavesNothingBehind() {
        QTemporaryDir temp(test::shortTempTemplate());
        Watched w(temp.path());
        const QStringList systemTempBefore = browserTempEntries(QDir::tempPath());
        QVERIFY(runTask(runBrowserTool(w.driver, openRequest(m_server.url("/page")))).ok);
        const QString profile = w.driver->profileDirectory();
        const QString browserTemp = w.driver->browserTempDirectory();
        QCOMPARE(browserTemp, profile + QStringLiteral("/tmp"));
        QCOMPARE(w.environments.first().value(QStringLiteral("TMPDIR")), browserTemp);
        QVERIFY(!processesMentioning(profile).isEmpty());

        runTask(w.driver->close());
        // The browser closed itself when asked, rather than being killed.
        QCOMPARE(w.ends.size(), 1);
        QCOMPARE(w.ends.first().first, QProcess::NormalExit);
        QCOMPARE(w.ends.first().second, 0);
        QVERIFY(!QFileInfo::exists(profile));
        QVERIFY(QDir(temp.path()).isEmpty());
        QCOMPARE(browserTempEntries(QDir::tempPath()), systemTempBefore);
        QTRY_VERIFY_WITH_TIMEOUT(processesMentioning(profile).isEmpty(), 10000);
        QCOMPARE(w.states.last(), BrowserState::closed);

        // Closed by the user: the rest of the run is told so and nothing starts; the next run starts anew.
        const BrowserToolAnswer refused = runTask(runBrowserTool(w.driver, snapshotRequest()));
        QVERIFY(!refused.ok);
        QCOMPARE(refused.content, QStringLiteral("浏览器已经关掉了。"));
        QCOMPARE(w.environments.size(), 1);
        QVERIFY(runTask(w.driver->prepare()));
        QVERIFY(runTask(runBrowserTool(w.driver, openRequest(m_server.url("/page")))).ok);
        QCOMPARE(w.environments.size(), 2);
        QVERIFY(w.driver->profileDirectory() != profile);
        runTask(w.driver->close());
    }

    void idleBrowserCloses() {
        QTemporaryDir temp(test::shortTempTemplate());
        Watched w(temp.path());
        w.driver->setIdleLimit(200ms);
        QVERIFY(runTask(runBrowserTool(w.driver, openRequest(m_server.url("/page")))).ok);
        const QString profile = w.driver->profileDirectory();
        QVERIFY(QFileInfo::exists(profile));

        QTRY_COMPARE_WITH_TIMEOUT(w.driver->state(), BrowserState::closed, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(profile), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(processesMentioning(profile).isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w.ends.size(), 1, 10000);
        QCOMPARE(w.ends.first().first, QProcess::NormalExit);

        // Idle is no refusal: the next call of the same run starts a new browser.
        const BrowserToolAnswer again = runTask(runBrowserTool(w.driver, openRequest(m_server.url("/page"))));
        QVERIFY2(again.ok, qPrintable(again.content));
        QVERIFY(w.driver->profileDirectory() != profile);
        QCOMPARE(w.environments.size(), 2);
        runTask(w.driver->close());
    }
};

// The temporary folder is the test's own: other tests that run at the same time start browsers too, and
// their temporary files must not count as this browser's. (Kept short: Chromium's socket path is limited.)
int main(int argc, char* argv[]) {
    char folder[] = "/tmp/tb-XXXXXX";
    if (!::mkdtemp(folder))
        return 2;
    ::setenv("TMPDIR", folder, 1);
    int status;
    {
        QCoreApplication app(argc, argv);
        TestBrowserOnDemand test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    QDir(QString::fromLocal8Bit(folder)).removeRecursively();
    return status;
}
#include "tst_browser_on_demand.moc"
