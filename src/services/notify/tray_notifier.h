#pragma once

#include "services/notify/desktop_notifier.h"

#include <memory>

class QSystemTrayIcon;

namespace tavi {

// The system tray's balloon or toast (QSystemTrayIcon::showMessage), as Windows shows notifications. The icon
// is created at the first notification and stays in the tray while the app runs.
class TrayNotifier : public DesktopNotifier {
public:
    TrayNotifier();
    ~TrayNotifier() override;

    QCoro::Task<bool> show(QString title, QString body, OpenHandler onOpen) override;

private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
    // The last message's: the tray only tells that its message was clicked, not which one.
    OpenHandler m_onOpen;
};

} // namespace tavi
