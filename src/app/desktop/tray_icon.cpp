#include "tray_icon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tavi {

SystemTrayIcon::SystemTrayIcon(QObject* parent)
    : TrayIcon(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(std::make_unique<QSystemTrayIcon>(QApplication::windowIcon())) {
    connect(m_menu->addAction(kOpenText), &QAction::triggered, this, &TrayIcon::openRequested);
    m_menu->addSeparator();
    connect(m_menu->addAction(kQuitText), &QAction::triggered, this, &TrayIcon::quitRequested);
    m_icon->setContextMenu(m_menu.get());
    m_icon->setToolTip(QStringLiteral("Tavi"));
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A double click arrives after its first click's Trigger; reacting to both would hide and
                // show again.
                if (reason == QSystemTrayIcon::Trigger)
                    Q_EMIT clicked();
            });
    m_icon->show();
}

SystemTrayIcon::~SystemTrayIcon() {
    // The icon lets go of the menu before the menu goes.
    m_icon.reset();
}

} // namespace tavi
