/*
 * Carries MCP messages over HTTP. send() starts one independent _post() per message, which sends
 * it, reads the reply as a plain body or an event stream, and passes the outcome to the handlers.
 * The posts share the session id, the protocol version and the stop token, so an id learned from
 * one reply goes into the requests built after it. close() sets m_closed before anything else, and
 * _post() checks that flag after each wait. The transport must be owned by a shared_ptr, because
 * each post holds one to keep it alive.
 */
#include "services/mcp/mcp_http_transport.h"

#include "core/mcp/mcp_event_stream.h"
#include "core/mcp/mcp_log.h"
#include "core/mcp/mcp_protocol.h"
#include "core/util/http_call.h"

#include <QCoro/QCoroTimer>
#include <QNetworkReply>

#include <algorithm>

namespace tavi {

namespace {

// Whether `text` holds the answer (result or error) to the request `id`.
bool answers(const QByteArray& text, const Json& id) {
    // One text may carry several messages, so they are searched in turn. Text that does not parse
    // counts as no answer here; the caller still delivers it.
    try {
        for (const mcp::Message& m : mcp::parseMessages(text)) {
            if ((m.kind == mcp::Message::Kind::result || m.kind == mcp::Message::Kind::error) && m.id == id)
                return true;
        }
    } catch (const McpException&) {
    }
    return false;
}

// Takes at most the first 300 bytes of the body and folds its white space: status 502 with "Bad",
// a line break and "gateway" gives "HTTP 502：Bad gateway", an empty body just "HTTP 502".
QString statusText(int status, const QByteArray& body) {
    QString text = QStringLiteral("HTTP ") + QString::number(status);
    const QString said = QString::fromUtf8(body.left(300)).simplified();
    if (!said.isEmpty())
        text += QStringLiteral("：") + said;
    return text;
}

} // namespace

McpHttpTransport::McpHttpTransport(QString name, QUrl url, Headers headers, Limits limits)
    : m_name(std::move(name))
    , m_url(std::move(url))
    , m_headers(std::move(headers))
    , m_limits(limits)
    , m_http(std::make_unique<QNetworkAccessManager>()) {}

McpHttpTransport::~McpHttpTransport() {
    m_stop.cancel();
}

// Sends nothing and only checks the address, so a server that is down shows up with the first
// message.
QCoro::Task<> McpHttpTransport::start() {
    if (!m_url.isValid() ||
        (m_url.scheme() != QLatin1String("http") && m_url.scheme() != QLatin1String("https")))
        throw McpException(QStringLiteral("地址不对：") + m_url.toString());
    co_return;
}

QNetworkRequest McpHttpTransport::_request(bool forStream) const {
    QNetworkRequest request(m_url);
    // The configured headers go in first: setRawHeader() replaces a header of the same name, so
    // the Accept set below wins over a configured one.
    for (const auto& [key, value] : m_headers)
        request.setRawHeader(key.toUtf8(), value.toUtf8());
    request.setRawHeader("Accept", forStream ? "text/event-stream" : "application/json, text/event-stream");
    if (!forStream)
        request.setRawHeader("Content-Type", "application/json");
    if (!m_sessionId.isEmpty())
        request.setRawHeader("Mcp-Session-Id", m_sessionId.toUtf8());
    if (!m_protocolVersion.isEmpty())
        request.setRawHeader("MCP-Protocol-Version", m_protocolVersion.toUtf8());
    return request;
}

void McpHttpTransport::send(Json message) {
    if (m_closed)
        return;
    (void)_post(_self(), std::move(message));
}

void McpHttpTransport::_deliver(const QByteArray& text) {
    // A copy: the client may replace the handlers from inside (a bad message ends the connection).
    if (const auto handler = m_handlers.onMessage; !m_closed && handler)
        handler(text);
}

void McpHttpTransport::_failed(const Json& id, const QString& reason) {
    if (m_closed)
        return;
    if (const auto handler = m_handlers.onSendFailed; !id.is_null() && handler)
        handler(id, reason);
    else
        qCWarning(lcMcp).noquote() << m_name << "message not delivered:" << reason;
}

QCoro::Task<> McpHttpTransport::_post(std::shared_ptr<McpHttpTransport> self, Json message) {
    // Only a request has both fields. For a notification or an answer to the server the id stays
    // null, and a failure is then logged instead of reported to a handler.
    const Json id = message.contains("method") && message.contains("id") ? message["id"] : Json();
    const HttpCallOptions options{.redirects = RedirectPolicy::sameOrigin,
                                  .maxRedirects = 5,
                                  .headLimit = self->m_limits.head,
                                  .idleLimit = self->m_limits.idle,
                                  .cancel = self->m_stop};
    try {
        HttpCall call(self->m_http.get(), self->_request(false), "POST", dumpJson(message), options);
        if (!co_await call.waitForHead() || self->m_closed)
            co_return;
        if (call.expired()) {
            self->_failed(id, QStringLiteral("服务器 ") +
                                  QString::number(self->m_limits.head.count() / 1000) +
                                  QStringLiteral(" 秒没回应"));
            co_return;
        }
        QNetworkReply* reply = call.reply();
        const int status = call.status();
        if (status == 0) {
            self->_failed(id, QStringLiteral("连不上服务器：") + reply->errorString());
            co_return;
        }
        // Taken before the status is judged, so a 202 or an error reply can bring the id too. The
        // first one stays until a 404 clears it.
        const QByteArray session = reply->rawHeader("Mcp-Session-Id");
        if (!session.isEmpty() && self->m_sessionId.isEmpty())
            self->m_sessionId = QString::fromLatin1(session);
        if (status == 202)
            co_return; // a notification or an answer was accepted
        if (status < 200 || status >= 300) {
            if (!co_await call.waitForEnd() || self->m_closed)
                co_return;
            const QByteArray body = reply->readAll();
            // Without a session id a 404 is an ordinary failure of this one message; with one,
            // onClosed is told instead of _failed().
            if (status == 404 && !self->m_sessionId.isEmpty()) {
                // The server forgot the session: everything from here on would fail the same way, and
                // there is nothing left to end with a DELETE.
                self->m_sessionId.clear();
                if (const auto handler = self->m_handlers.onClosed)
                    handler(QStringLiteral("服务器结束了这次会话（HTTP 404）"));
                co_return;
            }
            self->_failed(id, statusText(status, body));
            co_return;
        }
        const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
        // A prefix test, as parameters may follow the type: "text/event-stream; charset=utf-8".
        if (!type.startsWith("text/event-stream")) {
            if (!co_await call.waitForEnd() || self->m_closed)
                co_return;
            const QByteArray body = reply->readAll();
            if (!body.trimmed().isEmpty())
                self->_deliver(body);
            else if (!id.is_null())
                self->_failed(id, QStringLiteral("服务器的回答是空的"));
            co_return;
        }

        // An event stream: the answer to this request comes in it, maybe after other messages.
        mcp::EventStreamReader reader;
        // A message that expects no answer counts as answered from the start, so its stream is
        // read to the end but not resumed.
        bool answered = id.is_null();
        // Serves the first stream and the resumed ones with the same reader, so the last event id
        // and the retry time carry over from one connection to the next.
        auto take = [&](const QByteArray& bytes) {
            for (const mcp::StreamEvent& event : reader.feed(bytes)) {
                if (!event.type.isEmpty() && event.type != QLatin1String("message"))
                    continue;
                if (!answered && answers(event.data, id))
                    answered = true;
                self->_deliver(event.data);
                // The handler may have closed the transport during the delivery; the remaining
                // events are then dropped.
                if (self->m_closed)
                    return;
            }
        };
        for (;;) {
            // Buffered bytes are drained before isFinished() is asked, since a finished reply can
            // still hold unread data.
            const QByteArray data = reply->readAll();
            if (!data.isEmpty()) {
                take(data);
                if (self->m_closed)
                    co_return;
                continue;
            }
            if (reply->isFinished())
                break;
            if (!co_await call.waitForData() || self->m_closed)
                co_return;
        }
        // A blank line ends an event, so this hands on a last event that the stream left without
        // one.
        take("\n\n");
        int attempts = 0;
        while (!answered && !self->m_closed) {
            // Resuming needs an event id to continue from. Attempts count over the whole request
            // and are not reset by a stream that resumed: with the default of 3, the fourth pass
            // reports the failure.
            if (reader.lastEventId().isEmpty() || attempts >= self->m_limits.resumeAttempts) {
                self->_failed(id, call.expired() ? QStringLiteral("服务器太久没有动静")
                                                 : QStringLiteral("服务器的事件流断了，没能接上"));
                co_return;
            }
            ++attempts;
            // The server's own pause, but no longer than half a minute: the call is waiting on it.
            const auto wait = std::chrono::milliseconds(std::min(reader.retry().value_or(1000), 30000));
            qCInfo(lcMcp).noquote() << self->m_name << "stream dropped; resuming after" << wait.count()
                                    << "ms";
            co_await QCoro::sleepFor(wait);
            if (self->m_closed)
                co_return;
            QNetworkRequest again = self->_request(true);
            again.setRawHeader("Last-Event-ID", reader.lastEventId().toUtf8());
            HttpCall resumed(self->m_http.get(), again, "GET", {}, options);
            if (!co_await resumed.waitForHead() || self->m_closed)
                co_return;
            // A refused resume has used up an attempt; the loop waits and tries again while any
            // are left.
            if (resumed.status() != 200)
                continue;
            for (;;) {
                const QByteArray data = resumed.reply()->readAll();
                if (!data.isEmpty()) {
                    take(data);
                    // Unlike the first stream, which is read to its end, a resumed one is left as
                    // soon as the answer has come.
                    if (self->m_closed || answered)
                        break;
                    continue;
                }
                if (resumed.reply()->isFinished())
                    break;
                if (!co_await resumed.waitForData() || self->m_closed)
                    co_return;
            }
            take("\n\n");
        }
    } catch (const HttpRedirectException& e) {
        self->_failed(id, e.reason() == HttpRedirectException::Reason::otherOrigin
                              ? QStringLiteral("服务器把请求转去了另一个站点（") + hostText(e.target()) +
                                    QStringLiteral("），为了不把请求头交出去，没有跟过去")
                              : QStringLiteral("服务器一直在重定向"));
    } catch (const std::exception& e) {
        // send() drops the task, so an exception leaving here would reach nobody; it becomes the
        // failure of this message instead.
        self->_failed(id, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> McpHttpTransport::close() {
    // Keeps the transport alive through the wait below, during which the caller may let go of it.
    std::shared_ptr<McpHttpTransport> self = _self();
    if (m_closed)
        co_return;
    // The flag is set before the token is cancelled, so a post woken by the cancel finds the
    // transport closed and leaves without reporting a failure.
    m_closed = true;
    m_handlers = {};
    m_stop.cancel();
    if (m_sessionId.isEmpty())
        co_return;
    // Tells the server the session is over; whether it listens does not matter.
    try {
        // Gets no cancel token, as m_stop is already cancelled by now; the five-second limit
        // bounds the wait for the reply's head instead.
        HttpCall end(m_http.get(), _request(true), "DELETE", {},
                     {.redirects = RedirectPolicy::sameOrigin, .headLimit = std::chrono::seconds(5)});
        co_await end.waitForHead();
    } catch (...) {
    }
}

} // namespace tavi
