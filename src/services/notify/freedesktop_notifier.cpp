/*
 * Shows notifications through the freedesktop service over D-Bus and brings clicks back to the
 * caller. show() asks what the server supports, shapes the body and actions to fit, sends Notify,
 * and files the click handler under the id in the reply. The listener receives the service's
 * signals and uses that id to run or drop the handler. It is shared between the notifier and each
 * running show().
 */
#include "services/notify/freedesktop_notifier.h"

#include "core/util/log.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QHash>
#include <QVariantMap>

namespace tavi {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString failureOf(const QDBusMessage& reply) {
    return reply.errorName() + QStringLiteral("：") + reply.errorMessage();
}

// This key is both sent in the action list and compared in actionInvoked, so the two uses must
// stay the same.
const QString kDefaultAction = QStringLiteral("default");

} // namespace

// Hears the service say which notification was clicked, and runs that one's handler.
class FreedesktopNotifier::Listener : public QObject {
    Q_OBJECT

public:
    // Keyed by the id the server returned; an entry leaves when its notification is clicked or
    // closed.
    QHash<uint, OpenHandler> handlers;

public Q_SLOTS:
    void actionInvoked(uint id, const QString& action) {
        if (action != kDefaultAction)
            return;
        // take() removes the entry before the handler runs, so a repeated signal does not run it
        // twice. An unknown id gives an empty function, which tests false.
        if (OpenHandler handler = handlers.take(id))
            handler();
    }
    // Dropping the handler here keeps notifications that are never clicked from piling up in the
    // map.
    void notificationClosed(uint id, uint) { handlers.remove(id); }
};

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection)
    : m_connection(std::move(connection))
    , m_listener(std::make_shared<Listener>()) {
    if (!m_connection.isConnected())
        return;
    // The slots are found by these strings at run time, so renaming a slot or changing its
    // parameters means changing the text here and in the destructor.
    m_connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), m_listener.get(),
                         SLOT(actionInvoked(uint, QString)));
    m_connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), m_listener.get(),
                         SLOT(notificationClosed(uint, uint)));
}

FreedesktopNotifier::~FreedesktopNotifier() {
    if (!m_connection.isConnected())
        return;
    // A suspended show() may keep the listener alive after the notifier is gone; disconnecting
    // stops signals from reaching it.
    m_connection.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), m_listener.get(),
                            SLOT(actionInvoked(uint, QString)));
    m_connection.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                            m_listener.get(), SLOT(notificationClosed(uint, uint)));
}

QCoro::Task<bool> FreedesktopNotifier::show(QString title, QString body, OpenHandler onOpen) {
    // Everything the coroutine needs after a suspension lives in its own frame.
    QDBusConnection connection = m_connection;
    // Holding a share means the insert after the last suspension still has a live object to write
    // to.
    std::shared_ptr<Listener> listener = m_listener;
    if (!connection.isConnected()) {
        debugLog(lcReminder, QStringLiteral("[reminder] 没弹通知：连不上会话总线（") +
                                 connection.lastError().message() + QStringLiteral("）"));
        co_return false;
    }

    const QDBusPendingCall asked = connection.asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")),
        kCallTimeoutMs);
    const QDBusMessage capabilities = co_await asked;
    if (capabilities.type() != QDBusMessage::ReplyMessage) {
        debugLog(lcReminder, QStringLiteral("[reminder] 没弹通知：通知服务没有应答（") +
                                 failureOf(capabilities) + QStringLiteral("）"));
        co_return false;
    }
    // A reply without arguments yields an empty list, which means plain text and no click action.
    const QStringList offered = capabilities.arguments().value(0).toStringList();
    // A server that reads markup gets "a < b" as "a &lt; b"; one that does not would show the
    // entity literally, so it gets the raw text.
    const QString shownBody = offered.contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body;
    // The default action is the click on the notification itself; its label only shows where a server lists
    // actions as buttons.
    const bool clickable = onOpen && offered.contains(QStringLiteral("actions"));
    const QStringList actions =
        clickable ? QStringList{kDefaultAction, QStringLiteral("打开 Tavi")} : QStringList();

    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The D-Bus type of each argument comes from its C++ type, so the order and the uint and int
    // casts must match the Notify signature.
    notify << title         // app_name
           << uint(0)       // replaces_id: always a new notification
           << QString()     // app_icon
           << title         // summary
           << shownBody     // body
           << actions       // actions
           << QVariantMap() // hints
           << int(-1);      // expire_timeout: the server's default
    const QDBusPendingCall sent = connection.asyncCall(notify, kCallTimeoutMs);
    const QDBusMessage reply = co_await sent;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        debugLog(lcReminder, QStringLiteral("[reminder] 没弹通知：通知服务拒绝了（") + failureOf(reply) +
                                 QStringLiteral("）"));
        co_return false;
    }
    // The id is known only from this reply, so the handler cannot be filed earlier.
    if (clickable)
        listener->handlers.insert(reply.arguments().value(0).toUInt(), std::move(onOpen));
    co_return true;
}

} // namespace tavi

#include "freedesktop_notifier.moc"
