/*
 * Shows a reminder through one tray icon, made on the first call and reused after. True means the
 * message was handed to the tray, not that anyone saw it.
 */
#include "services/notify/tray_notifier.h"

#include "core/util/log.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace tavi {

TrayNotifier::TrayNotifier() = default;
TrayNotifier::~TrayNotifier() = default;

QCoro::Task<bool> TrayNotifier::show(QString title, QString body, OpenHandler onOpen) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        debugLog(lcReminder, QStringLiteral("[reminder] 没弹通知：系统托盘不可用"));
        co_return false;
    }
    if (!QSystemTrayIcon::supportsMessages()) {
        debugLog(lcReminder, QStringLiteral("[reminder] 没弹通知：系统托盘不支持消息"));
        co_return false;
    }
    if (!m_tray) {
        m_tray = std::make_unique<QSystemTrayIcon>(QGuiApplication::windowIcon());
        m_tray->setToolTip(title);
        m_tray->show();
        QObject::connect(m_tray.get(), &QSystemTrayIcon::messageClicked, m_tray.get(), [this] {
            if (m_onOpen)
                m_onOpen();
        });
    }
    // Stored before the message goes out, so a click finds this message's handler; an empty
    // handler makes the click do nothing.
    m_onOpen = std::move(onOpen);
    m_tray->showMessage(title, body, QSystemTrayIcon::Information, 10000);
    co_return true;
}

} // namespace tavi
