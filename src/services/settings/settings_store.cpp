/*
 * Turns stored preferences into settings with defaults and writes changes back. Opening loads the
 * preferences, checks the types of the entries it knows, and marks the storage damaged if one is
 * wrong. Getters read the cache on each call and fall back when a value is missing or unusable;
 * setters await the write and then emit changed(). A separate flag tells whether the provider can
 * be relied on: damage clears it, and only choosing a provider sets it again.
 */
#include "services/settings/settings_store.h"

#include "core/util/log.h"

#include <algorithm>
#include <cmath>

namespace tavi {

namespace {
// These names lack the "tavi." that Preferences adds, so this one is stored as
// "tavi.settings.provider_id".
const QString kProviderId = QStringLiteral("settings.provider_id");
const QString kModelPrefix = QStringLiteral("settings.model.");
const QString kCustomBaseUrl = QStringLiteral("settings.custom_base_url");
const QString kPersonaOverride = QStringLiteral("settings.persona_override");
const QString kTemperature = QStringLiteral("settings.temperature");
const QString kStreamReasoning = QStringLiteral("settings.stream_reasoning");
const QString kProviderConfirmed = QStringLiteral("settings.provider_confirmed");
const QString kBrowserIdleMinutes = QStringLiteral("settings.browser_idle_minutes");
const QString kCloseToTray = QStringLiteral("settings.close_to_tray");
const QString kLaunchAtLogin = QStringLiteral("settings.launch_at_login");
const QString kToolPolicyPrefix = QStringLiteral("settings.tool_policy.");
// Must be an id that providerById knows, since provider() dereferences its row without a check.
const QString kFallbackProvider = QStringLiteral("deepseek");

// Whether a stored entry has the type its setting is written with; entries of other settings are kept as they
// are and never read.
bool hasItsType(const QString& key, const Json& value) {
    // The type is tested first because get_ref throws on a value that is not a string. An id no
    // provider has counts as wrong too, as the fallback would otherwise silently replace the
    // user's choice.
    if (key == kProviderId)
        return value.is_string() && providerById(fromUtf8(value.get_ref<const std::string&>()));
    if (key.startsWith(kModelPrefix) || key == kCustomBaseUrl || key == kPersonaOverride)
        return value.is_string();
    if (key == kTemperature)
        return value.is_number();
    if (key == kStreamReasoning || key == kProviderConfirmed)
        return value.is_boolean();
    // The window's and the login's behaviour (close_to_tray, launch_at_login) and values only set by hand in
    // the file are unrelated to where messages go: a value that cannot be used falls
    // back to the default (see browserIdleMinutes) instead of counting as damage that stops sending.
    return true;
}
} // namespace

SettingsStore::SettingsStore(std::shared_ptr<Preferences> prefs)
    : m_prefs(std::move(prefs)) {}

QCoro::Task<std::shared_ptr<SettingsStore>> SettingsStore::open() {
    auto prefs = co_await Preferences::load();
    co_return _make(prefs);
}

QCoro::Task<std::shared_ptr<SettingsStore>> SettingsStore::open(std::shared_ptr<PreferencesStorage> storage) {
    auto prefs = co_await Preferences::load(std::move(storage));
    co_return _make(prefs);
}

// Bad entries are reported before damage() is read below, so a wrong value and an unreadable file
// both leave the provider unconfirmed.
std::shared_ptr<SettingsStore> SettingsStore::_make(const std::shared_ptr<Preferences>& prefs) {
    QStringList ignored;
    for (const auto& [key, value] : prefs->entries().items()) {
        const QString name = fromUtf8(key);
        if (!hasItsType(name, value))
            ignored << Preferences::kPrefix + name;
    }
    if (!ignored.isEmpty()) {
        debugLog(lcSettings,
                 QStringLiteral("设置文件里这些项的值不对，已忽略：") + ignored.join(QStringLiteral("、")));
        prefs->markDamaged(QStringLiteral("值不对的设置项：") + ignored.join(QStringLiteral("、")));
    }
    auto store = std::shared_ptr<SettingsStore>(new SettingsStore(prefs));
    // A missing flag counts as confirmed, so a new install with no file starts confirmed. A stored
    // false keeps the provider unconfirmed in later runs, even when the file itself is sound
    // again.
    store->m_providerConfirmed = !prefs->damage() && prefs->getBool(kProviderConfirmed).value_or(true);
    // True only for a stored false; a missing flag is an empty optional, which does not equal
    // false.
    store->m_unconfirmedWritten = prefs->getBool(kProviderConfirmed) == false;
    return store;
}

// Setters other than setProviderId await this before their own write. That write replaces a
// damaged file with a sound one, and without a stored false the next start would find no damage
// and take the fallback provider as confirmed.
QCoro::Task<> SettingsStore::_keepUnconfirmed() {
    if (m_providerConfirmed || m_unconfirmedWritten)
        co_return;
    // Set before the await, so a second setter that starts meanwhile does not write the flag
    // again.
    m_unconfirmedWritten = true;
    co_await m_prefs->setBool(kProviderConfirmed, false);
}

// An id that is missing or no longer known gives the fallback, and the stored text is left as it
// is.
QString SettingsStore::providerId() const {
    const QString stored = m_prefs->getString(kProviderId).value_or(QString());
    return providerById(stored) ? stored : kFallbackProvider;
}

LlmProvider SettingsStore::provider() const {
    return providerById(providerId()).value_or(*providerById(kFallbackProvider));
}

// A blank stored model means the provider's default. An unknown id with nothing stored gives an
// empty string.
QString SettingsStore::modelFor(const QString& id) const {
    const QString stored = m_prefs->getString(kModelPrefix + id).value_or(QString()).trimmed();
    if (!stored.isEmpty())
        return stored;
    const auto row = providerById(id);
    return row ? row->defaultModel : QString();
}

QString SettingsStore::effectiveModel() const {
    return modelFor(providerId());
}

QString SettingsStore::customBaseUrl() const {
    return m_prefs->getString(kCustomBaseUrl).value_or(QString());
}

// Only "custom" uses the typed address, which is empty until one is set; for other providers a
// stored custom address has no effect.
QString SettingsStore::effectiveBaseUrl() const {
    const LlmProvider p = provider();
    return p.id == QLatin1String("custom") ? customBaseUrl() : p.baseUrl;
}

QString SettingsStore::personaOverride() const {
    return m_prefs->getString(kPersonaOverride).value_or(QString());
}

// An override of spaces alone counts as none, so the loaded persona is used.
QString SettingsStore::effectivePersona(const QString& loaded) const {
    const QString overrideText = personaOverride().trimmed();
    return overrideText.isEmpty() ? loaded : overrideText;
}

double SettingsStore::temperature() const {
    return m_prefs->getDouble(kTemperature).value_or(kDefaultTemperature);
}

bool SettingsStore::streamReasoning() const {
    return m_prefs->getBool(kStreamReasoning).value_or(true);
}

double SettingsStore::browserIdleMinutes() const {
    const std::optional<double> stored = m_prefs->getDouble(kBrowserIdleMinutes);
    // Missing, infinite, not-a-number and negative values give the default. Zero passes, and
    // larger values are capped below.
    if (!stored || !std::isfinite(*stored) || *stored < 0)
        return kDefaultBrowserIdleMinutes;
    return std::min(*stored, kMaxBrowserIdleMinutes);
}

std::chrono::milliseconds SettingsStore::browserIdleLimit() const {
    // Minutes may be fractional: 0.5 becomes 30000 ms. Anything below a millisecond is cut off.
    return std::chrono::milliseconds(qint64(browserIdleMinutes() * 60000.0));
}

bool SettingsStore::closeToTray(bool trayAvailable) const {
    // Without a tray the answer is false whatever is stored; with one, closing to it is the
    // default.
    return trayAvailable && m_prefs->getBool(kCloseToTray).value_or(true);
}

bool SettingsStore::launchAtLogin() const {
    return m_prefs->getBool(kLaunchAtLogin).value_or(false);
}

// Each setter waits for the write and notifies whether or not the file could be written: the value stays in
// memory for the rest of the run either way.

QCoro::Task<> SettingsStore::setProviderId(QString id) {
    // An unknown id is stored as the fallback, so the file does not get an id that the next start
    // would count as damage.
    co_await m_prefs->setString(kProviderId, providerById(id) ? id : kFallbackProvider);
    // Choosing a provider is what confirms it. The true replaces any false stored earlier, and
    // from here on _keepUnconfirmed does nothing.
    if (!m_providerConfirmed) {
        m_providerConfirmed = true;
        co_await m_prefs->setBool(kProviderConfirmed, true);
    }
    Q_EMIT changed();
}

QCoro::Task<> SettingsStore::setModelFor(QString providerId, QString model) {
    co_await _keepUnconfirmed();
    // An empty model is stored as an empty string, which modelFor reads as a return to the
    // provider's default.
    co_await m_prefs->setString(kModelPrefix + providerId, model.trimmed());
    Q_EMIT changed();
}

QCoro::Task<> SettingsStore::setCustomBaseUrl(QString url) {
    co_await _keepUnconfirmed();
    co_await m_prefs->setString(kCustomBaseUrl, url.trimmed());
    Q_EMIT changed();
}

QCoro::Task<> SettingsStore::setPersonaOverride(QString text) {
    co_await _keepUnconfirmed();
    co_await m_prefs->setString(kPersonaOverride, text.trimmed());
    Q_EMIT changed();
}

QCoro::Task<> SettingsStore::setTemperature(double value) {
    co_await _keepUnconfirmed();
    // Not-a-number would survive the clamp and be written as null; keep the default instead.
    co_await m_prefs->setDouble(kTemperature,
                                std::isnan(value) ? kDefaultTemperature : std::clamp(value, 0.0, 2.0));
    Q_EMIT changed();
}

QCoro::Task<> SettingsStore::setStreamReasoning(bool value) {
    co_await _keepUnconfirmed();
    co_await m_prefs->setBool(kStreamReasoning, value);
    Q_EMIT changed();
}

QCoro::Task<> SettingsStore::setCloseToTray(bool value) {
    co_await _keepUnconfirmed();
    co_await m_prefs->setBool(kCloseToTray, value);
    Q_EMIT changed();
}

QCoro::Task<> SettingsStore::setLaunchAtLogin(bool value) {
    co_await _keepUnconfirmed();
    co_await m_prefs->setBool(kLaunchAtLogin, value);
    Q_EMIT changed();
}

// Empty when nothing is stored for the tool, so the caller has to choose the default.
std::optional<ToolPolicy> SettingsStore::toolPolicy(const QString& tool) const {
    const std::optional<QString> stored = m_prefs->getString(kToolPolicyPrefix + tool);
    return stored ? toolPolicyFromKey(*stored) : std::nullopt;
}

QCoro::Task<> SettingsStore::setToolPolicy(QString tool, ToolPolicy policy) {
    co_await _keepUnconfirmed();
    // Stored as the text key that toolPolicy turns back into a policy, so changing those keys
    // would orphan the choices already saved.
    co_await m_prefs->setString(kToolPolicyPrefix + tool, toolPolicyKey(policy));
    Q_EMIT changed();
}

} // namespace tavi

#include "moc_settings_store.cpp"
