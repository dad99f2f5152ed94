#pragma once

#include "services/notify/desktop_notifier.h"

#include <QDBusConnection>

#include <memory>

namespace tavi {

// org.freedesktop.Notifications on a D-Bus connection (the session bus unless a test gives its own). The body
// is escaped when the service says it reads markup, so a "<" or "&" in a reminder shows as written.
class FreedesktopNotifier : public DesktopNotifier {
public:
    explicit FreedesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus());

    ~FreedesktopNotifier() override;

    // With a handler, the notification gets a default action when the service offers actions.
    QCoro::Task<bool> show(QString title, QString body, OpenHandler onOpen) override;

    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    // Each call to the service gives up after this long.
    static constexpr int kCallTimeoutMs = 5000;

    class Listener;

private:
    QDBusConnection m_connection;
    // Shared with the calls in flight: a reply may come after the notifier is gone.
    std::shared_ptr<Listener> m_listener;
};

} // namespace tavi
