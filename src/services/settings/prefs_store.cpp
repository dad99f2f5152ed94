/*
 * Keeps preferences in memory and writes them to one JSON file. Preferences holds a typed cache
 * without the key prefix; each set updates that cache, then passes the prefixed key to the
 * storage. PreferencesFile holds the prefixed map and writes all of it on each change. A file that
 * cannot be read leaves the map empty and a damage reason set, and the first flush must move that
 * file away before writing.
 */
#include "services/settings/prefs_store.h"

#include "core/util/exceptions.h"
#include "core/util/log.h"
#include "services/storage/data_root.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavi {

// ---- PreferencesFile -------------------------------------------------------------------------

PreferencesFile::PreferencesFile(QString file)
    : m_file(std::move(file)) {}

QCoro::Task<std::shared_ptr<PreferencesFile>> PreferencesFile::open(QString directory) {
    auto store = std::shared_ptr<PreferencesFile>(
        new PreferencesFile(QDir(directory).filePath(QStringLiteral("shared_preferences.json"))));
    QFile file(store->m_file);
    if (!file.exists())
        co_return store;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw TaviException(file.errorString());
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw TaviException(file.errorString());
        // Checked on the raw bytes, so content nested too deeply is turned down before a tree is
        // built from it.
        if (!jsonDepthWithin(bytes))
            throw TaviException(QStringLiteral("内容嵌套超过 ") + QString::number(kMaxJsonDepth) +
                                QStringLiteral(" 层"));
        const Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd());
        if (!parsed.is_object())
            throw TaviException(QStringLiteral("内容不是一个 JSON 对象"));
        // Assigned only after every check has passed, so a failure above leaves the map as the
        // empty object it started as.
        store->m_values = parsed;
    } catch (const std::exception& e) {
        store->m_damage = errorText(e);
        debugLog(lcSettings, QStringLiteral("设置文件读不出来，当空的用：") + store->m_file +
                                 QStringLiteral(" — ") + *store->m_damage);
    }
    co_return store;
}

// The first reason wins: a file that failed to parse keeps that reason when a later check reports
// more.
void PreferencesFile::markDamaged(const QString& reason) {
    if (!m_damage)
        m_damage = reason;
}

// Returns true when flush may write: nothing is damaged, the old file was already moved, or there
// is no file to lose. False means the damaged file is still in place.
bool PreferencesFile::keepDamagedFileAside() {
    if (!m_damage || !m_keptAside.isEmpty() || !QFileInfo::exists(m_file))
        return true;
    const QString stem = m_file + QStringLiteral(".bad-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = stem;
    // Two damaged files within the same second would get the same name, so the later ones end in
    // "-1", "-2" and so on.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = stem + QLatin1Char('-') + QString::number(n);
    // On failure m_keptAside stays empty, so the next flush tries the move again.
    if (!QFile::rename(m_file, target)) {
        debugLog(lcSettings, QStringLiteral("读不出来的设置文件没能另存，先不写新的：") + m_file);
        return false;
    }
    // Also marks the move as done. m_damage stays set for the whole run, so without this the next
    // flush would move the freshly written file away as well.
    m_keptAside = target;
    debugLog(lcSettings, QStringLiteral("读不出来的设置文件另存为：") + target);
    return true;
}

QCoro::Task<Json> PreferencesFile::entriesWithPrefix(QString prefix) {
    Json result = Json::object();
    const std::string p = toUtf8(prefix);
    for (const auto& [key, value] : m_values.items()) {
        // rfind with position 0 can match only at the start of the key, so it tests the prefix
        // without searching the rest.
        if (key.rfind(p, 0) == 0)
            result[key] = value;
    }
    co_return result;
}

QCoro::Task<Json> PreferencesFile::allEntries() {
    return entriesWithPrefix(Preferences::kPrefix);
}

QCoro::Task<bool> PreferencesFile::setValue(QString /*kind*/, QString key, Json value) {
    // The map changes before the write and is not rolled back: after a false result the value is
    // still here, and the next successful flush writes it too.
    m_values[toUtf8(key)] = std::move(value);
    co_return flush();
}

bool PreferencesFile::flush() {
    // Each flush encodes the whole map and finishes writing before returning: on the one UI thread two
    // flushes never overlap, so the file always ends with the latest map.
    QString error;
    const QFileInfo info(m_file);
    // A file that could not be read is never overwritten: whatever it still holds stays for the user.
    if (!keepDamagedFileAside())
        return false;
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("无法创建目录 ") + info.absolutePath();
    } else {
        QSaveFile out(m_file);
        const QByteArray bytes = dumpJson(m_values);
        // A short write counts as a failure. Until commit() succeeds the old file stays as it was,
        // because QSaveFile writes to a temporary file first.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            error = out.errorString();
    }
    if (error.isEmpty())
        return true;
    debugLog(lcSettings, QStringLiteral("设置写不进去：") + m_file + QStringLiteral(" — ") + error);
    return false;
}

