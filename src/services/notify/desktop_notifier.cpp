/*
 * Chooses the notifier at compile time by Q_OS_WIN; callers share ownership of it through the
 * interface type.
 */
#include "services/notify/desktop_notifier.h"

#include "services/notify/tray_notifier.h"
#ifndef Q_OS_WIN
#include "services/notify/freedesktop_notifier.h"
#endif

namespace tavi {

std::shared_ptr<DesktopNotifier> createDesktopNotifier() {
#ifdef Q_OS_WIN
    return std::make_shared<TrayNotifier>();
#else
    return std::make_shared<FreedesktopNotifier>();
#endif
}

} // namespace tavi
