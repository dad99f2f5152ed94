/*
 * Starts the built app as a child process in throw-away folders and judges it from outside, by its
 * output, its exit code and the files it leaves. AppRun copies the executable and gives it a
 * private home, so the choice between the portable folder beside it and the per-user folder can be
 * steered by putting files in the way. The app works at its own pace, so tests poll for a log
 * line, a lock file or the schema version before they check the rest. The last two tests need no
 * child and call the persona loader and the database opener directly.
 */
#include "app/runtime/tavi_runtime.h"
#include "services/settings/prefs_store.h"
#include "services/storage/data_root.h"
#include "services/storage/db_schema.h"
#include "services/storage/local_stores.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace tavi;

namespace {
// Gives -1 for as long as the file is missing or cannot be read, which lets callers poll it while
// the app is still starting. Opening read-only matters: a plain open would create the database
// itself and get in the app's way.
int userVersion(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed all
        // the same; closing null does nothing.
        sqlite3_close(db);
        return -1;
    }
    int version = -1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    // The statement goes first, because sqlite3_close() refuses while one is still open.
    // Finalizing null, after a failed prepare, does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return version;
}

// Callers wait until userVersion() shows the expected number before they come here, so the schema
// is complete when it is listed.
QStringList schemaNames(const QString& path) {
    QStringList names;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // Leaves out SQLite's own entries, such as the automatic index behind a text primary key, and
    // sorts by name so that the result can be compared with a fixed list.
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
    // The paths follow from dir alone, so two runs on one dir share both the executable's folder
    // and the home, while runs on different dirs share nothing.
    explicit AppRun(const QTemporaryDir& dir)
        : exeDir(dir.filePath(QStringLiteral("app")))
        , dataHome(dir.filePath(QStringLiteral("home/data"))) {
        QDir().mkpath(exeDir);
        // QFile::copy() does not overwrite, so a second run on the same folder starts the
        // executable that is already there, even while the first one is running it.
        QFile::copy(QStringLiteral(TAVI_APP_PATH), exeDir + QStringLiteral("/tavi"));
    }
    // May be called again once the process has ended, which restarts the app on the same folders.
    // The override replaces just the data home, not the config folder.
    void start(const QString& dataHomeOverride = QString()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHomeOverride.isEmpty() ? dataHome : dataHomeOverride);
        // Placed beside the data home: for home/data this gives home/config. The user's real
        // settings stay out of the test.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QFileInfo(dataHome).path() + QStringLiteral("/config"));
        // No browser on the search path: start-up must not wait for one, and a browser started here would
        // outlive the killed app.
        env.insert(QStringLiteral("PATH"), exeDir);
        process.setProcessEnvironment(env);
        // Log lines may go to either stream; merged, they can be searched in one place.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(exeDir + QStringLiteral("/tavi"), {});
        QVERIFY(process.waitForStarted());
    }
    // Waits after the kill, so the process has ended before the temporary folder, which the tests
    // declare ahead of the run, is removed.
    ~AppRun() {
        process.kill();
        process.waitForFinished();
    }
    // Reading empties the process's buffer, so the text is gathered in log. Without that, a
    // polling check would lose what an earlier round had already fetched.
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
        // Polled separately from the log line above, since the line says nothing about whether the
        // schema has been written.
        QTRY_COMPARE_WITH_TIMEOUT(userVersion(db), DbSchema::kVersion, 20000);
        // The whole list is compared, so a table, index or trigger added to the schema has to be
        // added here too, at its place in name order.
        QCOMPARE(schemaNames(db), QStringList({"conversations",
                                               "idx_conversations_order",
                                               "idx_memories_index_order",
                                               "idx_messages_conversation",
                                               "idx_messages_recent",
                                               "idx_reminders_pending",
                                               "memories",
                                               "memories_fts",
                                               "memories_fts_after_delete",
                                               "memories_fts_after_insert",
                                               "memories_fts_after_update",
                                               "memories_fts_before_insert",
                                               "memories_fts_config",
                                               "memories_fts_data",
                                               "memories_fts_idx",
                                               "memories_fts_pending",
                                               "messages",
                                               "messages_fts",
                                               "messages_fts_after_delete",
                                               "messages_fts_after_insert",
                                               "messages_fts_after_update",
                                               "messages_fts_before_insert",
                                               "messages_fts_config",
                                               "messages_fts_data",
                                               "messages_fts_idx",
                                               "messages_fts_pending",
                                               "reminders"}));
        // The probe for write access must be cleaned up, and starting alone must not write a
        // preferences file.
        QVERIFY(!QFile::exists(app.exeDir + QStringLiteral("/userdata/.tavi-write-probe")));
        QVERIFY(!QFile::exists(app.exeDir + QStringLiteral("/userdata/shared_preferences.json")));
        QCOMPARE(app.process.state(), QProcess::Running);
        // In portable mode the per-user folder must not even be created.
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
            // A small database at version 1, with one message in it and no reminders table. The
            // app must take this file over and bring it up to date rather than start a new one.
            sqlite3_exec(
                raw,
                "CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, created_at INTEGER,"
                " reasoning TEXT, images TEXT, tool_calls TEXT, tool_call_id TEXT, tool_name TEXT);"
                "CREATE INDEX idx_messages_recent ON messages(created_at DESC);"
                "CREATE TABLE memories (id TEXT PRIMARY KEY);"
                "INSERT INTO messages (id, role, content) VALUES ('old', 'user', 'hi');"
                "PRAGMA user_version = 1;",
                nullptr, nullptr, nullptr);
            // Closed before the app starts, so that no lock from this side can hold up the
            // upgrade.
            sqlite3_close(raw);
        }
        app.start();
        // The file stands at version 1 beforehand, so reaching kVersion shows that the upgrade ran
        // and not merely that a database exists.
        QTRY_COMPARE_WITH_TIMEOUT(userVersion(db), DbSchema::kVersion, 20000);
        QVERIFY(schemaNames(db).contains(QStringLiteral("reminders")));
    }

    void fileInTheWayMeansPerUserMode() {
        QTemporaryDir dir;
        AppRun app(dir);
        // A plain file under the folder's name stops the app from making the folder, whatever
        // rights the user running the test has.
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
        // Opening a file does not create its parent folders, so home has to be made before
        // home/data can be put there as a file.
        QDir().mkpath(QFileInfo(app.dataHome).path());
        QFile(app.dataHome).open(QIODevice::WriteOnly);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.output().contains(QStringLiteral("Tavi 启动失败：")), 20000);
        // The general prefix is waited for first; this then pins down the cause, and prints the
        // whole output when it differs.
        QVERIFY2(app.output().contains(QStringLiteral("Tavi 启动失败：无法创建数据目录：")),
                 qPrintable(app.output()));
        // The failure screen stays up until the user closes it.
        QCOMPARE(app.process.state(), QProcess::Running);
    }

    // One Tavi per data folder: a later start hands over to the running one and ends with status 0, also when
    // it reaches the folder through a symbolic link; a copy beside it with its own folder runs.
    void laterStartOnTheSameFolderHandsOver_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("portable folder") << QStringLiteral("portable");
        QTest::newRow("per-user folder through a link") << QStringLiteral("link");
        QTest::newRow("another folder") << QStringLiteral("other");
    }
    void laterStartOnTheSameFolderHandsOver() {
        QFETCH(QString, how);
        QTemporaryDir dir;
        QTemporaryDir otherDir;
        AppRun first(dir);
        // In the link case a file blocks the portable folder, which pushes the first run into the
        // per-user folder, the one that the link will lead to.
        const bool perUser = how == QLatin1String("link");
        if (perUser) {
            QFile blocker(first.exeDir + QStringLiteral("/userdata"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        first.start();
        const QString folder =
            perUser ? first.dataHome + QStringLiteral("/Tavi") : first.exeDir + QStringLiteral("/userdata");
        // Both the lock and the finished schema are awaited, so the second start meets a running
        // app and does not race with one that is still starting.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/tavi.lock")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(userVersion(folder + QStringLiteral("/tavi.db")), DbSchema::kVersion,
                                  20000);

        // On the same dir this is the same executable with the same home; on otherDir it is a copy
        // with folders of its own.
        AppRun second(how == QLatin1String("other") ? otherDir : dir);
        if (perUser) {
            // The second run gets a path that reads differently but ends in the same folder, so
            // comparing path texts would not be enough to find the first one.
            const QString link = dir.filePath(QStringLiteral("data-link"));
            QVERIFY(QFile::link(first.dataHome, link));
            second.start(link);
        } else {
            second.start();
        }
        if (how == QLatin1String("other")) {
            QTRY_COMPARE_WITH_TIMEOUT(userVersion(second.exeDir + QStringLiteral("/userdata/tavi.db")),
                                      DbSchema::kVersion, 20000);
            QCOMPARE(second.process.state(), QProcess::Running);
            QCOMPARE(first.process.state(), QProcess::Running);
            return;
        }
        QVERIFY(second.process.waitForFinished(10000));
        // The exit code means something just for a process that ended by itself, so this is
        // checked before the code.
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        QVERIFY2(second.output().contains(QStringLiteral("已有 Tavi 在运行，已把它的窗口叫到前面")),
                 qPrintable(second.output()));
        // The first run reports the call in its own process and its own time, so its line is
        // waited for even though the second has already ended.
        QTRY_VERIFY_WITH_TIMEOUT(first.output().contains(QStringLiteral("又有一个 Tavi 在这个数据目录启动")),
                                 10000);
        QCOMPARE(first.process.state(), QProcess::Running);
    }

    void lockOfAKilledTaviDoesNotKeepTheNextOut() {
        QTemporaryDir dir;
        AppRun app(dir);
        app.start();
        const QString lock = app.exeDir + QStringLiteral("/userdata/tavi.lock");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock), 20000);
        app.process.kill(); // SIGKILL: the lock file stays behind
        QVERIFY(app.process.waitForFinished());
        QVERIFY(QFile::exists(lock));
        app.start();
        // Reads the process id that QLockFile writes on the first line, or gives -1 when the file
        // cannot be opened, as may happen while it is being replaced.
        auto holder = [&] {
            QFile file(lock);
            return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : -1;
        };
        // The file has been there since the killed run, so its existence proves nothing. The new
        // start has taken the lock when the id inside changes to its own.
        QTRY_COMPARE_WITH_TIMEOUT(holder(), app.process.processId(), 20000);
        QCOMPARE(app.process.state(), QProcess::Running);
    }

    void heldFolderWithoutAnAnswerEndsTheStart() {
        QTemporaryDir dir;
        AppRun app(dir);
        QDir().mkpath(app.exeDir + QStringLiteral("/userdata"));
        // Held by a live process that listens nowhere.
        QLockFile lock(app.exeDir + QStringLiteral("/userdata/tavi.lock"));
        QVERIFY(lock.tryLock(0));
        app.start();
        QVERIFY(app.process.waitForFinished(20000));
        // Status 2 sets this apart from a start that handed over to a running app and ended with
        // 0.
        QCOMPARE(app.process.exitCode(), 2);
        QVERIFY2(app.output().contains(QStringLiteral("[app] 没有启动：数据目录已被另一个 Tavi 占用")),
                 qPrintable(app.output()));
        // The lock has to be settled before the database is touched; a start that is turned away
        // must not create one.
        QVERIFY(!QFile::exists(app.exeDir + QStringLiteral("/userdata/tavi.db")));
    }

    void personaComesFromTheBundledText() {
        const QString persona = TaviRuntime::loadPersona();
        QVERIFY(persona.startsWith(QStringLiteral("你是 Tavi")));
        QVERIFY(persona.size() > TaviRuntime::kFallbackPersona.size());
        // The text must come out already trimmed, without blanks at either end.
        QCOMPARE(persona, persona.trimmed());
    }

    void inMemoryDatabaseNeedsNoFolder() {
        auto db = LocalStores::openDatabase(QStringLiteral(":memory:"));
        // The schema is complete as soon as the call returns, with no folder or file involved.
        QCOMPARE(db->userVersion(), DbSchema::kVersion);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
