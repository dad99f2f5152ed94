#pragma once

#include "core/util/waiters.h"
#include "services/settings/secure_store.h"
#include "services/settings/settings_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavi {

// State behind the settings page: reads straight through to the settings store, relays its changes, and keeps
// whether a key is stored for the selected provider (never the key itself).
class SettingsProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString providerId READ providerId NOTIFY providerIdChanged)
    Q_PROPERTY(QString providerLabel READ providerLabel NOTIFY providerIdChanged)
    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
    Q_PROPERTY(QString model READ model NOTIFY modelChanged)
    Q_PROPERTY(QString baseUrl READ baseUrl NOTIFY baseUrlChanged)
    Q_PROPERTY(double temperature READ temperature NOTIFY temperatureChanged)
    Q_PROPERTY(bool streamReasoning READ streamReasoning NOTIFY streamReasoningChanged)
    Q_PROPERTY(QString personaOverride READ personaOverride NOTIFY personaOverrideChanged)
    Q_PROPERTY(bool isPersonaOverridden READ isPersonaOverridden NOTIFY personaOverrideChanged)
    Q_PROPERTY(QString effectivePersona READ effectivePersona NOTIFY personaOverrideChanged)
    Q_PROPERTY(QString startupPersona READ startupPersona CONSTANT)
    Q_PROPERTY(QString keyUrl READ keyUrl NOTIFY providerIdChanged)
    Q_PROPERTY(bool keyLoading READ keyLoading NOTIFY keyLoadingChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY hasKeyChanged)
    Q_PROPERTY(int keyLength READ keyLength NOTIFY keyLengthChanged)
    Q_PROPERTY(QString keyError READ keyErrorText NOTIFY keyErrorChanged)

public:
    SettingsProvider(QString startupPersona, std::shared_ptr<SecureStore> keys,
                     std::shared_ptr<SettingsStore> settings, QObject* parent = nullptr);
    ~SettingsProvider() override;

    QString providerId() const { return m_settings->providerId(); }
    LlmProvider provider() const { return m_settings->provider(); }
    QString providerLabel() const { return provider().label; }
    // Every provider of the catalogue as {id, label, keyUrl}, in catalogue order.
    static QVariantList providers();
    QString model() const { return m_settings->effectiveModel(); }
    QString baseUrl() const { return m_settings->effectiveBaseUrl(); }
    double temperature() const { return m_settings->temperature(); }
    bool streamReasoning() const { return m_settings->streamReasoning(); }
    QString personaOverride() const { return m_settings->personaOverride(); }
    bool isPersonaOverridden() const { return !personaOverride().trimmed().isEmpty(); }
    QString effectivePersona() const;
    const QString& startupPersona() const { return m_startupPersona; }
    QString keyUrl() const { return provider().keyUrl.value_or(QString()); }

    bool keyLoading() const { return m_keyLoading; }
    bool hasKey() const { return m_hasKey; }
    int keyLength() const { return m_keyLength; }
    const std::optional<QString>& keyError() const { return m_keyError; }
    QString keyErrorText() const { return m_keyError.value_or(QString()); }

    QCoro::Task<> selectProvider(QString id);
    // True when stored; otherwise keyError says why.
    QCoro::Task<bool> saveApiKey(QString key);
    QCoro::Task<> clearApiKey();
    QCoro::Task<> setModel(QString name);
    QCoro::Task<> setBaseUrl(QString url);
    QCoro::Task<> setTemperature(double value);
    QCoro::Task<> setStreamReasoning(bool value);
    QCoro::Task<> setPersonaOverride(QString text);
    QCoro::Task<> resetPersona();

    // Stops relaying the settings store's notifications; nothing is emitted afterwards.
    void dispose();

    // Called after a key was saved or cleared, so whoever caches keys (the runtime) reads them again.
    void setKeyChangedHook(std::function<void()> hook) { m_keyChanged = std::move(hook); }

    // Settles once the key state of the selected provider has been read (tests, the command line): true
    // then, false when the provider went away first. The wait holds nothing of the provider, and one that
    // outlives it is resumed from the event loop after its destruction, never inside it.
    QCoro::Task<bool> waitForKeyState();

Q_SIGNALS:
    void providerIdChanged();
    void modelChanged();
    void baseUrlChanged();
    void temperatureChanged();
    void streamReasoningChanged();
    void personaOverrideChanged();
    void keyLoadingChanged();
    void hasKeyChanged();
    void keyLengthChanged();
    void keyErrorChanged();

private:
    QCoro::Task<> _loadKey();
    // What the settings store said last, so a store notification becomes the signals of what moved.
    struct Snapshot {
        QString providerId, model, baseUrl, personaOverride;
        double temperature = 0;
        bool streamReasoning = false;
    };
    Snapshot _snapshot() const;
    void _relaySettings();
    void _setKeyLoading(bool loading);
    void _setKeyState(bool hasKey, int length, std::optional<QString> error);
    void _setKeyError(std::optional<QString> error);
    void _wakeKeyWaiters();

    // Who waits for the key state, shared with them, and whether the provider went away first.
    struct KeyWait {
        Waiters waiters;
        bool providerGone = false;
    };
    static QCoro::Task<bool> _awaitKeyState(std::shared_ptr<KeyWait> wait, bool loading);
    std::shared_ptr<KeyWait> m_keyWait = std::make_shared<KeyWait>();

    const QString m_startupPersona;
    std::shared_ptr<SecureStore> m_keys;
    std::shared_ptr<SettingsStore> m_settings;
    QMetaObject::Connection m_relay;
    std::function<void()> m_keyChanged;
    Snapshot m_last;
    bool m_disposed = false;
    bool m_keyLoading = true;
    bool m_hasKey = false;
    int m_keyLength = 0;
    std::optional<QString> m_keyError;
};

} // namespace tavi