// ---- Preferences ----------------------------------------------------------------------------------------

namespace {
// A static inside a function is built on first use, so it does not depend on the order in which
// other globals are initialised.
std::shared_ptr<PreferencesStorage>& installed() {
    static std::shared_ptr<PreferencesStorage> storage;
    return storage;
}
} // namespace

void Preferences::installStorage(std::shared_ptr<PreferencesStorage> storage) {
    installed() = std::move(storage);
}

std::shared_ptr<PreferencesStorage> Preferences::installedStorage() {
    return installed();
}

Preferences::Preferences(std::shared_ptr<PreferencesStorage> storage, Json cache)
    : m_storage(std::move(storage))
    , m_cache(std::move(cache)) {}

QCoro::Task<std::shared_ptr<Preferences>> Preferences::load() {
    // Opens the per-user file only when nothing was installed, so installStorage has to run before
    // the first load to have its storage used here.
    if (!installed()) {
        // Per-user mode: the same file format, kept in the per-user application-data folder.
        installed() = co_await PreferencesFile::open(DataPaths::current().appDataPath());
    }
    co_return co_await load(installed());
}

QCoro::Task<std::shared_ptr<Preferences>> Preferences::load(std::shared_ptr<PreferencesStorage> storage) {
    const Json all = co_await storage->entriesWithPrefix(kPrefix);
    Json cache = Json::object();
    // Counted in UTF-8 bytes because the JSON keys are UTF-8: "tavi." is 5 bytes, so
    // "tavi.settings.temperature" is cached as "settings.temperature".
    const std::size_t prefixLength = std::size_t(kPrefix.toUtf8().size());
    for (const auto& [key, value] : all.items())
        cache[key.substr(prefixLength)] = value;
    co_return std::shared_ptr<Preferences>(new Preferences(std::move(storage), std::move(cache)));
}

// The pointer leads into m_cache, so use it at once and do not hold it across a set.
const Json* Preferences::find(const QString& key) const {
    auto it = m_cache.find(toUtf8(key));
    return it == m_cache.end() ? nullptr : &*it;
}

std::optional<QString> Preferences::getString(const QString& key) const {
    const Json* v = find(key);
    return v ? jsonString(*v) : std::nullopt;
}

std::optional<bool> Preferences::getBool(const QString& key) const {
    const Json* v = find(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<double> Preferences::getDouble(const QString& key) const {
    const Json* v = find(key);
    // Whole numbers pass too: a 1 typed into the file reads as 1.0.
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

QCoro::Task<bool> Preferences::set(QString kind, QString key, Json value) {
    // The cache is updated before the storage is awaited, so getters see the new value at once and
    // keep it even when the result is false.
    m_cache[toUtf8(key)] = value;
    co_return co_await m_storage->setValue(kind, kPrefix + key, value);
}

QCoro::Task<bool> Preferences::setString(QString key, QString value) {
    return set(QStringLiteral("String"), key, Json(toUtf8(value)));
}

QCoro::Task<bool> Preferences::setBool(QString key, bool value) {
    return set(QStringLiteral("Bool"), key, Json(value));
}

QCoro::Task<bool> Preferences::setDouble(QString key, double value) {
    return set(QStringLiteral("Double"), key, Json(value));
}

} // namespace tavi
