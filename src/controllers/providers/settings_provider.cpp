/*
 * Passes settings through to a shared store and turns its single change notification into one
 * signal per value that moved, by comparing snapshots. Key state runs separately: _loadKey() reads
 * the key of the selected provider, keeps only whether it exists and its length, then wakes those
 * waiting in waitForKeyState(). Coroutines here can outlive the object, so they copy the shared
 * pointers they need and check a QPointer before touching members again.
 */
#include "controllers/providers/settings_provider.h"

#include "controllers/task_owner.h"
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
    // Taken before connecting, so the first notification has something to be compared with.
    m_last = _snapshot();
    m_relay = connect(m_settings.get(), &SettingsStore::changed, this, &SettingsProvider::_relaySettings);
    // Runs up to its first wait here and finishes on the event loop.
    QCoro::connect(reportFailures(_loadKey(), QStringLiteral("读取 Key 状态")), this, [] {});
}

SettingsProvider::~SettingsProvider() {
    dispose();
    // A waiter resumed in here would run its caller's code on a provider half torn down. They go on from the
    // event loop instead, told that the provider is gone.
    m_keyWait->providerGone = true;
    // The aliasing shared_ptr points at the waiters but owns the whole KeyWait, so providerGone is
    // still there to read when they resume.
    Waiters::wakeLater(std::shared_ptr<Waiters>(m_keyWait, &m_keyWait->waiters));
}

void SettingsProvider::_wakeKeyWaiters() {
    m_keyWait->waiters.wakeAll();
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
    return m_settings->effectivePersona(m_startupPersona);
}

SettingsProvider::Snapshot SettingsProvider::_snapshot() const {
    // The values fill Snapshot by position. Four of them are QStrings, so a swapped pair would
    // still compile and send the wrong signals.
    return Snapshot{providerId(), model(), baseUrl(), personaOverride(), temperature(), streamReasoning()};
}

void SettingsProvider::_relaySettings() {
    if (m_disposed)
        return;
    const Snapshot now = _snapshot();
    // m_last is replaced before the first signal, so a slot that changes a setting again is
    // compared with the current values. One provider switch can emit providerIdChanged,
    // modelChanged and baseUrlChanged together.
    const Snapshot was = std::exchange(m_last, now);
    if (now.providerId != was.providerId)
        Q_EMIT providerIdChanged();
    if (now.model != was.model)
        Q_EMIT modelChanged();
    if (now.baseUrl != was.baseUrl)
        Q_EMIT baseUrlChanged();
    if (now.temperature != was.temperature)
        Q_EMIT temperatureChanged();
    if (now.streamReasoning != was.streamReasoning)
        Q_EMIT streamReasoningChanged();
    if (now.personaOverride != was.personaOverride)
        Q_EMIT personaOverrideChanged();
}

void SettingsProvider::_setKeyLoading(bool loading) {
    if (m_keyLoading == loading)
        return;
    // The value is stored even after dispose(); only the signal is held back.
    m_keyLoading = loading;
    if (!m_disposed)
        Q_EMIT keyLoadingChanged();
}

void SettingsProvider::_setKeyError(std::optional<QString> error) {
    if (m_keyError == error)
        return;
    m_keyError = std::move(error);
    if (!m_disposed)
        Q_EMIT keyErrorChanged();
}

void SettingsProvider::_setKeyState(bool hasKey, int length, std::optional<QString> error) {
    // Both fields are stored before either signal goes out, so a slot on hasKeyChanged already
    // reads the matching length.
    const bool hasKeyMoved = std::exchange(m_hasKey, hasKey) != hasKey;
    const bool lengthMoved = std::exchange(m_keyLength, length) != length;
    if (!m_disposed && hasKeyMoved)
        Q_EMIT hasKeyChanged();
    if (!m_disposed && lengthMoved)
        Q_EMIT keyLengthChanged();
    _setKeyError(std::move(error));
}

// May be called repeatedly; the destructor calls it too.
void SettingsProvider::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_relay);
}

