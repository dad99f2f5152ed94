#include "controllers/providers/settings_provider.h"

#include "core/util/exceptions.h"

#include <QPointer>
#include <QVariantMap>

namespace tavi {

SettingsProvider::SettingsProvider(QString startupPersona, std::shared_ptr<SecureStore> keys,
                                   std::shared_ptr<SettingsStore> settings, QObject* parent)
    : QObject(parent)
    , m_startupPersona(std::move(startupPersona))
    , m_keys(std::move(keys))
    , m_settings(std::move(settings)) {
    m_relay = connect(m_settings.get(), &SettingsStore::changed, this, &SettingsProvider::_notify);
    _loadKey(); // runs up to its first wait here, finishes on the event loop
}

SettingsProvider::~SettingsProvider() {
    dispose();
    // Waiters see a settled state and return; they hold no reference into this object afterwards.
    m_keyLoading = false;
    _wakeKeyWaiters();
}

void SettingsProvider::_wakeKeyWaiters() {
    for (auto h : std::exchange(m_keyWaiters, {}))
        h.resume();
}

QVariantList SettingsProvider::providers() {
    QVariantList out;
    for (const LlmProvider& p : kProviders())
        out.append(QVariantMap{{QStringLiteral("id"), p.id},
                               {QStringLiteral("label"), p.label},
                               {QStringLiteral("keyUrl"), p.keyUrl.value_or(QString())}});
    return out;
}

QString SettingsProvider::effectivePersona() const {
    const QString overrideText = personaOverride().trimmed();
    return overrideText.isEmpty() ? m_startupPersona : overrideText;
}

void SettingsProvider::_notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

void SettingsProvider::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_relay);
}

QCoro::Task<> SettingsProvider::_loadKey() {
    QPointer<SettingsProvider> self(this);
    const QString provider = m_settings->providerId();
    auto keys = m_keys;
    std::optional<QString> key;
    std::optional<QString> failure;
    try {
        key = co_await keys->readApiKey(provider);
    } catch (const std::exception& e) {
        failure = tavi::errorText(e);
    }
    // A later switch started its own read; that one owns the state.
    if (!self || m_settings->providerId() != provider)
        co_return;
    if (failure) {
        m_hasKey = false;
        m_keyLength = 0;
        m_keyError = QStringLiteral("读不到已保存的 Key：") + *failure;
    } else {
        m_hasKey = key && !key->isEmpty();
        m_keyLength = key ? int(key->size()) : 0;
        m_keyError.reset();
    }
    m_keyLoading = false;
    _notify();
    _wakeKeyWaiters();
}

QCoro::Task<> SettingsProvider::waitForKeyState() {
    co_await KeyStateAwaiter{this};
}

QCoro::Task<> SettingsProvider::selectProvider(QString id) {
    // Picking the provider in force again still counts when it has to be confirmed.
    if (id == m_settings->providerId() && m_settings->providerConfirmed())
        co_return;
    QPointer<SettingsProvider> self(this);
    co_await m_settings->setProviderId(id);
    if (!self)
        co_return;
    m_keyLoading = true;
    _notify();
    co_await _loadKey();
}

QCoro::Task<bool> SettingsProvider::saveApiKey(QString key) {
    QPointer<SettingsProvider> self(this);
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty()) {
        m_keyError = QStringLiteral("Key 不能是空的。");
        _notify();
        co_return false;
    }
    auto keys = m_keys;
    std::optional<QString> failure;
    try {
        co_await keys->writeApiKey(trimmed, m_settings->providerId());
    } catch (const std::exception& e) {
        failure = tavi::errorText(e);
    }
    if (!self)
        co_return !failure;
    if (!failure && m_keyChanged)
        m_keyChanged();
    if (failure) {
        m_keyError = QStringLiteral("保存失败：") + *failure;
        _notify();
        co_return false;
    }
    m_hasKey = true;
    m_keyLength = int(trimmed.size());
    m_keyError.reset();
    _notify();
    co_return true;
}

QCoro::Task<> SettingsProvider::clearApiKey() {
    QPointer<SettingsProvider> self(this);
    auto keys = m_keys;
    std::optional<QString> failure;
    try {
        co_await keys->clearApiKey(m_settings->providerId());
    } catch (const std::exception& e) {
        failure = tavi::errorText(e);
    }
    if (!self)
        co_return;
    if (!failure && m_keyChanged)
        m_keyChanged();
    if (failure) {
        m_keyError = QStringLiteral("清除失败：") + *failure;
    } else {
        m_hasKey = false;
        m_keyLength = 0;
        m_keyError.reset();
    }
    _notify();
}

QCoro::Task<> SettingsProvider::setModel(QString name) {
    co_await m_settings->setModelFor(m_settings->providerId(), name);
}

QCoro::Task<> SettingsProvider::setBaseUrl(QString url) {
    co_await m_settings->setCustomBaseUrl(url);
}

QCoro::Task<> SettingsProvider::setTemperature(double value) {
    co_await m_settings->setTemperature(value);
}

QCoro::Task<> SettingsProvider::setStreamReasoning(bool value) {
    co_await m_settings->setStreamReasoning(value);
}

QCoro::Task<> SettingsProvider::setPersonaOverride(QString text) {
    co_await m_settings->setPersonaOverride(text);
}

QCoro::Task<> SettingsProvider::resetPersona() {
    co_await m_settings->setPersonaOverride(QString());
}

} // namespace tavi
