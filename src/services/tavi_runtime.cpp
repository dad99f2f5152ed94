/*
 * Builds and holds the services that a process shares. boot() checks that SQLite works, makes the
 * data directory and opens the database, then puts the memory, message and reminder stores over
 * that one connection before it loads the persona text and the skills. A step that throws ends the
 * start-up, while an unreadable persona file only leads to a built-in text. Afterwards persona()
 * and loadApiKey() answer from the state held here, together with the settings.
 */
#include "services/tavi_runtime.h"

#include "core/util/log.h"
#include "services/data_root.h"
#include "services/db_schema.h"
#include "services/memory_store.h"
#include "services/reminder_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace tavi {

TaviRuntime::TaviRuntime(std::shared_ptr<SqliteMemoryStore> memories,
                         std::shared_ptr<SqliteMessageStore> messageStore,
                         std::shared_ptr<SqliteReminderStore> reminders,
                         std::shared_ptr<SecureStore> secureStore, std::shared_ptr<SettingsStore> settings,
                         std::shared_ptr<SkillLoader> loader)
    : m_memories(std::move(memories))
    , m_messageStore(std::move(messageStore))
    , m_reminders(std::move(reminders))
    , m_secureStore(std::move(secureStore))
    , m_settings(std::move(settings))
    , m_loader(std::move(loader)) {}

// Without a settings store, or with an override of nothing but whitespace, the loaded text
// applies.
QString TaviRuntime::persona() const {
    const QString override = m_settings ? m_settings->personaOverride().trimmed() : QString();
    return override.isEmpty() ? m_personaText : override;
}

QCoro::Task<> TaviRuntime::reloadSkills() {
    // Loading never throws; every unusable file is logged and skipped.
    m_skills = m_loader->load();
    co_return;
}

// Caches the key of one provider at a time. A lookup that finds no key leaves the cache empty, so
// the next call asks the secure store again.
QCoro::Task<std::optional<QString>> TaviRuntime::loadApiKey() {
    const QString providerId = m_settings->providerId();
    if (m_cachedKeyProvider != providerId) {
        m_cachedApiKey.reset();
        m_cachedKeyProvider = providerId;
    }
    if (m_cachedApiKey)
        co_return m_cachedApiKey;
    // Example: this call waits for provider A's key while a second call, made after a switch to B,
    // sets m_cachedKeyProvider to B. A's key still goes to this caller but stays out of the cache.
    std::optional<QString> key = co_await m_secureStore->readApiKey(providerId);
    // The provider may have been switched while the store was answering; that key is not the new one's.
    if (m_cachedKeyProvider == providerId)
        m_cachedApiKey = key;
    co_return key;
}

// The provider id stays as it is; with no key cached, the next loadApiKey() reads the secure store
// again.
void TaviRuntime::dropCachedApiKey() {
    m_cachedApiKey.reset();
}

void TaviRuntime::_configureDatabaseFactory() {
    if (sqlite3_initialize() != SQLITE_OK)
        throw DatabaseException(QStringLiteral("SQLite 无法初始化"));
    // A throw-away in-memory database proves the library works before the real file is touched.
    sqlite3* probe = nullptr;
    const int rc = sqlite3_open(":memory:", &probe);
    // A failed sqlite3_open can still hand back a handle, so it is closed before the result is
    // checked. Closing a null handle does nothing.
    sqlite3_close(probe);
    if (rc != SQLITE_OK)
        throw DatabaseException(QStringLiteral("SQLite 无法打开内存数据库"));
}

QCoro::Task<std::shared_ptr<Database>> TaviRuntime::_openDatabase(QString path) {
    // The in-memory name is not a file path, so there is no directory to make. For a real path,
    // mkpath also succeeds when the directory exists already.
    if (path != QLatin1String(":memory:")) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir))
            throw DatabaseException(QStringLiteral("无法创建数据库目录：") + dir);
    }
    co_return Database::open(path, DbSchema::openOptions());
}

// The result is never empty: a file that can't be opened and one that holds only whitespace both
// give the fallback, but only the first is logged.
QCoro::Task<QString> TaviRuntime::_loadPersona() {
    QFile file(QStringLiteral(":/assets/persona/default.md"));
    if (!file.open(QIODevice::ReadOnly)) {
        debugLog(QStringLiteral("读人设失败，用兜底：") + file.errorString());
        co_return kFallbackPersona;
    }
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    co_return text.isEmpty() ? kFallbackPersona : text;
}

QCoro::Task<std::shared_ptr<TaviRuntime>> TaviRuntime::boot() {
    _configureDatabaseFactory();

    const QString supportDir = PathProvider::current().getApplicationSupportPath();
    if (!QDir().mkpath(supportDir))
        throw TaviException(QStringLiteral("无法创建数据目录：") + supportDir);

    // The directory must exist and the database be open before the stores below are made, since
    // each of them takes this connection.
    auto db = co_await _openDatabase(QDir(supportDir).filePath(QStringLiteral("tavi.db")));
    auto secureStore = std::make_shared<SecureStore>(std::make_shared<PlatformSecureKeyBackend>());
    auto settings = co_await SettingsStore::open();
    auto memories = std::make_shared<SqliteMemoryStore>(db);
    auto messageStore = std::make_shared<SqliteMessageStore>(db);
    auto reminders = std::make_shared<SqliteReminderStore>(db);
    auto loader = std::make_shared<SkillLoader>(SkillLoader::forApp(supportDir));

    auto runtime =
        std::make_shared<TaviRuntime>(memories, messageStore, reminders, secureStore, settings, loader);
    runtime->database = db;
    runtime->setPersonaText(co_await _loadPersona());
    co_await runtime->reloadSkills();
    co_return runtime;
}

} // namespace tavi
