#pragma once

#include "core/util/json.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace tavi {

// Request/response channel to one browser page over the DevTools protocol: numbers commands, routes replies
// by id, limits each command's wait, and fails everything waiting at once when the socket goes away.
class CdpConnection : public QObject {
    Q_OBJECT
public:
    using DeathCallback = std::function<void(const QString& reason)>;

    // Takes ownership of an open socket. The callback runs at most once, when the socket ends or fails.
    CdpConnection(QWebSocket* socket, DeathCallback onDeath, QObject* parent = nullptr);
    ~CdpConnection() override;

    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }

    void start();
    // Protocol events (messages with a "method" and no id) go here; without a handler they are dropped.
    using EventHandler = std::function<void(const QString& method, const Json& params)>;
    void setEventHandler(EventHandler handler) { m_onEvent = std::move(handler); }
    // The reply's "result" object; protocol errors, time-outs and a dead socket fail with BrowserException.
    QCoro::Task<Json> send(QString method, std::optional<Json> params = std::nullopt);
    // The expression's value in the page's main frame; std::nullopt for null/undefined.
    QCoro::Task<std::optional<Json>> evaluate(QString expression);
    // Closes for good; waiting commands fail, the death callback is not called.
    void close();

    bool isClosed() const { return m_closed; }

    // Text form of a page exception reported by Runtime.evaluate.
    static QString describeException(const Json& details);

    class PendingCall;

private:
    void _onData(const QString& text);
    void _die(const QString& reason);
    void _drainPending(const QString& reason);
    void _unsubscribe();

    QPointer<QWebSocket> m_socket;
    DeathCallback m_onDeath;
    EventHandler m_onEvent;
    std::chrono::milliseconds m_timeLimit{20000};
    QHash<qint64, std::shared_ptr<PendingCall>> m_pending;
    bool m_subscribed = false;
    qint64 m_nextId = 0;
    bool m_closed = false;
    std::optional<QString> m_closeReason;
};

} // namespace tavi
