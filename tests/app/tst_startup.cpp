#include "services/data_root.h"
#include "services/db_schema.h"
#include "services/prefs_store.h"
#include "services/tavi_runtime.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace tavi;

namespace {
int userVersion(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    int version = -1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return version;
}

QStringList schemaNames(const QString& path) {
    QStringList names;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name", -1,
                       &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return names;
}

// The built app copied into an empty folder, started with a private home so per-user mode lands in it.
class AppRun {
public:
    explicit AppRun(const QTemporaryDir& dir)
        : exeDir(dir.filePath(QStringLiteral("app")))
        , dataHome(dir.filePath(QStringLiteral("home/data"))) {
        QDir().mkpath(exeDir);
        QFile::copy(QStringLiteral(TAVI_APP_PATH), exeDir + QStringLiteral("/tavi"));
    }
    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QFileInfo(dataHome).path() + QStringLiteral("/config"));
        // No browser on the search path: start-up must not wait for one, and a browser started here would
        // outlive the killed app.
        env.insert(QStringLiteral("PATH"), exeDir);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(exeDir + QStringLiteral("/tavi"), {});
        QVERIFY(process.waitForStarted());
    }
    ~AppRun() {
        process.kill();
        process.waitForFinished();
    }
    QString output() {
        log += QString::fromUtf8(process.readAll());
        return log;
    }

    QString exeDir;
    QString dataHome;
    QProcess process;
    QString log;
};
} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portableFolderIsCreated() {
        QTemporaryDir dir;
        AppRun app(dir);
        app.start();
        const QString db = app.exeDir + QStringLiteral("/userdata/tavi.db");
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains(QStringLiteral("数据目录：")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(userVersion(db), DbSchema::kVersion, 20000);
        QCOMPARE(schemaNames(db),
                 QStringList({"idx_memories_index_order", "idx_messages_recent", "idx_reminders_pending",
                              "memories", "memories_fts", "memories_fts_after_delete",
                              "memories_fts_after_insert", "memories_fts_after_update",
                              "memories_fts_before_insert", "memories_fts_config", "memories_fts_data",
                              "memories_fts_idx", "memories_fts_pending", "messages", "reminders"}));
        QVERIFY(!QFile::exists(app.exeDir + QStringLiteral("/userdata/.tavi-write-probe")));
        QVERIFY(!QFile::exists(app.exeDir + QStringLiteral("/userdata/shared_preferences.json")));
        QCOMPARE(app.process.state(), QProcess::Running);
        QVERIFY(!QDir(app.dataHome).exists());
    }

    void olderDatabaseIsUpgraded() {
        QTemporaryDir dir;
        AppRun app(dir);
        const QString db = app.exeDir + QStringLiteral("/userdata/tavi.db");
        QDir().mkpath(app.exeDir + QStringLiteral("/userdata"));
        {
            sqlite3* raw = nullptr;
            sqlite3_open(db.toUtf8().constData(), &raw);
            sqlite3_exec(
                raw,
                "CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, created_at INTEGER,"
                " reasoning TEXT, images TEXT, tool_calls TEXT, tool_call_id TEXT, tool_name TEXT);"
                "CREATE INDEX idx_messages_recent ON messages(created_at DESC);"
                "CREATE TABLE memories (id TEXT PRIMARY KEY);"
                "INSERT INTO messages (id, role, content) VALUES ('old', 'user', 'hi');"
                "PRAGMA user_version = 1;",
                nullptr, nullptr, nullptr);
            sqlite3_close(raw);
        }
        app.start();
        QTRY_COMPARE_WITH_TIMEOUT(userVersion(db), DbSchema::kVersion, 20000);
        QVERIFY(schemaNames(db).contains(QStringLiteral("reminders")));
    }

    void fileInTheWayMeansPerUserMode() {
        QTemporaryDir dir;
        AppRun app(dir);
        QFile blocker(app.exeDir + QStringLiteral("/userdata"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        app.start();
        const QString db = app.dataHome + QStringLiteral("/Tavi/tavi.db");
        QTRY_COMPARE_WITH_TIMEOUT(userVersion(db), DbSchema::kVersion, 20000);
        // The log line may reach the pipe after the database is already visible on disk.
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains(QStringLiteral("便携数据目录不可用（") + app.exeDir +
                                                       QStringLiteral("/userdata）：")),
                                 20000);
        QCOMPARE(app.process.state(), QProcess::Running);
    }

    void failedStartShowsTheError() {
        QTemporaryDir dir;
        AppRun app(dir);
        // Neither the portable root nor the per-user folder can be made.
        QFile(app.exeDir + QStringLiteral("/userdata")).open(QIODevice::WriteOnly);
        QDir().mkpath(QFileInfo(app.dataHome).path());
        QFile(app.dataHome).open(QIODevice::WriteOnly);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains(QStringLiteral("Tavi 启动失败：")), 20000);
        QVERIFY2(app.output().contains(QStringLiteral("Tavi 启动失败：无法创建数据目录：")),
                 qPrintable(app.output()));
        // The failure screen stays up until the user closes it.
        QCOMPARE(app.process.state(), QProcess::Running);
    }

    void personaComesFromTheBundledText() {
        const QString persona = TaviRuntime::loadPersona();
        QVERIFY(persona.startsWith(QStringLiteral("你是 Tavi")));
        QVERIFY(persona.size() > TaviRuntime::kFallbackPersona.size());
        QCOMPARE(persona, persona.trimmed());
    }

    void inMemoryDatabaseNeedsNoFolder() {
        auto db = TaviRuntime::openDatabase(QStringLiteral(":memory:"));
        QCOMPARE(db->userVersion(), DbSchema::kVersion);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
