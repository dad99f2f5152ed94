/*
 * Serves scripted HTTP/1.1 responses on a local port and records what arrives and how each
 * connection ends. The server accepts sockets and gives each one to an HttpConnection, which
 * buffers bytes until a full request is in, reports it to the server, asks it for a Response and
 * plays that out. Everything runs on signals and timers of one event loop, so a response may be
 * suspended half-way and resumed later. A connection handles one request at a time and returns to
 * its buffer when the response ends. Closing is reported back to the server once per connection,
 * with the side that ended it.
 */
#include "support/test_http_server.h"

#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

namespace tavi::test {

// ---- RecordedRequest ----

QString RecordedRequest::path() const {
    // For "/a?x=1" the question mark is at 2, so the path is "/a" and the query "x=1".
    const qsizetype q = target.indexOf('?');
    return QString::fromUtf8(q < 0 ? target : target.left(q));
}

QString RecordedRequest::query() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
}

QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<QByteArray> RecordedRequest::headerNames() const {
    QList<QByteArray> names;
    for (const auto& h : headers)
        names.append(h.first);
    return names;
}

// ---- Response ----

Response::Response(int status, QByteArray reason)
    : m_status(status)
    , m_reason(std::move(reason)) {}

Response& Response::header(const QByteArray& name, const QByteArray& value) {
    m_headers.append({name, value});
    return *this;
}

// Sets a flag as well as the bytes, so an explicitly empty body still counts as whole. A whole
// body takes precedence over script steps.
Response& Response::body(const QByteArray& bytes) {
    m_hasWholeBody = true;
    m_body = bytes;
    return *this;
}

Response& Response::write(const QByteArray& bytes) {
    Step s;
    s.kind = Step::Write;
    s.bytes = bytes;
    m_steps.append(std::move(s));
    return *this;
}

Response& Response::pause(int ms) {
    Step s;
    s.kind = Step::Pause;
    s.ms = ms;
    m_steps.append(std::move(s));
    return *this;
}

// Steps added after this one do not run, because the connection is gone by then.
Response& Response::dropConnection() {
    Step s;
    s.kind = Step::Drop;
    m_steps.append(std::move(s));
    return *this;
}

Response& Response::generate(qint64 total, std::function<QByteArray(qint64, qint64)> piece) {
    Step s;
    s.kind = Step::Generate;
    s.total = total;
    s.piece = std::move(piece);
    m_steps.append(std::move(s));
    return *this;
}

// The unit must not be empty, since the offset is taken modulo its size.
Response& Response::repeat(const QByteArray& unit, qint64 total) {
    Q_ASSERT(!unit.isEmpty());
    return generate(total, [unit](qint64 offset, qint64 maxLen) {
        // Build whole copies up to maxLen, starting wherever the previous piece stopped inside the unit.
        QByteArray out;
        const qint64 n = unit.size();
        // With the unit "abc", offset 4 and maxLen 5, pos is 1: "bc" is taken first, then "abc",
        // giving "bcabc".
        qint64 pos = offset % n;
        out.reserve(qsizetype(maxLen));
        while (out.size() < maxLen) {
            const qint64 take = std::min(n - pos, maxLen - qint64(out.size()));
            out.append(unit.constData() + pos, qsizetype(take));
            pos = 0;
        }
        return out;
    });
}

Response& Response::chunked(bool on) {
    m_chunked = on;
    return *this;
}

Response& Response::headDelay(int ms) {
    m_headDelayMs = ms;
    return *this;
}

Response& Response::neverRespond() {
    m_never = true;
    return *this;
}

Response& Response::closeAfter() {
    m_closeAfter = true;
    return *this;
}

Response Response::redirect(int status, const QByteArray& location) {
    Response r(status);
    r.header("Location", location);
    // An empty whole body makes the head carry "Content-Length: 0", so the client knows at once
    // that nothing follows.
    r.body({});
    return r;
}

Response Response::sse(const QList<QByteArray>& events, int pauseMs) {
    Response r(200);
    r.contentType("text/event-stream").header("Cache-Control", "no-cache").chunked();
    for (qsizetype i = 0; i < events.size(); ++i) {
        // The pause goes between events only, never before the first. An empty event list yields
        // no steps and is sent as an empty whole body.
        if (i > 0 && pauseMs > 0)
            r.pause(pauseMs);
        r.write(events.at(i));
    }
    return r;
}

