#pragma once

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tavi {

// The mascot in the system tray, as the window's presence sees it: a click and the menu's two entries.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // The icon itself was clicked.
    void clicked();
    // "打开 Tavi" in the menu.
    void openRequested();
    // "退出" in the menu.
    void quitRequested();
};

// The real one over QSystemTrayIcon, with its menu; only built where the platform has a tray.
class SystemTrayIcon : public TrayIcon {
    Q_OBJECT

public:
    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    static inline const QString kOpenText = QStringLiteral("打开 Tavi");
    static inline const QString kQuitText = QStringLiteral("退出");

private:
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace tavi
