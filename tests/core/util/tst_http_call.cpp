// What the request helper promises beyond its callers' tests: a wait never resumes inside the code that
// tears the network manager down (the manager's destructor deletes the reply under it).

#include "core/util/http_call.h"
#include "support/run_task.h"
#include "support/test_http_server.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace tavi;
using namespace std::chrono_literals;
using tavi::test::Response;
using tavi::test::TestHttpServer;

class TestHttpCall : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The policy travels as an int column and is cast back to the enum in the test. The wait is
    // picked by name, and a name other than "head" or "data" ends up in waitForEnd.
    void managerGoneMidWait_data() {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<int>("policy");
        QTest::newRow("head, same origin") << "head" << int(RedirectPolicy::sameOrigin);
        QTest::newRow("head, no less safe") << "head" << int(RedirectPolicy::noLessSafe);
        QTest::newRow("data") << "data" << int(RedirectPolicy::noLessSafe);
        QTest::newRow("end") << "end" << int(RedirectPolicy::noLessSafe);
    }
    void managerGoneMidWait() {
        QFETCH(QString, wait);
        QFETCH(int, policy);
        TestHttpServer server;
        // The route never answers, so no reply from the server can end the wait.
        server.route(QStringLiteral("/slow"), Response(200).neverRespond());
        auto http = std::make_unique<QNetworkAccessManager>();
        std::optional<bool> answer;
        bool gone = false;
        // The lambda captures nothing: parameters are kept in the coroutine frame, while captures
        // would die with the temporary closure after this statement. The two pointers refer to
        // locals that must outlive the task.
        auto waiting = [](QNetworkAccessManager* http, QUrl url, QString wait, RedirectPolicy policy,
                          std::optional<bool>* answer, bool* gone) -> QCoro::Task<> {
            // The head limit is longer than the 5 s and 10 s waits below, so it can't be what ends
            // the wait.
            HttpCall call(http, QNetworkRequest(url), "GET", {}, {.redirects = policy, .headLimit = 30s});
            if (wait == QStringLiteral("head"))
                *answer = co_await call.waitForHead();
            else if (wait == QStringLiteral("data"))
                *answer = co_await call.waitForData();
            else
                *answer = co_await call.waitForEnd();
            *gone = call.isGone();
        }(http.get(), server.url(QStringLiteral("/slow")), wait, RedirectPolicy(policy), &answer, &gone);
        // The request must have reached the server before the manager goes, or the teardown would
        // not hit a wait in progress.
        QVERIFY(server.waitForRequests(1, 5000));
        http.reset();
        QVERIFY2(!answer.has_value(), "resumed inside the manager's destructor");
        tavi::test::runTask(std::move(waiting), 10s);
        QCOMPARE(answer, std::optional<bool>(false));
        QVERIFY(gone);
    }
};

QTEST_GUILESS_MAIN(TestHttpCall)
#include "tst_http_call.moc"