// Scans line by line: i is the current byte, lineStart the start of its line and start the
// beginning of the current event. In "data: a\n\ndata: b\n\n" the line end at 7 closes a non-empty
// line, the one at 8 an empty line, so the first event is bytes 0 to 8 and the next starts at 9.
QList<QByteArray> Response::splitSseEvents(const QByteArray& body) {
    // An event ends at the first empty line; its terminator stays with it so the pieces rebuild the body.
    QList<QByteArray> events;
    qsizetype start = 0;
    qsizetype lineStart = 0;
    const qsizetype n = body.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = body.at(i);
        if (c != '\n' && c != '\r') {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        // CR LF is one terminator. Taken as two, every such line end would look like an empty line
        // and split the event.
        if (c == '\r' && end < n && body.at(end) == '\n')
            ++end;
        const bool emptyLine = (i == lineStart);
        lineStart = end;
        i = end;
        if (emptyLine) {
            events.append(body.mid(start, i - start));
            start = i;
        }
    }
    // A body that stops without a final blank line keeps its tail as a last piece.
    if (start < n)
        events.append(body.mid(start));
    return events;
}

Response Response::sseFile(const QString& path, int pauseMs) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("TestHttpServer: cannot read SSE fixture %s", qPrintable(path));
    return sse(splitSseEvents(f.readAll()), pauseMs);
}

Response Response::file(const QString& path, const QByteArray& contentType) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("TestHttpServer: cannot read %s", qPrintable(path));
    Response r(200);
    r.contentType(contentType).body(f.readAll());
    return r;
}

// ---- HttpConnection: one accepted socket, requests served strictly one after another ----

namespace {
// Used when the test gave no reason of its own; a status outside the list gets a neutral word so
// that the status line stays complete.
QByteArray reasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Lets a header set by the test suppress the one the server would add.
bool hasHeader(const HeaderList& headers, const QByteArray& name) {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Generated bodies stop producing once this many bytes wait in the socket. A piece is added only
// below the mark, so the buffer passes it by at most one piece and its chunk framing.
constexpr qint64 kWriteHighWater = 256 * 1024;
} // namespace

// Carries one socket through any number of requests. Input is collected in m_in, the answer in
// progress is m_response with m_step as its position, and m_state decides which callbacks may act.
// It is a child of the server but deletes itself once its close has been recorded.
class HttpConnection : public QObject {
public:
    HttpConnection(TestHttpServer* server, QTcpSocket* socket, int id)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
        , m_id(id) {
        // Takes the socket over from the listening server, so that it is deleted together with
        // this object.
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { _onReadable(); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64) { _onDrained(); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { _onClosed(); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            // Errors that leave the socket connected are ignored; only one that ended the
            // connection counts as a close.
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                _onClosed();
        });
    }

    void abortNow() {
        // Set before the abort, because abort() can emit disconnected at once and _onClosed()
        // reads the flag to tell who closed.
        m_serverClosing = true;
        m_socket->abort();
        // Covers a socket that was already unconnected and emits nothing; after a recorded close
        // it does nothing.
        _onClosed();
    }

private:
    // Only Reading parses requests. Silent is the state of an unanswered request and is left only
    // by closing; Closed is final.
    enum class State { Reading, Responding, Silent, Closed };

    void _onReadable() {
        if (m_state == State::Closed)
            return;
        // Bytes are buffered even while a response is running, so a pipelined request is kept
        // until _finishResponse() looks for it.
        m_in.append(m_socket->readAll());
        _tryNextRequest();
    }

