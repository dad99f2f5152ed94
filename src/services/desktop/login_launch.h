#pragma once

// Starting Tavi when the user logs in: an XDG autostart entry on Linux, the per-user Run key on Windows. The
// Windows one only talks to "reg" through a command runner, so it is compiled and tested everywhere.

#include "services/browser/browser_platform.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavi {

class LoginLaunch {
public:
    virtual ~LoginLaunch() = default;
    // Registers `executable` with `arguments` to start at login, replacing an earlier registration. Yields
    // why that failed, or std::nullopt.
    virtual QCoro::Task<std::optional<QString>> enable(QString executable, QStringList arguments) = 0;
    // Removes the registration; having none is no failure.
    virtual QCoro::Task<std::optional<QString>> disable() = 0;
};

// "~/.config/autostart/tavi.desktop" (under $XDG_CONFIG_HOME when set).
class XdgLoginLaunch : public LoginLaunch {
public:
    // The folder that holds "autostart"; the user's configuration folder by default.
    explicit XdgLoginLaunch(QString configHome = defaultConfigHome());

    QCoro::Task<std::optional<QString>> enable(QString executable, QStringList arguments) override;
    QCoro::Task<std::optional<QString>> disable() override;

    QString entryPath() const;
    static QString defaultConfigHome();
    // The entry's text.
    static QString entryText(const QString& executable, const QStringList& arguments);
    // One argument of an Exec line, quoted where the Desktop Entry rules need it, before the value's own
    // escaping.
    static QString quoteExecArgument(const QString& argument);

private:
    QString m_configHome;
};

// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, value "Tavi", through reg.exe.
class WindowsLoginLaunch : public LoginLaunch {
public:
    explicit WindowsLoginLaunch(std::shared_ptr<CommandRunner> runner);

    QCoro::Task<std::optional<QString>> enable(QString executable, QStringList arguments) override;
    QCoro::Task<std::optional<QString>> disable() override;

    static inline const QString kRunKey =
        QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    static inline const QString kValueName = QStringLiteral("Tavi");
    // The command line stored in the value.
    static QString commandLine(const QString& executable, const QStringList& arguments);

private:
    std::shared_ptr<CommandRunner> m_runner;
};

// The implementation for the platform this binary runs on.
std::shared_ptr<LoginLaunch> defaultLoginLaunch();

} // namespace tavi
