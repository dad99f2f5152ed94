/*
 * Checks what opening a database with DbSchema::openOptions() does to files in different starting
 * states, with version 3 as the expected result. The upgrade tests build an old file through
 * RawDb, open and close it through Database, then inspect it again with plain SQLite calls. The
 * inner scopes matter because each closes one connection before the next step uses the file. Other
 * cases cover a failing upgrade, which must leave the file as it was, and a file whose write lock
 * is held elsewhere.
 */
#include "services/db_schema.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace tavi;

namespace {
// Raw access to a file, independent of the code under test.
class RawDb {
public:
    // sqlite3_open() creates a missing file, so the same class can build starting files and
    // inspect results.
    explicit RawDb(const QString& path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    ~RawDb() { sqlite3_close(m_db); }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied and freed before QFAIL, because QFAIL leaves the function and
            // a later sqlite3_free() would not run.
            const QString e = QString::fromUtf8(err);
            sqlite3_free(err);
            QFAIL(qPrintable(e));
        }
    }
    // Collects the first column of every row as text. An SQL NULL becomes the string "NULL", so it
    // stays distinct from an empty string.
    QStringList column(const char* sql) {
        QStringList out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out << (t ? QString::fromUtf8(t) : QStringLiteral("NULL"));
        }
        sqlite3_finalize(st);
        return out;
    }
    // value(0) gives an empty string if no row came back, which toInt() turns into 0.
    int userVersion() { return column("PRAGMA user_version").value(0).toInt(); }

private:
    sqlite3* m_db = nullptr;
};

// Version 1 has no origin or seq column and no reminders table. The ids run against insertion
// order (m_b is row 1, m_a is row 2), so numbering the messages by id would give a different seq.
const char* kVersion1 =
    "CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, created_at INTEGER,"
    " reasoning TEXT, images TEXT, tool_calls TEXT, tool_call_id TEXT, tool_name TEXT);"
    "CREATE INDEX idx_messages_recent ON messages(created_at DESC);"
    "CREATE TABLE memories (id TEXT PRIMARY KEY, kind TEXT, content TEXT);"
    "INSERT INTO messages (id, role, content) VALUES ('m_b', 'user', 'first');"
    "INSERT INTO messages (id, role, content) VALUES ('m_a', 'assistant', 'second');"
    "PRAGMA user_version = 1;";
} // namespace

