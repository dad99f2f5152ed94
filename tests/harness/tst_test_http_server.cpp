// The in-process HTTP server is what several suites trust to tell them what a client did; these cases make
// sure it serves and records what it promises.

#include "support/test_env.h"
#include "support/test_http_server.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace tavi::test;

namespace {
// Runs the event loop until the reply finishes (bounded).
bool finish(QNetworkReply* reply, int timeoutMs = 10000) {
    // A reply that is already done has emitted finished before the spy exists. Without this check
    // the wait would run to its limit and return false.
    if (reply->isFinished())
        return true;
    QSignalSpy spy(reply, &QNetworkReply::finished);
    return spy.wait(timeoutMs);
}
} // namespace

// Each case makes its own server and its own network manager, so request counts start at zero and
// the first connection has id 1.
class TestHttpServerSelfTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routesAndRecording() {
        TestHttpServer server;
        // Three answers compete for the path /a, and the requests below show their rank. The
        // queued 202 goes first and serves one request, a route with the exact query comes next,
        // and the bare path takes any other query. So POST /a?v=9 gets 202, GET /a?v=9 gets 201,
        // GET /a?v=2 gets 200.
        server.route("/a", Response(201).header("X-One", "1").header("X-Two", "2").body("path only"));
        server.route("/a?v=2", Response(200).body("exact query"));
        server.enqueue("/a", Response(202).body("once"));
        QNetworkAccessManager nam;

        QNetworkRequest post(server.url("/a?v=9"));
        post.setRawHeader("X-First", "f");
        post.setRawHeader("X-Second", "s");
        post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> r1(nam.post(post, QByteArray("{\"k\":1}")));
        QVERIFY(finish(r1.get()));
        QCOMPARE(r1->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 202);
        QCOMPARE(r1->readAll(), QByteArray("once"));

        // This is the URL of the POST again. The queued answer is used up, so the path route
        // replies with 201.
        std::unique_ptr<QNetworkReply> r2(nam.get(QNetworkRequest(server.url("/a?v=9"))));
        QVERIFY(finish(r2.get()));
        QCOMPARE(r2->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        // The scripted headers must come out in the order they were added and ahead of any other
        // header in the reply.
        QCOMPARE(r2->rawHeaderPairs().at(0).first, QByteArray("X-One"));
        QCOMPARE(r2->rawHeaderPairs().at(1).first, QByteArray("X-Two"));

        std::unique_ptr<QNetworkReply> r3(nam.get(QNetworkRequest(server.url("/a?v=2"))));
        QVERIFY(finish(r3.get()));
        QCOMPARE(r3->readAll(), QByteArray("exact query"));

        std::unique_ptr<QNetworkReply> r4(nam.get(QNetworkRequest(server.url("/favicon.ico"))));
        QVERIFY(finish(r4.get()));
        QCOMPARE(r4->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

        // The count includes the request that matched no route, so a 404 is recorded like the
        // others.
        QCOMPARE(server.requests().size(), 4);
        const RecordedRequest& first = server.requests().at(0);
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.path(), QStringLiteral("/a"));
        QCOMPARE(first.query(), QStringLiteral("v=9"));
        QCOMPARE(first.body, QByteArray("{\"k\":1}"));
        QCOMPARE(first.header("content-type"), QByteArray("application/json"));
        const QList<QByteArray> names = first.headerNames();
        // indexOf gives -1 for a missing name, which would pass the order check below, so presence
        // is checked first.
        QVERIFY(names.indexOf("X-First") >= 0);
        QVERIFY(names.indexOf("X-First") < names.indexOf("X-Second"));
        // Keep-alive: the four requests shared one connection.
        QCOMPARE(server.connectionCount(), 1);
        // Connection ids count from 1. Each reply was waited for before the next request went out,
        // which is what lets all four use the same connection.
        QCOMPARE(server.requests().at(3).connectionId, 1);
    }