QCoro::Task<> SettingsProvider::_loadKey() {
    QPointer<SettingsProvider> self(this);
    // Remembered before the wait, to tell afterwards whether the selection has moved. If A is
    // still being read when B is chosen, A's result is dropped, and B's read ends the loading and
    // wakes the waiters.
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
    // A stored key of 40 characters gives true and 40. No key gives false and 0 without an error,
    // while a failed read gives the same two values with one.
    if (failure)
        _setKeyState(false, 0, QStringLiteral("读不到已保存的 Key：") + *failure);
    else
        _setKeyState(key && !key->isEmpty(), key ? int(key->size()) : 0, std::nullopt);
    // Comes after the key state, so whoever reacts to the end of loading, or is woken below, finds
    // the result in place.
    _setKeyLoading(false);
    _wakeKeyWaiters();
}

QCoro::Task<bool> SettingsProvider::waitForKeyState() {
    // Not a coroutine itself: it hands the shared wait and the flag's present value to a static
    // one, whose frame therefore has no this.
    return _awaitKeyState(m_keyWait, m_keyLoading);
}

QCoro::Task<bool> SettingsProvider::_awaitKeyState(std::shared_ptr<KeyWait> wait, bool loading) {
    if (loading)
        co_await wait->waiters.wait();
    // Read after the wait, since the provider may have been destroyed in the meantime.
    co_return !wait->providerGone;
}

QCoro::Task<> SettingsProvider::selectProvider(QString id) {
    // Picking the provider in force again still counts when it has to be confirmed.
    if (id == m_settings->providerId() && m_settings->providerConfirmed())
        co_return;
    QPointer<SettingsProvider> self(this);
    auto settings = m_settings;
    co_await settings->setProviderId(id);
    if (!self)
        co_return;
    // Raised before the read so that a waitForKeyState() call made meanwhile waits for it. Until
    // then hasKey and keyLength still describe the previous read.
    _setKeyLoading(true);
    co_await _loadKey();
}

QCoro::Task<bool> SettingsProvider::saveApiKey(QString key) {
    QPointer<SettingsProvider> self(this);
    const QString trimmed = key.trimmed();
    // A blank key is refused before the store is touched, so the stored one remains.
    if (trimmed.isEmpty()) {
        _setKeyError(QStringLiteral("Key 不能是空的。"));
        co_return false;
    }
    auto keys = m_keys;
    std::optional<QString> failure;
    try {
        co_await keys->writeApiKey(trimmed, m_settings->providerId());
    } catch (const std::exception& e) {
        failure = tavi::errorText(e);
    }
    // With the provider gone the caller still learns whether the write worked, but neither the
    // hook nor any member can be used.
    if (!self)
        co_return !failure;
    // The hook runs before the signals below, so a cache of keys is told before the page reacts to
    // the new state.
    if (!failure && m_keyChanged)
        m_keyChanged();
    if (failure) {
        // hasKey and keyLength are left alone, as they describe the key stored before.
        _setKeyError(QStringLiteral("保存失败：") + *failure);
        co_return false;
    }
    // The length is that of the trimmed text, which is what was written: " abc " counts as 3.
    _setKeyState(true, int(trimmed.size()), std::nullopt);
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
    // After a failed clear the key still counts as present, and only the error changes.
    if (failure)
        _setKeyError(QStringLiteral("清除失败：") + *failure);
    else
        _setKeyState(false, 0, std::nullopt);
}

// The setters hold the settings store in their own frame: the store's write may outlive this controller.

QCoro::Task<> SettingsProvider::setModel(QString name) {
    auto settings = m_settings;
    // The name is stored for the provider selected at the time of the call. No signal is emitted
    // here or in the setters below; _relaySettings() does that when the store reports a change.
    co_await settings->setModelFor(settings->providerId(), name);
}

QCoro::Task<> SettingsProvider::setBaseUrl(QString url) {
    auto settings = m_settings;
    co_await settings->setCustomBaseUrl(url);
}

QCoro::Task<> SettingsProvider::setTemperature(double value) {
    auto settings = m_settings;
    co_await settings->setTemperature(value);
}

QCoro::Task<> SettingsProvider::setStreamReasoning(bool value) {
    auto settings = m_settings;
    co_await settings->setStreamReasoning(value);
}

QCoro::Task<> SettingsProvider::setPersonaOverride(QString text) {
    auto settings = m_settings;
    co_await settings->setPersonaOverride(text);
}

QCoro::Task<> SettingsProvider::resetPersona() {
    auto settings = m_settings;
    // An empty override makes isPersonaOverridden() false.
    co_await settings->setPersonaOverride(QString());
}

} // namespace tavi

#include "moc_settings_provider.cpp"