    // Parses one complete request from the buffer when idle; pipelined requests wait their turn.
    void _tryNextRequest() {
        if (m_state != State::Reading)
            return;
        // Nothing is removed from the buffer until the whole request is there, so every early
        // return below just means parsing starts again from the head when more bytes come.
        const qsizetype headEnd = m_in.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        RecordedRequest req;
        req.connectionId = m_id;
        const QList<QByteArray> lines = m_in.left(headEnd).split('\n');
        // value() returns an empty item when a part is missing, so a malformed request line gives
        // empty fields instead of an index out of range.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        req.version = first.value(2);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips lines without a colon or without a name before it.
            if (colon <= 0)
                continue;
            req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        qsizetype pos = headEnd + 4;
        // Chunked framing is tried first; Content-Length is read only without it.
        if (req.header("Transfer-Encoding").toLower().contains("chunked")) {
            QByteArray body;
            for (;;) {
                const qsizetype lineEnd = m_in.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    return; // wait for more
                bool ok = false;
                // The size is hexadecimal and ends at an optional ";" extension: "1a;x" means 26
                // bytes.
                const qint64 size =
                    m_in.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    return abortNow();
                // Waits for the size line's end, the data and the data's own line end. For
                // "5\r\nhello\r\n" that is lineEnd + 9 bytes.
                if (m_in.size() < lineEnd + 2 + size + 2)
                    return;
                if (size == 0) {
                    // The last chunk has no data, so only its size line's end and the empty line
                    // after it are passed.
                    pos = lineEnd + 4;
                    break;
                }
                body.append(m_in.mid(lineEnd + 2, size));
                pos = lineEnd + 2 + size + 2;
            }
            req.body = body;
        } else {
            // Without the header this is 0 and the request has no body.
            const qint64 length = req.header("Content-Length").toLongLong();
            if (m_in.size() - pos < length)
                return; // body still arriving
            req.body = m_in.mid(pos, length);
            pos += length;
        }
        // Removes just this request; what remains is the start of the next pipelined one.
        m_in.remove(0, pos);

        const QByteArray connHeader = req.header("Connection").toLower();
        // HTTP/1.1 keeps the connection open unless told otherwise, HTTP/1.0 closes it unless
        // asked to keep it.
        m_clientWantsClose =
            connHeader.contains("close") || (req.version == "HTTP/1.0" && !connHeader.contains("keep-alive"));
        m_isHead = req.method == "HEAD";
        // Recorded before the response is chosen, so the request is already listed when a route
        // handler runs. The signal sent here runs test code.
        m_server->_recordRequest(req);
        if (m_state == State::Closed)
            return; // a signal handler closed the server
        // Kept in a member because the steps are still read after timers and socket signals return
        // here.
        m_response = m_server->_responseFor(req);
        _startResponse();
    }

    void _startResponse() {
        m_state = State::Responding;
        if (m_response.m_never) {
            m_state = State::Silent;
            return;
        }
        if (m_response.m_headDelayMs > 0)
            QTimer::singleShot(m_response.m_headDelayMs, this, [this] { _sendHead(); });
        else
            _sendHead();
    }

    void _sendHead() {
        // The connection may have closed while the head was delayed.
        if (m_state != State::Responding)
            return;
        const Response& r = m_response;
        // A response with neither body nor steps is not scripted and goes out with
        // "Content-Length: 0".
        const bool scripted = !r.m_hasWholeBody && !r.m_steps.isEmpty();
        QByteArray reason = r.m_reason.isEmpty() ? reasonFor(r.m_status) : r.m_reason;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.m_status) + ' ' + reason + "\r\n";
        for (const auto& [k, v] : r.m_headers)
            head += k + ": " + v + "\r\n";
        m_closeAtEnd = r.m_closeAfter || m_clientWantsClose;
        m_chunkedOut = false;
        if (scripted) {
            // Three ways to end a scripted body: the last chunk, a length the test declared, or
            // closing the connection.
            if (r.m_chunked) {
                m_chunkedOut = true;
                if (!hasHeader(r.m_headers, "Transfer-Encoding"))
                    head += "Transfer-Encoding: chunked\r\n";
            } else if (!hasHeader(r.m_headers, "Content-Length")) {
                m_closeAtEnd = true; // the body ends when the connection does
            }
        } else if (!hasHeader(r.m_headers, "Content-Length")) {
            head += "Content-Length: " + QByteArray::number(r.m_body.size()) + "\r\n";
        }
        if (m_closeAtEnd && !hasHeader(r.m_headers, "Connection"))
            head += "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);
        // A HEAD request gets the same head as a GET, but no body and no script steps.
        if (m_isHead) {
            _finishResponse();
            return;
        }
        if (!scripted) {
            m_socket->write(r.m_body);
            _finishResponse();
            return;
        }
        // These survive from the previous response on a kept-alive connection and must start from
        // zero.
        m_step = 0;
        m_generated = 0;
        _runSteps();
    }

    void _emit(const QByteArray& bytes) {
        // A zero-size chunk would mark the end of the body, so an empty write sends nothing.
        if (bytes.isEmpty())
            return;
        // The size goes out in hexadecimal: 26 bytes are framed as "1a", a line end, the data and
        // another line end.
        if (m_chunkedOut)
            m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        else
            m_socket->write(bytes);
    }

