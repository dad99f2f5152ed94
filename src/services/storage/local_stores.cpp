#include "services/storage/local_stores.h"

#include "services/storage/data_root.h"
#include "services/storage/db_schema.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace tavi {

namespace {

// SQLite's own check before the real file is touched: the library starts and a throw-away in-memory database
// opens. Nothing reads SQLite's memory statistics, so its allocations skip their global lock (this takes
// effect only before the library first starts).
void checkSqlite() {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (sqlite3_initialize() != SQLITE_OK)
        throw DatabaseException(QStringLiteral("SQLite 无法初始化"));
    sqlite3* probe = nullptr;
    const int rc = sqlite3_open(":memory:", &probe);
    sqlite3_close(probe);
    if (rc != SQLITE_OK)
        throw DatabaseException(QStringLiteral("SQLite 无法打开内存数据库"));
}

} // namespace

std::shared_ptr<Database> LocalStores::openDatabase(const QString& path) {
    if (path != QLatin1String(":memory:")) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir))
            throw DatabaseException(QStringLiteral("无法创建数据库目录：") + dir);
    }
    return Database::open(path, DbSchema::openOptions());
}

LocalStores LocalStores::open() {
    checkSqlite();
    const QString supportDir = DataPaths::current().appDataPath();
    if (!QDir().mkpath(supportDir))
        throw TaviException(QStringLiteral("无法创建数据目录：") + supportDir);
    LocalStores stores;
    stores.database = openDatabase(QDir(supportDir).filePath(QStringLiteral("tavi.db")));
    stores.memories = std::make_shared<SqliteMemoryStore>(stores.database);
    stores.messages = std::make_shared<SqliteMessageStore>(stores.database);
    stores.reminders = std::make_shared<SqliteReminderStore>(stores.database);
    return stores;
}

} // namespace tavi
