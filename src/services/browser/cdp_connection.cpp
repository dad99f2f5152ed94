/*
 * Sends JSON commands over a web socket and lets each caller await its own reply. A command gets a
 * fresh id and an entry in the pending table; an incoming message with that id settles the entry,
 * which resumes the waiting sender, while a message without an id goes to the event callback.
 * Replies are only seen after start() has connected the socket's signals. The first end, whether a
 * socket failure or close(), fixes the closed flag and reason, fails the waiting commands and
 * makes later sends throw that reason.
 */
#include "services/browser/cdp_connection.h"

#include "core/browser/browser_exception.h"
#include "core/browser/browser_scripts.h"

#include <QWebSocket>

#include <qcoro/qcorosignal.h>

namespace tavi {

// One command waiting for its reply; completes exactly once, with a result or an error text.
class CdpConnection::PendingCall : public QObject {
    Q_OBJECT
public:
    bool done = false;
    Json result;
    std::optional<QString> error;

    // The first outcome wins: a later complete() or fail() returns at once. The fields are filled
    // before the signal because emitting it can resume the sender, which reads them straight away.
    void complete(Json value) {
        if (done)
            return;
        done = true;
        result = std::move(value);
        Q_EMIT settled();
    }
    void fail(const QString& reason) {
        if (done)
            return;
        done = true;
        error = reason;
        Q_EMIT settled();
    }

Q_SIGNALS:
    void settled();
};

// Takes ownership of the socket by becoming its parent, so the socket is destroyed with the
// connection.
CdpConnection::CdpConnection(QWebSocket* socket, DeathCallback onDeath, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_onDeath(std::move(onDeath)) {
    if (socket)
        socket->setParent(this);
}

// Senders still waiting get an error now instead of sitting out their time limit; the death
// callback is not called.
CdpConnection::~CdpConnection() {
    _drainPending(QStringLiteral("浏览器连接已经关掉了。"));
}

// Does nothing when there is no socket, when already subscribed or after the end, so a repeated
// call cannot connect the handlers twice.
void CdpConnection::start() {
    if (!m_socket || m_subscribed || m_closed)
        return;
    m_subscribed = true;
    connect(m_socket, &QWebSocket::textMessageReceived, this, &CdpConnection::_onData);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& bytes) { _onData(QString::fromUtf8(bytes)); });
    connect(m_socket, &QWebSocket::disconnected, this, [this] { _die(QStringLiteral("浏览器被关掉了。")); });
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                // The peer going away is how a closed browser shows up at the socket; it is an end, not a
                // fault.
                if (error == QAbstractSocket::RemoteHostClosedError) {
                    _die(QStringLiteral("浏览器被关掉了。"));
                    return;
                }
                _die(QStringLiteral("浏览器连接出错了：") + (m_socket ? m_socket->errorString() : QString()));
            });
    // A socket that was already gone before anyone listened still counts as the browser going away.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        _die(QStringLiteral("浏览器被关掉了。"));
}

