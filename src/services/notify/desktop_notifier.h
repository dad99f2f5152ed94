#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tavi {

// A notification through the platform's own service. Never throws: when nothing can be shown the reason goes
// to the debug log and the task yields false.
class DesktopNotifier {
public:
    // Runs when the user clicks the notification itself; maybe never (not every service offers it).
    using OpenHandler = std::function<void()>;

    virtual ~DesktopNotifier() = default;
    virtual QCoro::Task<bool> show(QString title, QString body, OpenHandler onOpen = {}) = 0;
};

// The platform's notifier: the system tray's message on Windows, the freedesktop notification service on the
// session bus elsewhere.
std::shared_ptr<DesktopNotifier> createDesktopNotifier();

} // namespace tavi
