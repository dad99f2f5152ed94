#pragma once

#include "core/util/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tavi {

// The storage under the preferences layer: keys arrive with the layer's prefix already on them.
class PreferencesStorage {
public:
    virtual ~PreferencesStorage() = default;
    // Every entry whose key starts with `prefix`, in stored order (a JSON object).
    virtual QCoro::Task<Json> entriesWithPrefix(QString prefix) = 0;
    // `kind` names the value type ("String", "Bool", "Int", "Double", "StringList"); true when persisted.
    virtual QCoro::Task<bool> setValue(QString kind, QString key, Json value) = 0;
    // Why the stored preferences could not all be used, once that is known (from reading them, or from
    // markDamaged); nothing while they are sound.
    virtual std::optional<QString> damage() const { return std::nullopt; }
    // Entries were found unusable: whatever is stored now is kept aside before the next write replaces it.
    virtual void markDamaged(const QString& reason) { (void)reason; }
};

// Preferences as one JSON object in "shared_preferences.json", rewritten whole on every change.
// Written through QSaveFile, so a crash or a full disk never leaves a truncated file behind.
class PreferencesFile : public PreferencesStorage {
public:
    // Never fails: an unreadable or malformed file (not a JSON object, or nested past kMaxJsonDepth) starts
    // empty and is logged. The file
    // itself is left alone until the first write, which first renames it to
    // "shared_preferences.json.bad-<yyyyMMdd-HHmmss>"; when that is not possible nothing is written.
    static QCoro::Task<std::shared_ptr<PreferencesFile>> open(QString directory);

    QCoro::Task<Json> entriesWithPrefix(QString prefix) override;
    QCoro::Task<Json> allEntries();
    QCoro::Task<bool> setValue(QString kind, QString key, Json value) override;

    std::optional<QString> damage() const override { return m_damage; }
    void markDamaged(const QString& reason) override;

    const QString& file() const { return m_file; }
    const Json& values() const { return m_values; }
    // Where the damaged file was kept; empty until that happened.
    const QString& keptAside() const { return m_keptAside; }

private:
    explicit PreferencesFile(QString file);
    bool flush();
    bool keepDamagedFileAside();

    QString m_file;
    Json m_values = Json::object();
    std::optional<QString> m_damage;
    QString m_keptAside;
};

// The typed key-value layer the settings read through. Loads once, answers reads from memory, and hands
// every write to the storage under its fixed key prefix.
class Preferences {
public:
    static inline const QString kPrefix = QStringLiteral("tavi.");

    // The storage installed for this process (the file in the data root, or the per-user one).
    static void installStorage(std::shared_ptr<PreferencesStorage> storage);
    static std::shared_ptr<PreferencesStorage> installedStorage();

    // Loads every prefixed entry of the installed storage.
    static QCoro::Task<std::shared_ptr<Preferences>> load();
    static QCoro::Task<std::shared_ptr<Preferences>> load(std::shared_ptr<PreferencesStorage> storage);

    // Every loaded entry, keyed without the prefix.
    const Json& entries() const { return m_cache; }
    std::optional<QString> damage() const { return m_storage->damage(); }
    void markDamaged(const QString& reason) { m_storage->markDamaged(reason); }

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;

    QCoro::Task<bool> setString(QString key, QString value);
    QCoro::Task<bool> setBool(QString key, bool value);
    QCoro::Task<bool> setDouble(QString key, double value);

private:
    Preferences(std::shared_ptr<PreferencesStorage> storage, Json cache);
    QCoro::Task<bool> set(QString kind, QString key, Json value);
    const Json* find(const QString& key) const;

    std::shared_ptr<PreferencesStorage> m_storage;
    Json m_cache; // keyed without the prefix
};

} // namespace tavi
