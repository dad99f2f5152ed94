#pragma once

#include "services/notify/desktop_notifier.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>

namespace tavi {

class TrayIcon;

// Whether the window shows, hides in the tray or ends the app. Closing the window hides it while
// "close to tray" is on (the first time with a notification that says where it went), and ends the app
// otherwise; the tray's click shows or hides it; "打开 Tavi", a later start on the same data folder and a
// clicked reminder bring it up; "退出" ends the app.
class WindowPresence : public QObject {
    Q_OBJECT

public:
    // Asked at every close, so the settings page's switch counts at once.
    using CloseToTray = std::function<bool()>;
    // Ends the app (QCoreApplication::quit in the app).
    using Quit = std::function<void()>;

    // `tray` may be null: no tray, so nothing hides and closing ends the app.
    WindowPresence(QWindow* window, TrayIcon* tray, CloseToTray closeToTray,
                   std::shared_ptr<DesktopNotifier> notifier, Quit quit, QObject* parent = nullptr);

    // Shown, not minimised, in front and focused.
    void activate();
    // Hidden into the tray; the first time, a notification says so.
    void hideToTray();
    // The tray's click: hides a window that is in view, brings up one that is not.
    void toggle();

    static inline const QString kHiddenNotice = QStringLiteral("Tavi 还在托盘里，提醒照常会来。");

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWindow> m_window;
    QPointer<TrayIcon> m_tray;
    CloseToTray m_closeToTray;
    std::shared_ptr<DesktopNotifier> m_notifier;
    Quit m_quit;
    bool m_noticeShown = false;
};

} // namespace tavi
