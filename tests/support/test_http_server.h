#pragma once

// A real HTTP/1.1 server inside the test process, on 127.0.0.1 and a random port, driven by the test's own
// event loop. It serves model streams, web pages (also to a real Chromium) and scripted faults, records every
// request and knows when each connection was closed and by whom.
//
// Typical use:
//
//     TestHttpServer server;
//     server.route("/v1/chat/completions",
//                  Response::sse({"data: {...}\n\n", "data: [DONE]\n\n"}, /*pauseMs=*/5));
//     server.route("/page", Response(200).contentType("text/html; charset=gbk").body(gbkBytes));
//     server.enqueue("/v1/chat/completions", Response(401).body(R"({"error":{"message":"bad key"}})"));
//     ... run the client against server.url("/v1") ...
//     QVERIFY(server.waitForRequests(1));
//     QCOMPARE(server.requests().at(0).header("Authorization"), "Bearer k");
//     QVERIFY(server.waitForConnectionClosed(server.requests().at(0).connectionId, 100));
//
// Routing. A route key without "?" matches the request path with any query; a key with "?" matches path and
// query exactly. Responses queued with `enqueue` for a key are used once each, in order, before the key's
// standing `route`; a request no key matches gets 404 (this includes "/favicon.ico" unless routed).
//
// Responses. A `Response` is a status, headers in the order given and a body that is either whole
// (`body`, sent with Content-Length, connection kept alive) or a script of steps (`write`, `pause`,
// `dropConnection`, `generate`). A scripted body goes out chunked when `chunked()` is set (each non-empty
// write is one chunk; the connection stays usable afterwards), otherwise it is delimited by closing the
// connection ("Connection: close"), unless the test set its own Content-Length header. `neverRespond()`
// sends no head at all and keeps the connection open until the client gives up. Pauses run on timers;
// nothing ever blocks the event loop. Large bodies from `generate` are produced piece by piece as the
// socket drains, so 10 MB or more costs little memory.
//
// Connections. HTTP/1.1 keep-alive and pipelined requests are served one after another on a connection;
// several connections are served at once. Each accepted connection gets an id (1, 2, ...); every request
// records the id of the connection it came on. `connectionClosed(id, byClient)` fires when a connection
// ends; `isConnectionClosed`, `closedByClient` and `closedAtMs` answer afterwards. Times are milliseconds
// of the server's own monotonic clock (`clockMs`), so a test can compare "stop pressed" and "closed".

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

namespace tavi::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the server read it.
struct RecordedRequest {
    int connectionId = 0;
    QByteArray method;
    QByteArray target;  // path and query as sent, e.g. "/v1/chat/completions?x=1"
    QByteArray version; // "HTTP/1.1"
    HeaderList headers; // in received order, names as sent
    QByteArray body;
    qint64 receivedAtMs = 0;

    QString path() const;  // target without the query
    QString query() const; // text after "?", empty when none
    // First header with this name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // Header names in received order, handy for asserting the order a client sends them in.
    QList<QByteArray> headerNames() const;
};

// A scripted response; a value type, built with chained calls.
class Response {
public:
    explicit Response(int status = 200, QByteArray reason = {});

    // Headers go out in the order added, after the status line. Content-Length, Transfer-Encoding and
    // Connection are added by the server unless the test sets them itself.
    Response& header(const QByteArray& name, const QByteArray& value);
    Response& contentType(const QByteArray& value) { return header("Content-Type", value); }

    // Whole body, sent with Content-Length.
    Response& body(const QByteArray& bytes);

    // Script steps, run in order after the head.
    Response& write(const QByteArray& bytes);
    Response& pause(int ms);
    Response& dropConnection(); // abort the connection at this point (the client sees a reset/short body)
    // `total` bytes made by `piece(offset, maxLen)` (must return 1..maxLen bytes), written as the socket
    // drains.
    Response& generate(qint64 total, std::function<QByteArray(qint64 offset, qint64 maxLen)> piece);
    // Repeat `unit` until `total` bytes are out (the last copy is cut short if needed).
    Response& repeat(const QByteArray& unit, qint64 total);

