#pragma once

#include "services/desktop/login_launch.h"
#include "services/settings/settings_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

namespace tavi {

// How Tavi stays at hand, behind the settings page's two switches: whether closing the window leaves it in
// the tray, and whether it starts at login.
class PresenceProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool trayAvailable READ trayAvailable CONSTANT)
    Q_PROPERTY(bool closeToTray READ closeToTray NOTIFY closeToTrayChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString launchError READ launchError NOTIFY launchErrorChanged)

public:
    // The argument a login start passes: the app starts in the tray without showing its window.
    static inline const QString kHiddenArgument = QStringLiteral("--hidden");

    // `executable` is what the login entry starts.
    PresenceProvider(std::shared_ptr<SettingsStore> settings, std::shared_ptr<LoginLaunch> login,
                     bool trayAvailable, QString executable, QObject* parent = nullptr);

    bool trayAvailable() const { return m_trayAvailable; }
    bool closeToTray() const { return m_settings->closeToTray(m_trayAvailable); }
    bool launchAtLogin() const { return m_settings->launchAtLogin(); }
    const QString& launchError() const { return m_launchError; }

    QCoro::Task<> setCloseToTray(bool value);
    // Registers or removes the login start first; the setting follows only when that worked, otherwise
    // launchError says why and the switch goes back.
    QCoro::Task<> setLaunchAtLogin(bool value);
    // At start-up: an entry left from before is pointed at this executable again (it may have moved).
    QCoro::Task<> renewLoginLaunch();

Q_SIGNALS:
    void closeToTrayChanged();
    void launchAtLoginChanged();
    void launchErrorChanged();

private:
    void _setLaunchError(QString error);

    std::shared_ptr<SettingsStore> m_settings;
    std::shared_ptr<LoginLaunch> m_login;
    const bool m_trayAvailable;
    const QString m_executable;
    QString m_launchError;
};

} // namespace tavi
