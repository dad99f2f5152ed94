/*
 * Runs page fetches over real HTTP against a server inside the test process, and checks what comes
 * back or which error is thrown. Plain cases drive the coroutine to its end through the two
 * helpers below. Cases that interrupt a fetch start it themselves, wait until the server has seen
 * the request, and only then close the client. HTTP error statuses count as results; exceptions
 * are left for bad URLs, too many redirects, timeouts and lost connections.
 */
#include "core/tools/builtin/web_fetch.h"

#include "support/run_task.h"
#include "support/test_env.h"
#include "support/test_http_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace tavi;
using tavi::test::Response;
using tavi::test::TestHttpServer;

namespace {

// This page declares gb2312 in its own markup, which matters to the test that strips the
// declaration.
QString gbkPage() {
    return test::testDataPath(QStringLiteral("html/gb2312-declared.html"));
}

// The message of whatever the fetch threw, or empty when it did not throw.
HttpFetchResult fetch(QNetworkAccessManager& http, const QString& url,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Blocks until the coroutine ends. The runner's bound of 20 seconds is below the default fetch
    // limit of 30, so a test that wants to see the fetch's own timeout has to pass a shorter
    // limit.
    return tavi::test::runTask(fetchPage(&http, url, limit), std::chrono::seconds(20));
}

// Turns a thrown error into its message so callers can compare it. Success gives an empty string,
// hence the isEmpty checks in the callers. Exceptions not derived from TaviException pass through
// and fail the test.
QString failureOf(QNetworkAccessManager& http, const QString& url,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    try {
        fetch(http, url, limit);
    } catch (const TaviException& e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestWebFetch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sendsTheBrowserHeadersAndReadsThePage() {
        TestHttpServer server;
        server.route(QStringLiteral("/p"),
                     Response(200).contentType("text/html; charset=utf-8").body("<p>你好</p>"));
        QNetworkAccessManager http;
        const HttpFetchResult r = fetch(http, server.url(QStringLiteral("/p")).toString());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QStringLiteral("<p>你好</p>"));
        // The header value is kept whole, charset parameter included, because decoding may need it
        // later.
        QCOMPARE(r.contentType, std::optional<QString>(QStringLiteral("text/html; charset=utf-8")));
        QVERIFY(!r.truncated);
        QVERIFY(!r.garbled);
        const auto request = server.lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        // The server records what really arrived, so this checks the headers on the wire and not
        // merely those set on the request object.
        QCOMPARE(
            request.header("User-Agent"),
            QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/149.0.0.0 Safari/537.36"));
        QCOMPARE(request.header("Accept-Language"), QByteArray("zh-CN,zh;q=0.9,en;q=0.8"));
        QVERIFY(request.body.isEmpty());
    }

    void redirects_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("ok");
        // These two rows hold the limit from both sides: the fifth redirect is still followed and
        // the sixth is refused.
        QTest::newRow("five hops") << 5 << true;
        QTest::newRow("six hops") << 6 << false;
    }
    void redirects() {
        QFETCH(int, hops);
        QFETCH(bool, ok);
        TestHttpServer server;
        // Builds a chain that alternates 302 and 301, so both kinds are followed. With five hops,
        // /r0 to /r4 redirect and /r5 answers. The targets are bare paths, which have to be
        // resolved against the current URL.
        for (int i = 0; i < hops; ++i)
            server.route(QStringLiteral("/r%1").arg(i),
                         Response::redirect(i % 2 ? 301 : 302, QStringLiteral("/r%1").arg(i + 1).toUtf8()));
        server.route(QStringLiteral("/r%1").arg(hops), Response(200).contentType("text/plain").body("end"));
        QNetworkAccessManager http;
        const QString url = server.url(QStringLiteral("/r0")).toString();
        if (ok) {
            const HttpFetchResult r = fetch(http, url);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, QStringLiteral("end"));
        } else {
            // Only the fact of failure is checked here; the wording is left open.
            QVERIFY(!failureOf(http, url).isEmpty());
        }
    }

