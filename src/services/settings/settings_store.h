#pragma once

#include "core/llm/providers.h"
#include "core/tools/tool_policy.h"
#include "services/settings/prefs_store.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>

namespace tavi {

// Typed settings over the preferences layer; emits changed() after every setter has handed its value on.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    // Loads every preference of the installed storage first.
    static QCoro::Task<std::shared_ptr<SettingsStore>> open();
    static QCoro::Task<std::shared_ptr<SettingsStore>> open(std::shared_ptr<PreferencesStorage> storage);

    QString providerId() const;
    LlmProvider provider() const;
    QString modelFor(const QString& providerId) const;
    QString effectiveModel() const;
    QString customBaseUrl() const;
    QString effectiveBaseUrl() const;
    QString personaOverride() const;
    // The persona a session uses: the override, trimmed, when it is not blank; otherwise `loaded`.
    QString effectivePersona(const QString& loaded) const;
    double temperature() const;
    bool streamReasoning() const;
    // How many minutes the browser may stay open without a browser call ("settings.browser_idle_minutes",
    // set by hand in the preferences file): 0 keeps it open; a value that is not a number or is negative
    // gives the default; values above a day count as a day.
    double browserIdleMinutes() const;
    std::chrono::milliseconds browserIdleLimit() const;
    // Whether closing the window leaves Tavi running in the tray ("settings.close_to_tray"): on unless the
    // user turned it off, and never without a tray, where a hidden window could not be brought back.
    bool closeToTray(bool trayAvailable) const;
    // Whether Tavi registers itself to start, hidden in the tray, at login ("settings.launch_at_login").
    bool launchAtLogin() const;
    // False after the stored settings could not all be read (an unreadable file, entries of the wrong type):
    // the provider in force may then not be the one the user chose, so nothing may be sent until the user
    // picks a provider again (setProviderId). The state survives restarts until then.
    bool providerConfirmed() const { return m_providerConfirmed; }
    // The policy the user chose for a tool ("settings.tool_policy.<tool>"); nothing when they never chose
    // one, or the stored value is none of "always", "ask", "never".
    std::optional<ToolPolicy> toolPolicy(const QString& tool) const;

    QCoro::Task<> setProviderId(QString id);
    QCoro::Task<> setModelFor(QString providerId, QString model);
    QCoro::Task<> setCustomBaseUrl(QString url);
    QCoro::Task<> setPersonaOverride(QString text);
    QCoro::Task<> setTemperature(double value);
    QCoro::Task<> setStreamReasoning(bool value);
    QCoro::Task<> setCloseToTray(bool value);
    QCoro::Task<> setLaunchAtLogin(bool value);
    QCoro::Task<> setToolPolicy(QString tool, ToolPolicy policy);

    static constexpr double kDefaultTemperature = 0.7;
    static constexpr double kDefaultBrowserIdleMinutes = 10;
    // A day: a longer wait is no different for the user, and the timer's milliseconds stay within an int.
    static constexpr double kMaxBrowserIdleMinutes = 24 * 60;

Q_SIGNALS:
    void changed();

private:
    explicit SettingsStore(std::shared_ptr<Preferences> prefs);
    static std::shared_ptr<SettingsStore> _make(const std::shared_ptr<Preferences>& prefs);
    // Before any other setting is written while the provider is unconfirmed, so the new file says so too.
    QCoro::Task<> _keepUnconfirmed();

    std::shared_ptr<Preferences> m_prefs;
    bool m_providerConfirmed = true;
    bool m_unconfirmedWritten = false;
};

} // namespace tavi
