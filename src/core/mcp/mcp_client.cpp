/*
 * Runs one MCP connection over a transport. request() files a Pending under a fresh id, sends the
 * message and waits in a race against the limit and the stop token, while the transport's handlers
 * bring incoming text to _receive, which passes answers to _answer and the server's own requests
 * to _serve. A Pending is marked settled before its waiters are woken, so a wait that starts late
 * still sees the outcome. m_open gates both directions: connect() sets it, and _fail clears it and
 * settles whatever is still waiting.
 */
#include "core/mcp/mcp_client.h"

#include "core/mcp/mcp_log.h"
#include "core/util/race.h"
#include "core/util/waiters.h"

namespace tavi {

// One request waiting for its answer; shared with the detached wait, which outlives a request given up on.
struct McpClient::Pending {
    // Once true, either result or failure tells how the request ended, unless it was abandoned.
    bool settled = false;
    bool abandoned = false; // nobody waits any more: the detached wait ends quietly
    std::optional<Json> result;
    QString failure;
    std::shared_ptr<Waiters> waiters = std::make_shared<Waiters>();
};

namespace {

// Turns a Pending into a return value or an exception. The pointer is taken by value, so the
// coroutine's frame keeps the Pending alive after it has left m_pending.
QCoro::Task<Json> awaitAnswer(std::shared_ptr<McpClient::Pending> pending) {
    std::shared_ptr<Waiters> waiters = pending->waiters;
    // The flag is tested before the first wait, so an answer that came in already is not slept
    // through.
    while (!pending->settled)
        co_await waiters->wait();
    // Tested before the result: an abandoned request usually has neither result nor failure text
    // and would throw an empty reason.
    if (pending->abandoned)
        co_return Json();
    if (!pending->result)
        throw McpException(pending->failure);
    Json result = *pending->result;
    co_return result;
}

// Three significant digits at most, without trailing zeros: 1500 ms gives "1.5", 30000 ms gives
// "30".
QString seconds(std::chrono::milliseconds limit) {
    return QString::number(double(limit.count()) / 1000.0, 'g', 3);
}

} // namespace

// The unique pointer becomes a shared one, so that connect() and the closing tasks can hold the
// transport across their suspensions.
McpClient::McpClient(std::unique_ptr<McpTransport> transport)
    : m_transport(std::move(transport)) {}

McpClient::~McpClient() {
    // Requests still waiting fail from the event loop; the transport ends with the client.
    for (const auto& pending : std::as_const(m_pending)) {
        // Settled without a result, which makes awaitAnswer throw the failure text.
        pending->settled = true;
        pending->failure = QStringLiteral("连接已关闭");
        Waiters::wakeLater(pending->waiters);
    }
    m_pending.clear();
    if (m_transport) {
        m_transport->setHandlers({});
        std::shared_ptr<McpTransport> transport = std::move(m_transport);
        // The close runs on its own and keeps the transport alive until it has ended.
        auto closing = [](std::shared_ptr<McpTransport> t) -> QCoro::Task<> { co_await t->close(); };
        (void)closing(std::move(transport));
    }
}

// The order matters: handlers before start(), m_open before "initialize", and
// "notifications/initialized" only after the server's version was accepted.
QCoro::Task<> McpClient::connect(QString clientVersion, std::chrono::milliseconds limit) {
    // The handlers hold the client weakly. The client owns the transport and the transport its
    // handlers, so a strong pointer here would keep all three alive in a circle.
    std::weak_ptr<McpClient> weak = weak_from_this();
    m_transport->setHandlers(
        McpTransport::Handlers{[weak](QByteArray text) {
                                   if (auto self = weak.lock())
                                       self->_receive(text);
                               },
                               [weak](Json id, QString reason) {
                                   // request() numbers its messages with integers, so an id of
                                   // another type cannot belong to one of them.
                                   if (auto self = weak.lock(); self && id.is_number_integer())
                                       self->_settle(id.get<qint64>(), std::nullopt, reason);
                               },
                               [weak](QString reason) {
                                   if (auto self = weak.lock())
                                       self->_fail(reason, true);
                               }});
    // Held in the coroutine's frame, this keeps the client alive while the steps below are
    // suspended.
    std::shared_ptr<McpClient> self = shared_from_this();
    std::shared_ptr<McpTransport> transport = m_transport;
    co_await transport->start();
    // Needed before the handshake: while m_open is false, request() throws and _receive drops what
    // comes in.
    self->m_open = true;
    Json result;
    try {
        result =
            co_await self->request(QStringLiteral("initialize"), mcp::initializeParams(clientVersion), limit);
    } catch (const McpException& e) {
        // A time-out leaves the connection open, so it is ended here; if _receive has already
        // failed it, this call changes nothing. The caller learns of it from the exception, hence
        // no notification.
        self->_fail(e.message(), false);
        throw;
    }
    const QString version = jsonString(result, "protocolVersion").value_or(QString());
    // The server may answer with another version than the one offered, as long as it is in the
    // accepted list.
    if (!mcp::acceptedVersions().contains(version)) {
        const QString reason = version.isEmpty() ? QStringLiteral("服务器没说它用哪个协议版本")
                                                 : QStringLiteral("服务器只支持协议版本 ") + version;
        self->_fail(reason, false);
        throw McpException(reason);
    }
    self->m_protocolVersion = version;
    const Json info = result.value("serverInfo", Json::object());
    self->m_serverName = jsonString(info, "name").value_or(QString());
    self->m_serverVersion = jsonString(info, "version").value_or(QString());
    self->m_instructions = jsonString(result, "instructions").value_or(QString());
    transport->setProtocolVersion(version);
    transport->send(mcp::notification("notifications/initialized"));
    qCInfo(lcMcp).noquote() << "connected to" << self->m_serverName << self->m_serverVersion << "protocol"
                            << version;
}

// Follows "nextCursor" from page to page. The limit holds for each page, not the whole list: three
// pages at 30 s each may take up to 90 s. One entry without a name fails the whole list, because
// ToolInfo::from throws.
QCoro::Task<QList<mcp::ToolInfo>> McpClient::listTools(std::chrono::milliseconds limit) {
    std::shared_ptr<McpClient> self = shared_from_this();
    QList<mcp::ToolInfo> tools;
    QStringList seenCursors;
    std::optional<QString> cursor;
    for (;;) {
        Json params = Json::object();
        if (cursor)
            params["cursor"] = toUtf8(*cursor);
        const Json page = co_await self->request(QStringLiteral("tools/list"), params, limit);
        const auto list = page.find("tools");
        if (list == page.end() || !list->is_array())
            throw McpException(QStringLiteral("服务器的工具列表格式不对"));
        for (const Json& entry : *list)
            tools.append(mcp::ToolInfo::from(entry));
        cursor = jsonString(page, "nextCursor");
        // A missing cursor and an empty one both mean the last page.
        if (!cursor || cursor->isEmpty())
            break;
        // A server that hands out the same cursor again would keep this loop going for ever.
        if (seenCursors.contains(*cursor))
            throw McpException(QStringLiteral("服务器的工具列表翻页回到了同一页"));
        // All earlier cursors are kept, not just the last one, so a longer circle is caught too:
        // A, B, A stops at the second A.
        seenCursors << *cursor;
    }
    co_return tools;
}

QCoro::Task<ToolResult> McpClient::callTool(QString name, Json arguments, std::chrono::milliseconds limit,
                                            CancellationToken stop) {
    std::shared_ptr<McpClient> self = shared_from_this();
    // Arguments that are not a JSON object are sent as an empty object.
    Json params{{"name", toUtf8(name)}, {"arguments", arguments.is_object() ? arguments : Json::object()}};
    const Json result = co_await self->request(QStringLiteral("tools/call"), params, limit, stop);
    co_return mcp::toolResultFrom(result);
}

// The answer arrives through _settle, which completes the Pending that awaitAnswer is waiting on.
// An error answer or a lost connection comes back as race.error; a time-out or a stop is handled
// here.
QCoro::Task<Json> McpClient::request(QString method, Json params, std::chrono::milliseconds limit,
                                     CancellationToken stop) {
    std::shared_ptr<McpClient> self = shared_from_this();
    if (!m_open)
        throw McpException(m_closedReason.isEmpty() ? QStringLiteral("还没连上") : m_closedReason);
    // Ids count up from 1 and are not reused, so a late answer to a request given up on cannot be
    // taken for the answer to a newer one.
    const qint64 id = m_nextId++;
    auto pending = std::make_shared<Pending>();
    // Filed before sending, so that an answer finds its Pending however soon it comes.
    m_pending.insert(id, pending);
    const std::string methodName = toUtf8(method);
    m_transport->send(mcp::request(id, methodName.c_str(), std::move(params)));

    std::function<QCoro::Task<Json>()> start = [pending] { return awaitAnswer(pending); };
    RaceResult<Json> race = co_await raceWork<Json>(std::move(start), limit, stop);
    if (race.outcome != RaceOutcome::finished) {
        // Given up on: the detached wait ends now, and the server is told to stop working on it.
        self->m_pending.remove(id);
        pending->abandoned = true;
        // If an answer settled it just before, the waiters have been woken already.
        if (!pending->settled) {
            pending->settled = true;
            Waiters::wakeLater(pending->waiters);
        }
        const QString reason = race.outcome == RaceOutcome::timedOut
                                   ? QStringLiteral("超过 ") + seconds(limit) + QStringLiteral(" 秒没回答")
                                   : QStringLiteral("已停止");
        // The connection may have ended during the wait, and then there is nobody left to tell.
        if (self->m_open && self->m_transport) {
            self->m_transport->send(mcp::notification("notifications/cancelled",
                                                      Json{{"requestId", id}, {"reason", toUtf8(reason)}}));
        }
        throw McpException(reason);
    }
    if (race.error)
        std::rethrow_exception(race.error);
    Json result = std::move(*race.value);
    co_return result;
}

// Taking the entry out of the table makes the first outcome final: a second call for the same id
// finds a null pointer and returns.
void McpClient::_settle(qint64 id, std::optional<Json> result, QString failure) {
    const std::shared_ptr<Pending> pending = m_pending.take(id);
    if (!pending)
        return;
    pending->settled = true;
    pending->result = std::move(result);
    pending->failure = std::move(failure);
    Waiters::wakeLater(pending->waiters);
}

// The whole text is parsed before the first message is acted on, so one bad message in a batch
// means none of the batch is handled, and the connection fails.
void McpClient::_receive(const QByteArray& text) {
    if (!m_open)
        return;
    QList<mcp::Message> messages;
    try {
        messages = mcp::parseMessages(text);
    } catch (const McpException& e) {
        qCWarning(lcMcp).noquote() << "bad message from" << m_serverName << ":" << text.left(200);
        _fail(e.message(), true);
        return;
    }
    for (const mcp::Message& m : messages) {
        switch (m.kind) {
        case mcp::Message::Kind::result:
        case mcp::Message::Kind::error:
            _answer(m);
            break;
        case mcp::Message::Kind::request:
            _serve(m);
            break;
        case mcp::Message::Kind::notification:
            if (m.method == QLatin1String("notifications/tools/list_changed")) {
                if (m_onToolsChanged)
                    m_onToolsChanged();
            } else if (m.method == QLatin1String("notifications/message")) {
                qCInfo(lcMcp).noquote() << m_serverName << "says:" << dumpJsonText(m.params).left(500);
            }
            break;
        }
        // A handler called above may have closed the connection; the rest of the batch is then
        // dropped.
        if (!m_open)
            return;
    }
}

void McpClient::_answer(const mcp::Message& message) {
    // Ids start at 1, so -1 matches no request; it sends an answer with a non-integer id into the
    // branch below.
    const qint64 id = message.id.is_number_integer() ? message.id.get<qint64>() : -1;
    if (!m_pending.contains(id)) {
        // An answer to a request given up on, or to none at all: nothing waits for it.
        qCWarning(lcMcp).noquote() << "answer to unknown request" << dumpJsonText(message.id) << "from"
                                   << m_serverName;
        return;
    }
    if (message.kind == mcp::Message::Kind::result)
        _settle(id, message.result, QString());
    else
        _settle(id, std::nullopt, QStringLiteral("服务器报错：") + message.errorMessage);
}

// The server's id goes back exactly as it came, be it text or a number.
void McpClient::_serve(const mcp::Message& message) {
    if (message.method == QLatin1String("ping")) {
        m_transport->send(mcp::resultFor(message.id, Json::object()));
        return;
    }
    // No client capability was offered (sampling, roots, elicitation), so nothing else is served.
    m_transport->send(mcp::errorFor(message.id, mcp::kMethodNotFound, QStringLiteral("Method not found")));
}

// Only the first failure counts: a later call returns at once and the first reason stays. A client
// that has not been opened has no reason yet, so closing it still records one.
void McpClient::_fail(const QString& reason, bool notify, bool closeTransport) {
    if (!m_open && !m_closedReason.isEmpty())
        return;
    const bool wasOpen = m_open;
    m_open = false;
    m_closedReason = reason;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        // The waits resume later, from the event loop, so none of them can touch m_pending during
        // this loop.
        it.value()->settled = true;
        it.value()->failure = reason;
        Waiters::wakeLater(it.value()->waiters);
    }
    m_pending.clear();
    // close() passes false because it awaits the transport's end itself.
    if (m_transport && closeTransport) {
        std::shared_ptr<McpTransport> transport = m_transport;
        transport->setHandlers({});
        // The transport is a parameter, not a capture: parameters are kept in the coroutine's
        // frame, while captures would die with the lambda at the end of this block.
        auto closing = [](std::shared_ptr<McpTransport> t) -> QCoro::Task<> { co_await t->close(); };
        (void)closing(transport);
    }
    // Comes last, so the handler sees a client that is already closed and has no pending requests.
    if (notify && wasOpen && !m_closing && m_onClosed)
        m_onClosed(reason);
}

QCoro::Task<> McpClient::close() {
    std::shared_ptr<McpClient> self = shared_from_this();
    // Set first, so that _fail does not report a close that was asked for.
    m_closing = true;
    // A connection that failed earlier keeps its reason; its transport is still closed and awaited
    // below.
    if (m_open || m_closedReason.isEmpty())
        _fail(QStringLiteral("连接已关闭"), false, false);
    if (std::shared_ptr<McpTransport> transport = m_transport) {
        transport->setHandlers({});
        co_await transport->close();
    }
}

} // namespace tavi
