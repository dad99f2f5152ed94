#pragma once

#include "services/notify/desktop_notifier.h"

#include <QDBusConnection>

namespace tavi {

// org.freedesktop.Notifications on a D-Bus connection (the session bus unless a test gives its own). The body
// is escaped when the service says it reads markup, so a "<" or "&" in a reminder shows as written.
class FreedesktopNotifier : public DesktopNotifier {
public:
    explicit FreedesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus());

    QCoro::Task<bool> show(QString title, QString body) override;

    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    // Each call to the service gives up after this long.
    static constexpr int kCallTimeoutMs = 5000;

private:
    QDBusConnection m_connection;
};

} // namespace tavi