class TestDbSchema : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // All slots share one directory, so each test needs a file name of its own.
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    void newFileGetsEverything() {
        const QString file = path("new.db");
        { auto db = Database::open(file, DbSchema::openOptions()); }
        // The Database above is already destroyed, so this connection sees what really reached the
        // file.
        RawDb raw(file);
        QCOMPARE(raw.userVersion(), 3);
        QCOMPARE(raw.column("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
                 QStringList({"memories", "messages", "reminders"}));
        // The name filter leaves out the sqlite_autoindex entries that SQLite adds for TEXT
        // primary keys.
        QCOMPARE(raw.column(
                     "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name"),
                 QStringList({"idx_memories_index_order", "idx_messages_recent", "idx_reminders_pending"}));
        // Columns are listed in table order, so this checks their position as well as their
        // presence.
        QCOMPARE(raw.column("SELECT name FROM pragma_table_info('messages')"),
                 QStringList({"id", "role", "content", "created_at", "reasoning", "images", "tool_calls",
                              "tool_call_id", "tool_name", "origin", "seq"}));
    }

    void inMemoryDatabase() {
        // An in-memory database vanishes with its connection, so it has to be checked through db
        // itself and not through a RawDb.
        auto db = Database::open(QStringLiteral(":memory:"), DbSchema::openOptions());
        QCOMPARE(db->userVersion(), 3);
        QVERIFY(DbSchema::hasColumn(*db, QStringLiteral("seq")));
    }

    void versionOneIsUpgraded() {
        const QString file = path("v1.db");
        {
            RawDb raw(file);
            raw.exec(kVersion1);
        }
        { auto db = Database::open(file, DbSchema::openOptions()); }
        RawDb raw(file);
        QCOMPARE(raw.userVersion(), 3);
        // The comparison runs in SQL and yields 1 for each matching row: m_b must have seq 1 and
        // m_a seq 2.
        QCOMPARE(raw.column("SELECT seq = rowid FROM messages"), QStringList({"1", "1"}));
        QCOMPARE(raw.column("SELECT IFNULL(origin, 'NULL') FROM messages"), QStringList({"NULL", "NULL"}));
        // The index keeps its name but moves from created_at to (seq, id), so checking the name
        // alone would miss an index that was not rebuilt.
        QCOMPARE(raw.column("SELECT name FROM pragma_index_info('idx_messages_recent')"),
                 QStringList({"seq", "id"}));
        QCOMPARE(raw.column("SELECT count(*) FROM sqlite_master WHERE name = 'reminders'"),
                 QStringList({"1"}));
        // The memories table is never touched by an upgrade.
        QCOMPARE(raw.column("SELECT count(*) FROM pragma_table_info('memories')"), QStringList({"3"}));
    }

    void partlyUpgradedFilesTakeOnlyMissingSteps_data() {
        QTest::addColumn<int>("version");
        // At version 2 only seq is missing. In the second row the version number says origin is
        // still due although the column exists, and SQLite rejects adding a column twice.
        QTest::newRow("version 2 with origin") << 2;
        QTest::newRow("version 1 that already has origin") << 1;
    }
    void partlyUpgradedFilesTakeOnlyMissingSteps() {
        QFETCH(int, version);
        // Both data rows use the same directory, and CREATE TABLE would fail on a file left by the
        // other row.
        const QString file = path(version == 2 ? "v2.db" : "v1-origin.db");
        {
            RawDb raw(file);
            raw.exec("CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, origin TEXT);"
                     "INSERT INTO messages VALUES ('x', 'user', 'hi', 'reminder');");
            raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(version).toUtf8().constData());
        }
        { auto db = Database::open(file, DbSchema::openOptions()); }
        RawDb raw(file);
        QCOMPARE(raw.userVersion(), 3);
        QCOMPARE(raw.column("SELECT name FROM pragma_table_info('messages')"),
                 QStringList({"id", "role", "content", "origin", "seq"}));
        // Shows that the old origin survived and that seq was filled in. If either were NULL, the
        // whole concatenation would be NULL.
        QCOMPARE(raw.column("SELECT origin || ':' || seq FROM messages"), QStringList({"reminder:1"}));
    }

    void newerVersionIsOnlyRestamped() {
        const QString file = path("v4.db");
        {
            RawDb raw(file);
            raw.exec("CREATE TABLE future (x INTEGER); PRAGMA user_version = 4;");
        }
        { auto db = Database::open(file, DbSchema::openOptions()); }
        RawDb raw(file);
        // The number goes down from 4 to 3 while the tables stay as they are: none of the known
        // tables is added beside 'future'.
        QCOMPARE(raw.userVersion(), 3);
        QCOMPARE(raw.column("SELECT name FROM sqlite_master"), QStringList({"future"}));
    }

    void failedUpgradeLeavesFileUnchanged() {
        // Version 1 claimed, but no messages table: the reminders table is created, then ALTER fails.
        const QString file = path("broken.db");
        {
            RawDb raw(file);
            raw.exec("CREATE TABLE other (x INTEGER); PRAGMA user_version = 1;");
        }
        QVERIFY_THROWS_EXCEPTION(DatabaseException, Database::open(file, DbSchema::openOptions()));
        RawDb raw(file);
        // The version is still 1 and no reminders table remains, so the steps before the failure
        // were rolled back with it.
        QCOMPARE(raw.userVersion(), 1);
        QCOMPARE(raw.column("SELECT name FROM sqlite_master"), QStringList({"other"}));
    }

    void currentVersionOpensWithoutTransaction() {
        // With another writer holding the lock, opening still works when no schema work is due.
        const QString file = path("current.db");
        { auto db = Database::open(file, DbSchema::openOptions()); }
        RawDb other(file);
        // IMMEDIATE takes the write lock now and not at the first write, so any write during the
        // open below would meet a locked database. Reading the version is still possible.
        other.exec("BEGIN IMMEDIATE");
        auto db = Database::open(file, DbSchema::openOptions());
        QCOMPARE(db->userVersion(), 3);
        other.exec("ROLLBACK");
    }
};

QTEST_GUILESS_MAIN(TestDbSchema)
#include "tst_db_schema.moc"