    void hugeBodyStopsAtTheCap() {
        TestHttpServer server;
        // The body is plain ASCII, so one byte becomes one character and the size of the text can
        // be measured against the byte cap.
        server.route(QStringLiteral("/big"),
                     Response(200).contentType("text/plain").repeat("0123456789abcdef", 10 << 20));
        QNetworkAccessManager http;
        const HttpFetchResult r = fetch(http, server.url(QStringLiteral("/big")).toString());
        QCOMPARE(r.status, 200);
        // Reaching the cap is not an error: the caller gets the part read so far, with the flag
        // set.
        QVERIFY(r.truncated);
        QVERIFY(r.body.size() >= kFetchBodyCap);
        // The chunk that reached the cap stays whole; chunks are at most the 64 KiB read buffer.
        QVERIFY2(r.body.size() < kFetchBodyCap + 64 * 1024 + 1, qPrintable(QString::number(r.body.size())));
        // The connection must also close, which shows that the transfer was ended and the rest is
        // not still being read in the background.
        QVERIFY(server.waitForConnectionClosed(server.lastRequest().connectionId, 5000));
    }

    void statusesAndBodies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("garbled");
        // An error status must not throw: the caller gets status and body and decides what to say
        // about them.
        QTest::newRow("404 is a result")
            << 404 << QByteArray("text/html") << QByteArray("<p>gone</p>") << "<p>gone</p>" << false;
        QTest::newRow("500 is a result")
            << 500 << QByteArray("text/plain") << QByteArray("oops") << "oops" << false;
        QTest::newRow("JSON body") << 200 << QByteArray("application/json") << QByteArray("{\"a\":1}")
                                   << "{\"a\":1}" << false;
        // Leaves out the header too, so the optional content type has to stay unset.
        QTest::newRow("empty body") << 204 << QByteArray() << QByteArray() << "" << false;
        // With the charset cut out of the markup and none in the header, nothing tells how to read
        // the GBK bytes, so the result should be flagged as garbled.
        QByteArray undeclared = test::readTestFile(gbkPage());
        undeclared.replace("charset=gb2312", "");
        // The text column is unused in this row, since the body is compared only if it is not
        // garbled.
        QTest::newRow("undeclared GBK") << 200 << QByteArray("text/html") << undeclared << "" << true;
    }
    void statusesAndBodies() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(bool, garbled);
        TestHttpServer server;
        Response response(status);
        // An empty type sends no header at all, which differs from sending an empty one.
        if (!contentType.isEmpty())
            response.contentType(contentType);
        server.route(QStringLiteral("/x"), response.body(body));
        QNetworkAccessManager http;
        const HttpFetchResult r = fetch(http, server.url(QStringLiteral("/x")).toString());
        QCOMPARE(r.status, status);
        QCOMPARE(r.garbled, garbled);
        QCOMPARE(r.contentType.has_value(), !contentType.isEmpty());
        if (!garbled)
            QCOMPARE(r.body, text);
    }

    void declaredGbkPageReadsCleanly() {
        TestHttpServer server;
        // The header says gbk while the page itself declares gb2312. One character looked for
        // below lies outside GB2312, so it survives only if the bytes are read as the wider GBK.
        server.route(QStringLiteral("/gbk"), Response::file(gbkPage(), "text/html; charset=gbk"));
        QNetworkAccessManager http;
        const HttpFetchResult r = fetch(http, server.url(QStringLiteral("/gbk")).toString());
        QVERIFY(r.body.contains(QStringLiteral("搜一下，你就知道")));
        QVERIFY(r.body.contains(QStringLiteral("王堃")));
        QVERIFY(!r.garbled);
    }

    void badUrlsFailBeforeAnyTraffic_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        QTest::newRow("ftp") << "ftp://example.com/x"
                             << "只支持 http/https，收到的是 ftp";
        // The scheme is reported in lower case, whatever the spelling in the input.
        QTest::newRow("upper-case scheme") << "FILE:///etc/passwd"
                                           << "只支持 http/https，收到的是 file";
        // Without a usable scheme the message quotes the whole input, since there is no scheme to
        // name.
        QTest::newRow("no scheme") << "example.com/path"
                                   << "URL 不合法：example.com/path";
        QTest::newRow("garbage") << "http://exa mple.com"
                                 << "URL 不合法：http://exa mple.com";
        QTest::newRow("no host") << "http://"
                                 << "URL 不合法：http://";
    }
    void badUrlsFailBeforeAnyTraffic() {
        QFETCH(QString, url);
        QFETCH(QString, message);
        QNetworkAccessManager http;
        bool invalid = false;
        try {
            // The returned task is never awaited, so the exception can be caught here only if the
            // URL is checked during the call itself, before a coroutine could store the error for
            // a later await.
            fetchPage(&http, url, std::chrono::seconds(30));
        } catch (const InvalidUrlException& e) {
            invalid = true;
            QCOMPARE(e.message(), message);
        }
        QVERIFY(invalid);
    }

    void noResponseInTimeFails() {
        TestHttpServer server;
        server.route(QStringLiteral("/slow"), Response(200).neverRespond());
        QNetworkAccessManager http;
        // The server accepts the request but stays silent, so the limit of 200 milliseconds is
        // what ends the fetch. Only a fragment of the message is compared.
        QVERIFY(
            failureOf(http, server.url(QStringLiteral("/slow")).toString(), std::chrono::milliseconds(200))
                .contains(QStringLiteral("没有响应")));
    }

    // The session's client is closed (aborted, or deleted outright) while a fetch waits for its page.
    void closingTheClientEndsFetchesInFlight_data() {
        QTest::addColumn<bool>("deleteManager");
        QTest::newRow("requests aborted") << false;
        QTest::newRow("manager deleted") << true;
    }
    void closingTheClientEndsFetchesInFlight() {
        QFETCH(bool, deleteManager);
        TestHttpServer server;
        server.route(QStringLiteral("/slow"), Response(200).neverRespond());
        // Held by pointer because one row destroys the manager while the fetch is still waiting.
        auto http = std::make_unique<QNetworkAccessManager>();
        QString failure;
        bool done = false;
        // Everything is passed as a parameter and nothing captured: the lambda object is gone
        // after this statement, while the parameters live on in the coroutine's frame. The two
        // result pointers refer to locals that must outlast the task.
        auto task = [](QNetworkAccessManager* client, QString url, QString* failure,
                       bool* done) -> QCoro::Task<> {
            try {
                co_await fetchPage(client, url, std::chrono::seconds(30));
            } catch (const TaviException& e) {
                *failure = e.message();
            }
            *done = true;
        }(http.get(), server.url(QStringLiteral("/slow")).toString(), &failure, &done);
        // Closing any earlier could hit a fetch that was not yet under way. Waiting for the
        // request makes sure it is in flight.
        QVERIFY(server.waitForRequests(1, 5000));
        if (deleteManager) {
            http.reset();
        } else {
            // The manager is the parent of its replies, so they can be found and aborted without a
            // handle from the fetch.
            for (QNetworkReply* reply : http->findChildren<QNetworkReply*>())
                reply->abort();
        }
        // Keeps the event loop running, without which the suspended coroutine could not resume and
        // set the flag.
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        // Both ways of closing must give the same message, so callers need not tell them apart.
        QCOMPARE(failure, QStringLiteral("网络连接已关闭"));
    }

    void fetcherCloseEndsFetchesInFlightAndRefusesNewOnes() {
        TestHttpServer server;
        server.route(QStringLiteral("/slow"), Response(200).neverRespond());
        WebFetcher fetcher;
        QString failure;
        bool done = false;
        // Again a lambda without captures, for the same lifetime reason; the fetcher must outlive
        // the task that points to it.
        auto task = [](WebFetcher* f, QString url, QString* failure, bool* done) -> QCoro::Task<> {
            try {
                co_await f->fetch(url);
            } catch (const TaviException& e) {
                *failure = e.message();
            }
            *done = true;
        }(&fetcher, server.url(QStringLiteral("/slow")).toString(), &failure, &done);
        QVERIFY(server.waitForRequests(1, 5000));
        fetcher.close();
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QCOMPARE(failure, QStringLiteral("网络连接已关闭"));
        try {
            // Uses the same URL as before, so if a closed fetcher did send a request, it would
            // show in the server's count below.
            tavi::test::runTask(fetcher.fetch(server.url(QStringLiteral("/slow")).toString()),
                                std::chrono::seconds(5));
            QFAIL("a closed fetcher fetched");
        } catch (const HttpFetchException& e) {
            QCOMPARE(e.message(), QStringLiteral("网络连接已关闭"));
        }
        // Still one request: the second fetch was refused before anything reached the server.
        QCOMPARE(server.requests().size(), 1);
    }

    void refusedConnectionFails() {
        // The port is taken from a server that is destroyed at the end of the inner block. A
        // number that was just in use and then released is very likely to refuse the connection.
        quint16 port;
        {
            TestHttpServer server;
            port = server.port();
        }
        QNetworkAccessManager http;
        QVERIFY(!failureOf(http, QStringLiteral("http://127.0.0.1:%1/").arg(port)).isEmpty());
    }
};

// The fetches need an event loop, which the QCoreApplication created here provides without a
// display.
QTEST_GUILESS_MAIN(TestWebFetch)
#include "tst_web_fetch.moc"