    void scriptedBodies_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("chunked") << true;
        QTest::newRow("close-delimited") << false;
    }
    // Runs once per row. The body leaves in three writes with pauses between them, and the client
    // must see one joined text whichever way its end is marked.
    void scriptedBodies() {
        QFETCH(bool, chunked);
        TestHttpServer server;
        server.route(
            "/s",
            Response(200).chunked(chunked).write("one ").pause(20).write("two ").pause(5).write("three"));
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url("/s"))));
        QVERIFY(finish(reply.get()));
        // Without chunks the closing connection is the regular end of the body, so the client must
        // not take it for an error.
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("one two three"));
        // A close-delimited body ends by the server closing; a chunked one leaves the connection usable.
        if (!chunked) {
            QVERIFY(server.waitForConnectionClosed(1, 5000));
            QVERIFY(!server.closedByClient(1));
        } else {
            QVERIFY(!server.isConnectionClosed(1));
        }
    }

    void dropMidStream() {
        TestHttpServer server;
        // The connection goes away before the final chunk that would mark the end of the body, so
        // what the client holds is a cut stream.
        server.route("/d", Response(200).chunked().write("partial").pause(10).dropConnection());
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url("/d"))));
        QVERIFY(finish(reply.get()));
        // QNAM reports a cut chunked body either as an error or as a short success; the bytes before the
        // cut and the server-side close are what the server promises.
        QCOMPARE(reply->readAll(), QByteArray("partial"));
        // No wait is needed here: the cut is what lets the reply finish, so the server has closed
        // by then.
        QVERIFY(server.isConnectionClosed(1));
        QVERIFY(!server.closedByClient(1));
    }

    void clientAbortWhileWaitingForHead() {
        TestHttpServer server;
        server.route("/never", Response().neverRespond());
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url("/never"))));
        // The abort has to come after the server has the request. An earlier one could cancel it
        // before it was sent, and there would be no connection 1 to watch.
        QVERIFY(server.waitForRequests(1));
        QVERIFY(!server.isConnectionClosed(1));
        reply->abort();
        QVERIFY(server.waitForConnectionClosed(1, 2000));
        QVERIFY(server.closedByClient(1));
        // Both times are taken by the server, so the close cannot lie before the arrival of the
        // request.
        QVERIFY(server.closedAtMs(1) >= server.requests().at(0).receivedAtMs);
    }

    void redirectAndLargeBody() {
        TestHttpServer server;
        // The size is not a multiple of the ten-byte pattern: 10485763 bytes are 1048576 full
        // copies and the three bytes "012". That is why the body ends in "9012".
        const qint64 size = 10 * 1024 * 1024 + 3;
        server.route("/from", Response::redirect(302, "/big"));
        // The second argument of repeat is the total number of bytes, not the number of copies, so
        // it has to equal the Content-Length.
        server.route(
            "/big",
            Response(200).header("Content-Length", QByteArray::number(size)).repeat("0123456789", size));
        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url("/from"))));
        QVERIFY(finish(reply.get(), 30000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // After a redirect, url() names the final address, which shows that the client followed
        // the 302 by itself.
        QCOMPARE(reply->url().path(), QStringLiteral("/big"));
        const QByteArray body = reply->readAll();
        QCOMPARE(body.size(), size);
        // Twelve bytes reach past the first copy, so this also checks the seam: "0123456789" is
        // followed by "01".
        QCOMPARE(body.left(12), QByteArray("012345678901"));
        QCOMPARE(body.right(4), QByteArray("9012")); // the last copy is cut short
    }

    void sseFixtureRoundTrip() {
        const QString path = testDataPath(QStringLiteral("sse/usage-after-empty-choices.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        const QList<QByteArray> events = Response::splitSseEvents(raw);
        QVERIFY(events.size() > 3);
        // Splitting must lose nothing. Each event keeps its own blank line, and joining the events
        // gives the file back byte for byte.
        QCOMPARE(events.join(), raw);
        QVERIFY(events.first().startsWith("data: "));
        QVERIFY(events.first().endsWith("\n\n"));
        // Events may also end in CRLF CRLF or in two bare CRs. The pair "\r\n" counts as one line
        // end, so the first event must not be cut in the middle of its terminator.
        QCOMPARE(Response::splitSseEvents("data: a\r\n\r\ndata: b\r\r"),
                 (QList<QByteArray>{"data: a\r\n\r\n", "data: b\r\r"}));

        TestHttpServer server;
        server.route("/v1/chat/completions", Response::sseFile(path, 1));
        QNetworkAccessManager nam;
        QNetworkRequest request(server.url("/v1/chat/completions"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(nam.post(request, QByteArray("{}")));
        QVERIFY(finish(reply.get()));
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("text/event-stream"));
        QCOMPARE(reply->readAll(), raw);
    }

    void concurrentConnections() {
        TestHttpServer server;
        server.route("/slow", Response(200).headDelay(30).body("slow"));
        server.route("/fast", Response(200).body("fast"));
        QNetworkAccessManager nam;
        // The slow request goes out first and holds its connection while the head is delayed, so
        // the fast one needs a second connection.
        std::unique_ptr<QNetworkReply> slow(nam.get(QNetworkRequest(server.url("/slow"))));
        std::unique_ptr<QNetworkReply> fast(nam.get(QNetworkRequest(server.url("/fast"))));
        QVERIFY(finish(fast.get()));
        // The slow reply may have finished during the wait above. The isFinished check in finish
        // covers that case.
        QVERIFY(finish(slow.get()));
        QCOMPARE(fast->readAll(), QByteArray("fast"));
        QCOMPARE(slow->readAll(), QByteArray("slow"));
        QCOMPARE(server.connectionCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TestHttpServerSelfTest)
#include "tst_test_http_server.moc"
