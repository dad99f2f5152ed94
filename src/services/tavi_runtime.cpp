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

TaviRuntime::TaviRuntime(std::shared_ptr<SqliteMessageStore> messageStore,
                         std::shared_ptr<SecureStore> secureStore, std::shared_ptr<SettingsStore> settings)
    : m_messageStore(std::move(messageStore))
    , m_secureStore(std::move(secureStore))
    , m_settings(std::move(settings)) {}

void TaviRuntime::_configureDatabaseFactory() {
    if (sqlite3_initialize() != SQLITE_OK)
        throw DatabaseException(QStringLiteral("SQLite 无法初始化"));
    // A throw-away in-memory database proves the library works before the real file is touched.
    sqlite3* probe = nullptr;
    const int rc = sqlite3_open(":memory:", &probe);
    sqlite3_close(probe);
    if (rc != SQLITE_OK)
        throw DatabaseException(QStringLiteral("SQLite 无法打开内存数据库"));
}

QCoro::Task<std::shared_ptr<Database>> TaviRuntime::_openDatabase(QString path) {
    if (path != QLatin1String(":memory:")) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir))
            throw DatabaseException(QStringLiteral("无法创建数据库目录：") + dir);
    }
    co_return Database::open(path, DbSchema::openOptions());
}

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

    auto db = co_await _openDatabase(QDir(supportDir).filePath(QStringLiteral("tavi.db")));
    auto secureStore = std::make_shared<SecureStore>(std::make_shared<PlatformSecureKeyBackend>());
    auto settings = co_await SettingsStore::open();
    auto messageStore = std::make_shared<SqliteMessageStore>(db);

    auto runtime = std::make_shared<TaviRuntime>(messageStore, secureStore, settings);
    runtime->database = db;
    runtime->setPersonaText(co_await _loadPersona());
    co_return runtime;
}

} // namespace tavi
