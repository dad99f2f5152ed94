/*
 * Carries the two switches for staying in the tray and starting at login through to the settings
 * store and the system's login entry. The setters are coroutines that may outlive this object, so
 * they hold the stores in their own frames and check a QPointer after waiting. For the login
 * switch the system entry is changed first and the setting is written only if that worked.
 */
#include "controllers/providers/presence_provider.h"

#include "controllers/task_owner.h"
#include "core/util/log.h"

#include <QPointer>

namespace tavi {

PresenceProvider::PresenceProvider(std::shared_ptr<SettingsStore> settings,
                                   std::shared_ptr<LoginLaunch> login, bool trayAvailable, QString executable,
                                   QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_login(std::move(login))
    , m_trayAvailable(trayAvailable)
    , m_executable(std::move(executable)) {}

QCoro::Task<> PresenceProvider::setCloseToTray(bool value) {
    QPointer<PresenceProvider> self(this);
    auto settings = m_settings;
    const bool was = closeToTray();
    co_await settings->setCloseToTray(value);
    // closeToTray() also depends on whether a tray is available, so the signal follows the
    // effective value and not the argument.
    if (self && closeToTray() != was)
        Q_EMIT closeToTrayChanged();
}

QCoro::Task<> PresenceProvider::setLaunchAtLogin(bool value) {
    QPointer<PresenceProvider> self(this);
    auto settings = m_settings;
    auto login = m_login;
    // Named before the await: GCC 12 cannot keep a braced list in a coroutine frame.
    const QStringList arguments{kHiddenArgument};
    // Only the chosen branch runs; an empty optional means success.
    const std::optional<QString> failure =
        value ? co_await login->enable(m_executable, arguments) : co_await login->disable();
    if (failure) {
        debugLog(lcSettings, QStringLiteral("开机时启动没改成：") + *failure);
        if (self) {
            _setLaunchError(*failure);
            // The switch moved by itself under the finger; this puts it back where the setting is.
            Q_EMIT launchAtLoginChanged();
        }
        co_return;
    }
    const bool was = settings->launchAtLogin();
    co_await settings->setLaunchAtLogin(value);
    if (!self)
        co_return;
    // A success clears the message left by an earlier failed attempt.
    _setLaunchError(QString());
    if (was != value)
        Q_EMIT launchAtLoginChanged();
}

QCoro::Task<> PresenceProvider::renewLoginLaunch() {
    if (!m_settings->launchAtLogin())
        co_return;
    auto login = m_login;
    const QStringList arguments{kHiddenArgument};
    // No QPointer is needed, as no member is used after the wait. A failure is only logged: the
    // setting and launchError keep their values.
    if (const auto failure = co_await login->enable(m_executable, arguments))
        debugLog(lcSettings, QStringLiteral("开机启动项没能更新：") + *failure);
}

void PresenceProvider::_setLaunchError(QString error) {
    if (m_launchError == error)
        return;
    m_launchError = std::move(error);
    Q_EMIT launchErrorChanged();
}

} // namespace tavi

#include "moc_presence_provider.cpp"
