#include "window_presence.h"

#include "controllers/task_owner.h"
#include "core/util/log.h"
#include "tray_icon.h"

#include <QEvent>

namespace tavi {

WindowPresence::WindowPresence(QWindow* window, TrayIcon* tray, CloseToTray closeToTray,
                               std::shared_ptr<DesktopNotifier> notifier, Quit quit, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_tray(tray)
    , m_closeToTray(std::move(closeToTray))
    , m_notifier(std::move(notifier))
    , m_quit(std::move(quit)) {
    m_window->installEventFilter(this);
    if (m_tray) {
        connect(m_tray, &TrayIcon::clicked, this, &WindowPresence::toggle);
        connect(m_tray, &TrayIcon::openRequested, this, &WindowPresence::activate);
        connect(m_tray, &TrayIcon::quitRequested, this, [this] { m_quit(); });
    }
}

void WindowPresence::activate() {
    if (!m_window)
        return;
    m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void WindowPresence::hideToTray() {
    if (!m_window || !m_tray)
        return;
    m_window->hide();
    if (std::exchange(m_noticeShown, true) || !m_notifier)
        return;
    // The click on it brings the window back, as a reminder's does.
    QPointer<WindowPresence> self(this);
    detach(m_notifier->show(QStringLiteral("Tavi"), kHiddenNotice,
                            [self] {
                                if (self)
                                    self->activate();
                            }),
           QStringLiteral("[app] 弹托盘通知"));
}

void WindowPresence::toggle() {
    if (!m_window)
        return;
    if (m_window->isVisible() && !(m_window->windowStates() & Qt::WindowMinimized))
        hideToTray();
    else
        activate();
}

bool WindowPresence::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || event->type() != QEvent::Close)
        return false;
    if (m_tray && m_closeToTray && m_closeToTray()) {
        event->ignore();
        hideToTray();
        return true;
    }
    // The window closes as usual, and the app with it: with a tray around, the app no longer quits on its
    // own when its last window goes (a tray menu closing would count as one).
    m_quit();
    return false;
}

} // namespace tavi