    // Runs steps until one has to wait, then returns; a timer or _onDrained() calls it again and
    // m_step tells where to go on. The state is checked on every round because a step or a signal
    // may have closed the connection.
    void _runSteps() {
        while (m_state == State::Responding && m_step < m_response.m_steps.size()) {
            const Response::Step& s = m_response.m_steps.at(m_step);
            switch (s.kind) {
            case Response::Step::Write:
                _emit(s.bytes);
                ++m_step;
                break;
            case Response::Step::Pause:
                // Advanced before the timer starts, so the resumed run begins with the step after
                // the pause.
                ++m_step;
                QTimer::singleShot(s.ms, this, [this] { _runSteps(); });
                return;
            case Response::Step::Drop:
                // Pushes out what the system accepts now, since the abort discards whatever is
                // still buffered.
                m_socket->flush();
                abortNow();
                return;
            case Response::Step::Generate:
                // Keep the socket's buffer topped up; bytesWritten brings us back here.
                while (m_generated < s.total && m_socket->bytesToWrite() < kWriteHighWater) {
                    // A total of 100000 is requested as 65536 bytes at offset 0, then 34464 at
                    // offset 65536.
                    const qint64 maxLen = std::min<qint64>(64 * 1024, s.total - m_generated);
                    QByteArray piece = s.piece(m_generated, maxLen);
                    // An empty or oversized piece is padded with spaces or cut to maxLen. The loop
                    // therefore always advances and the total stays exact.
                    if (piece.isEmpty() || piece.size() > maxLen)
                        piece = piece.left(qsizetype(maxLen)).leftJustified(qsizetype(maxLen), ' ');
                    m_generated += piece.size();
                    _emit(piece);
                }
                if (m_generated < s.total) {
                    // Tells _onDrained() that this step is waiting for room, not for a pause
                    // timer.
                    m_waitingDrain = true;
                    return;
                }
                // Reset for a later generate step, whose offsets start at 0 again.
                m_generated = 0;
                ++m_step;
                break;
            }
        }
        if (m_state == State::Responding)
            _finishResponse();
    }

    void _onDrained() {
        // bytesWritten also fires during pauses and ordinary writes; without the flag it would cut
        // a pause short.
        if (m_waitingDrain && m_socket->bytesToWrite() < kWriteHighWater) {
            m_waitingDrain = false;
            _runSteps();
        }
    }

    void _finishResponse() {
        // The empty chunk ends the body. It is left out for HEAD, where the client would read it
        // as the start of the next response.
        if (m_chunkedOut && !m_isHead)
            m_socket->write("0\r\n\r\n");
        if (m_closeAtEnd) {
            // Marked first, so the close is recorded as the server's even if the socket
            // disconnects immediately.
            m_serverClosing = true;
            m_state = State::Closed;
            m_socket->disconnectFromHost(); // flushes first; `disconnected` records the close
            return;
        }
        m_state = State::Reading;
        // A pipelined request may already be complete in the buffer, and no further readyRead
        // would announce it.
        _tryNextRequest();
    }

    // Reached from disconnected, from a socket error and from abortNow(), often more than once for
    // one close. m_recorded guards it rather than m_state, because _finishResponse() sets Closed
    // before the socket has really disconnected.
    void _onClosed() {
        if (m_recorded)
            return;
        m_recorded = true;
        m_state = State::Closed;
        if (m_server)
            m_server->_recordClosed(m_id, !m_serverClosing);
        // Deferred, because callers and the socket's own signal code are still on the stack.
        deleteLater();
    }

    QPointer<TestHttpServer> m_server;
    QTcpSocket* m_socket;
    int m_id;
    State m_state = State::Reading;
    QByteArray m_in;
    Response m_response;
    qsizetype m_step = 0;
    qint64 m_generated = 0;
    bool m_waitingDrain = false;
    bool m_chunkedOut = false;
    bool m_closeAtEnd = false;
    bool m_clientWantsClose = false;
    bool m_isHead = false;
    bool m_serverClosing = false;
    bool m_recorded = false;
};

// ---- TestHttpServer ----

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent) {
    m_clock.start();
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("TestHttpServer: cannot listen: %s", qPrintable(m_server.errorString()));
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so all are taken.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            const int id = ++m_connectionsSeen;
            // Entered before the signal, so a slot on connectionOpened already finds the
            // connection as open.
            m_connections.insert(id, ConnectionState{});
            auto* conn = new HttpConnection(this, socket, id);
            m_live.append(conn);
            Q_EMIT connectionOpened(id);
        }
    });
}