    Response& chunked(bool on = true);
    Response& headDelay(int ms); // wait this long before sending the head
    Response& neverRespond();    // read the request, then stay silent
    Response& closeAfter();      // "Connection: close" and close once the body is out, even for whole bodies

    // Status + Location, empty body.
    static Response redirect(int status, const QByteArray& location);
    // Server-sent events: one write per event, `pauseMs` between them, chunked, typed text/event-stream.
    static Response sse(const QList<QByteArray>& events, int pauseMs = 0);
    // A recorded SSE body (e.g. fixturePath("sse/openai/...")) replayed verbatim, one write per event
    // (events end at a blank line; the bytes, line ends included, are unchanged). A missing file fails the
    // test at once through qFatal, since every test using it would otherwise pass vacuously.
    static Response sseFile(const QString& path, int pauseMs = 0);
    // Splits an SSE body into events the way `sseFile` does; the pieces concatenate back to `body`.
    static QList<QByteArray> splitSseEvents(const QByteArray& body);
    // File contents as the whole body with the given Content-Type (e.g. a GBK page).
    static Response file(const QString& path, const QByteArray& contentType);

    struct Step {
        enum Kind { Write, Pause, Drop, Generate } kind = Write;
        QByteArray bytes;
        int ms = 0;
        qint64 total = 0;
        std::function<QByteArray(qint64, qint64)> piece;
    };

    int status() const { return m_status; }

private:
    friend class TestHttpServer;
    friend class HttpConnection;
    int m_status;
    QByteArray m_reason;
    HeaderList m_headers;
    bool m_hasWholeBody = false;
    QByteArray m_body;
    QList<Step> m_steps;
    bool m_chunked = false;
    int m_headDelayMs = 0;
    bool m_never = false;
    bool m_closeAfter = false;
};

class HttpConnection;

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Response(const RecordedRequest&)>;

    // Starts listening at once; a failure to listen fails the test process (qFatal).
    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>" + pathAndQuery.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    // Standing response for every request matching `key` (replaces an earlier one).
    void route(const QString& key, const Response& response);
    // Computed response; runs on each matching request.
    void route(const QString& key, Handler handler);
    // One-shot responses, used in order before the standing route of the same key.
    void enqueue(const QString& key, const Response& response);
    void clearRoutes();

    // Everything received so far, in arrival order.
    const QList<RecordedRequest>& requests() const { return m_requests; }
    RecordedRequest lastRequest() const {
        return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last();
    }
    // Waits (running the event loop) until at least `count` requests have arrived.
    bool waitForRequests(int count, int timeoutMs = 5000);

    int connectionCount() const { return m_connectionsSeen; }
    int openConnectionCount() const;
    bool isConnectionClosed(int connectionId) const;
    bool closedByClient(int connectionId) const; // false while open or when the server closed it
    qint64 closedAtMs(int connectionId) const;   // -1 while open
    // Waits (running the event loop) until the connection has closed; true when it did.
    bool waitForConnectionClosed(int connectionId, int timeoutMs);

    qint64 clockMs() const { return m_clock.elapsed(); }

    // Stops accepting and aborts every open connection.
    void close();

Q_SIGNALS:
    void requestReceived(int index);
    void connectionOpened(int connectionId);
    void connectionClosed(int connectionId, bool byClient);

private:
    friend class HttpConnection;
    Response _responseFor(const RecordedRequest& request);
    void _recordRequest(const RecordedRequest& request);
    void _recordClosed(int connectionId, bool byClient);

    struct ConnectionState {
        bool closed = false;
        bool byClient = false;
        qint64 closedAtMs = -1;
    };
    struct RouteEntry {
        std::deque<Response> queued;
        Handler standing;
    };

    QTcpServer m_server;
    QElapsedTimer m_clock;
    QList<RecordedRequest> m_requests;
    QHash<QString, RouteEntry> m_routes;
    QHash<int, ConnectionState> m_connections;
    QList<QPointer<HttpConnection>> m_live;
    int m_connectionsSeen = 0;
};

} // namespace tavi::test
