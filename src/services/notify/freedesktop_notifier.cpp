#include "services/notify/freedesktop_notifier.h"

#include "core/util/log.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace tavi {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString failureOf(const QDBusMessage& reply) {
    return reply.errorName() + QStringLiteral("：") + reply.errorMessage();
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection)
    : m_connection(std::move(connection)) {}

QCoro::Task<bool> FreedesktopNotifier::show(QString title, QString body) {
    // Everything the coroutine needs after a suspension lives in its own frame.
    QDBusConnection connection = m_connection;
    if (!connection.isConnected()) {
        debugLog(QStringLiteral("[reminder] 没弹通知：连不上会话总线（") + connection.lastError().message() +
                 QStringLiteral("）"));
        co_return false;
    }

    const QDBusPendingCall asked = connection.asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")),
        kCallTimeoutMs);
    const QDBusMessage capabilities = co_await asked;
    if (capabilities.type() != QDBusMessage::ReplyMessage) {
        debugLog(QStringLiteral("[reminder] 没弹通知：通知服务没有应答（") + failureOf(capabilities) +
                 QStringLiteral("）"));
        co_return false;
    }
    const QStringList offered = capabilities.arguments().value(0).toStringList();
    const QString shownBody = offered.contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body;

    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    notify << title         // app_name
           << uint(0)       // replaces_id: always a new notification
           << QString()     // app_icon
           << title         // summary
           << shownBody     // body
           << QStringList() // actions
           << QVariantMap() // hints
           << int(-1);      // expire_timeout: the server's default
    const QDBusPendingCall sent = connection.asyncCall(notify, kCallTimeoutMs);
    const QDBusMessage reply = co_await sent;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        debugLog(QStringLiteral("[reminder] 没弹通知：通知服务拒绝了（") + failureOf(reply) +
                 QStringLiteral("）"));
        co_return false;
    }
    co_return true;
}

} // namespace tavi