// Closes while the members still exist, because each aborted connection writes its end into
// m_connections.
TestHttpServer::~TestHttpServer() {
    close();
}

quint16 TestHttpServer::port() const {
    return m_server.serverPort();
}

QUrl TestHttpServer::url(const QString& pathAndQuery) const {
    // The path is inserted last, so percent escapes in it, such as "%20", are not taken for
    // placeholders.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

void TestHttpServer::route(const QString& key, const Response& response) {
    // Replaces only the standing answer; responses queued under the key stay and are used first.
    m_routes[key].standing = [response](const RecordedRequest&) { return response; };
}

void TestHttpServer::route(const QString& key, Handler handler) {
    m_routes[key].standing = std::move(handler);
}

void TestHttpServer::enqueue(const QString& key, const Response& response) {
    m_routes[key].queued.push_back(response);
}

void TestHttpServer::clearRoutes() {
    m_routes.clear();
}

Response TestHttpServer::_responseFor(const RecordedRequest& request) {
    // An exact path+query key wins over a path-only key.
    for (const QString& key : {QString::fromUtf8(request.target), request.path()}) {
        // For "/a?x=1" the keys tried are "/a?x=1" and then "/a". A key whose queue is used up and
        // which has no standing answer falls through to the next.
        auto it = m_routes.find(key);
        if (it == m_routes.end())
            continue;
        if (!it->queued.empty()) {
            Response r = it->queued.front();
            it->queued.pop_front();
            return r;
        }
        if (it->standing)
            return it->standing(request);
    }
    Response notFound(404);
    notFound.contentType("text/plain; charset=utf-8").body("not found");
    return notFound;
}

void TestHttpServer::_recordRequest(const RecordedRequest& request) {
    RecordedRequest r = request;
    r.receivedAtMs = clockMs();
    m_requests.append(r);
    // Sent after the append, so a slot can look the request up by this index.
    Q_EMIT requestReceived(int(m_requests.size() - 1));
}

void TestHttpServer::_recordClosed(int connectionId, bool byClient) {
    ConnectionState& s = m_connections[connectionId];
    // The first report fixes the time and the side; later ones change nothing.
    if (s.closed)
        return;
    s.closed = true;
    s.byClient = byClient;
    s.closedAtMs = clockMs();
    Q_EMIT connectionClosed(connectionId, byClient);
}

bool TestHttpServer::waitForRequests(int count, int timeoutMs) {
    // Counts all requests since the server was created, not since this call. Checked first because
    // no signal would come for those already received.
    if (m_requests.size() >= count)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto c = connect(this, &TestHttpServer::requestReceived, &loop, [&] {
        if (m_requests.size() >= count)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    disconnect(c);
    // Judged by the list, not by what ended the loop, so a timeout gives false unless the count
    // was reached after all.
    return m_requests.size() >= count;
}

int TestHttpServer::openConnectionCount() const {
    int open = 0;
    for (const ConnectionState& s : m_connections) {
        if (!s.closed)
            ++open;
    }
    return open;
}

bool TestHttpServer::isConnectionClosed(int connectionId) const {
    // An unknown id reads as a default entry: not closed, not by the client, time -1.
    return m_connections.value(connectionId).closed;
}

bool TestHttpServer::closedByClient(int connectionId) const {
    return m_connections.value(connectionId).byClient;
}

qint64 TestHttpServer::closedAtMs(int connectionId) const {
    return m_connections.value(connectionId).closedAtMs;
}

// Same pattern as waitForRequests(). An id that never existed runs into the timeout and gives
// false.
bool TestHttpServer::waitForConnectionClosed(int connectionId, int timeoutMs) {
    if (isConnectionClosed(connectionId))
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto c = connect(this, &TestHttpServer::connectionClosed, &loop, [&](int id, bool) {
        if (id == connectionId)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    disconnect(c);
    return isConnectionClosed(connectionId);
}

void TestHttpServer::close() {
    m_server.close();
    // Works on a copy, because each abort emits connectionClosed and a slot may call close()
    // again. Connections that have already deleted themselves are null here.
    const auto live = m_live;
    m_live.clear();
    for (const QPointer<HttpConnection>& c : live) {
        if (c)
            c->abortNow();
    }
}

} // namespace tavi::test