QCoro::Task<Json> CdpConnection::send(QString method, std::optional<Json> params) {
    if (m_closed)
        throw BrowserException(m_closeReason.value_or(QStringLiteral("浏览器连接已经断开了。")));
    const qint64 id = ++m_nextId;
    auto call = std::make_shared<PendingCall>();
    // Registered before the text goes out, so that a reply or a socket failure always finds the
    // entry.
    m_pending.insert(id, call);

    Json command = Json::object();
    command["id"] = id;
    command["method"] = toUtf8(method);
    if (params)
        command["params"] = *params;
    if (m_socket)
        m_socket->sendTextMessage(dumpJsonText(command));

    // Copied so that the wait and the error text use the same limit. The text shows whole seconds,
    // cut off: 20000 ms reads as 20, 1500 ms as 1.
    const auto limit = m_timeLimit;
    // The connection may be destroyed while this coroutine is suspended, so members are touched
    // afterwards only through this guarded pointer. The call itself stays alive through the shared
    // pointer held here.
    QPointer<CdpConnection> self(this);
    // Sending can already have ended the connection and failed the call. Its signal would then be
    // past, and waiting for it would last the whole limit.
    if (!call->done)
        co_await qCoro(call.get(), &PendingCall::settled, limit);
    if (!call->done) {
        // Dropping the entry means a reply arriving after the limit finds no call and is ignored.
        if (self && m_pending.value(id) == call)
            m_pending.remove(id);
        call->fail(QString());
        throw BrowserException(
            QStringLiteral("浏览器 ") +
            QString::number(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
            QStringLiteral(" 秒没回话（") + method + QStringLiteral("），可能卡住了。"));
    }
    if (call->error)
        throw BrowserException(*call->error);
    co_return call->result;
}

// Yields the script's value as JSON, or std::nullopt when it is null or has no value, as with
// undefined. A script that throws becomes a BrowserException, as does a failed send.
QCoro::Task<std::optional<Json>> CdpConnection::evaluate(QString expression) {
    Json params = Json::object();
    params["expression"] = toUtf8(expression);
    params["returnByValue"] = true;
    params["userGesture"] = false;
    const Json reply = co_await send(QStringLiteral("Runtime.evaluate"), params);
    auto details = reply.find("exceptionDetails");
    if (details != reply.end() && !details->is_null())
        throw BrowserException(QStringLiteral("页面上的脚本出错了：") + describeException(*details));
    auto result = reply.find("result");
    if (result == reply.end() || !result->is_object())
        co_return std::nullopt;
    auto subtype = result->find("subtype");
    if (subtype != result->end() && subtype->is_string() && subtype->get<std::string>() == "null")
        co_return std::nullopt;
    auto value = result->find("value");
    if (value == result->end())
        co_return std::nullopt;
    co_return *value;
}

// A deliberate end: the closed flag is set first, so a disconnect that follows cannot reach the
// death callback through _die().
void CdpConnection::close() {
    const QString reason = QStringLiteral("浏览器连接已经关掉了。");
    m_closed = true;
    m_closeReason = reason;
    _drainPending(reason);
    _unsubscribe();
    if (m_socket)
        m_socket->close();
}

QString CdpConnection::describeException(const Json& details) {
    if (!details.is_object())
        return jsonValueText(details);
    QStringList parts;
    auto exception = details.find("exception");
    if (exception != details.end() && exception->is_object()) {
        auto description = exception->find("description");
        const Json* shown = nullptr;
        if (description != exception->end() && !description->is_null())
            shown = &*description;
        else if (auto value = exception->find("value"); value != exception->end())
            shown = &*value;
        if (shown && !shown->is_null()) {
            const QString text = jsonValueText(*shown);
            if (!text.trimmed().isEmpty())
                parts << text;
        }
    }
    if (parts.isEmpty()) {
        auto text = details.find("text");
        if (text != details.end() && !text->is_null())
            parts << jsonValueText(*text);
    }
    auto line = details.find("lineNumber");
    if (line != details.end() && line->is_number_integer()) {
        QString where =
            QStringLiteral("（第 ") + QString::number(line->get<qint64>() + 1) + QStringLiteral(" 行");
        auto column = details.find("columnNumber");
        if (column != details.end() && column->is_number_integer())
            where +=
                QStringLiteral(" 第 ") + QString::number(column->get<qint64>() + 1) + QStringLiteral(" 列");
        parts << where + QStringLiteral("）");
    }
    if (parts.isEmpty())
        return jsonValueText(details);
    return parts.join(QLatin1Char(' '));
}

// Text that is not a JSON object is dropped, as is a message whose id is not an integer.
void CdpConnection::_onData(const QString& text) {
    const std::optional<Json> message = parseJson(text);
    if (!message || !message->is_object())
        return;
    auto idField = message->find("id");
    if (idField == message->end()) {
        auto method = message->find("method");
        if (m_onEvent && method != message->end() && method->is_string()) {
            auto params = message->find("params");
            m_onEvent(jsonValueText(*method), params == message->end() ? Json::object() : *params);
        }
        return;
    }
    if (!idField->is_number_integer())
        return;
    const qint64 id = idField->get<qint64>();
    // Taking the entry out makes a second reply with the same id find nothing; an unknown id
    // yields a null pointer.
    const std::shared_ptr<PendingCall> call = m_pending.take(id);
    if (!call || call->done)
        return;
    auto error = message->find("error");
    if (error == message->end() || error->is_null()) {
        auto result = message->find("result");
        // A reply without an object as its result still counts as success and gives an empty
        // object, so senders can search it without a type check.
        call->complete(result != message->end() && result->is_object() ? *result : Json::object());
        return;
    }
    QString errorMessage;
    if (error->is_object()) {
        auto inner = error->find("message");
        errorMessage = inner == error->end() ? QString() : jsonValueText(*inner);
    } else {
        errorMessage = jsonValueText(*error);
    }
    call->fail(QStringLiteral("浏览器拒绝了这次操作：") + errorMessage);
}

// Runs once: an error followed by a disconnect reports only the first reason. The state is closed
// before the senders resume, so a retry from one of them throws instead of queuing on a dead
// socket.
void CdpConnection::_die(const QString& reason) {
    if (m_closed)
        return;
    m_closed = true;
    m_closeReason = reason;
    _unsubscribe();
    _drainPending(reason);
    if (m_onDeath)
        m_onDeath(reason);
}

void CdpConnection::_drainPending(const QString& reason) {
    // Completing a call resumes its sender, which may send again; work on a detached copy.
    const auto pending = std::exchange(m_pending, {});
    for (const auto& call : pending)
        call->fail(reason);
}

// Cuts only the links from the socket to this object.
void CdpConnection::_unsubscribe() {
    if (m_socket && m_subscribed)
        disconnect(m_socket, nullptr, this, nullptr);
    m_subscribed = false;
}

} // namespace tavi

#include "cdp_connection.moc"

#include "moc_cdp_connection.cpp"
