/*
 * Opens SQLite files of different ages through Database::open with the schema options and checks
 * that each reaches the current version with its rows kept, or is refused unchanged. Most tests
 * build or copy a file, let the raw connection close, open the file through the code under test,
 * and then inspect it with a new raw connection or through the message, memory and conversation
 * stores. The files share one temporary directory, so each needs a name of its own. Two tests work
 * in memory, one of them on binding rows by column name.
 */
#include "services/storage/conversation_store.h"
#include "services/storage/db_schema.h"
#include "services/storage/memory_store.h"
#include "services/storage/message_store.h"
#include "services/storage/sql_row.h"
#include "support/test_env.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace tavi;

namespace {
// Raw access to a file, independent of the code under test.
class RawDb {
public:
    // The temporary UTF-8 bytes live until the end of this statement, which is long enough for the
    // call.
    explicit RawDb(const QString& path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    // SQLite refuses to close a connection that still has open statements, so column() finalizes
    // its own before returning.
    ~RawDb() { sqlite3_close(m_db); }
    // Runs several statements separated by semicolons and stops at the first that fails;
    // statements before it keep their effect unless a transaction surrounds them.
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied and SQLite's buffer freed before QFAIL, because QFAIL returns
            // from the function.
            const QString e = QString::fromUtf8(err);
            sqlite3_free(err);
            QFAIL(qPrintable(e));
        }
    }
    // Collects the first column of each row as text, so numbers are compared as strings, such as
    // "1", and SQL NULL shows up as "NULL". A query that cannot be prepared leaves the statement
    // null, stepping it returns no row, and the result is an empty list.
    QStringList column(const char* sql) {
        QStringList out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            // The pointer is valid only until the next step, so the text is copied into the list
            // at once.
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out << (t ? QString::fromUtf8(t) : QStringLiteral("NULL"));
        }
        sqlite3_finalize(st);
        return out;
    }
    // Gives 0 when no row comes back, which is also the version SQLite reports for a file that was
    // never stamped.
    int userVersion() { return column("PRAGMA user_version").value(0).toInt(); }

private:
    sqlite3* m_db = nullptr;
};

// The message ids are inserted against their alphabetical order, m_b before m_a, so that insertion
// order and id order can be told apart. The last statement stamps the version, which is what makes
// the file count as version 1.
const char* kVersion1 =
    "CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, created_at INTEGER,"
    " reasoning TEXT, images TEXT, tool_calls TEXT, tool_call_id TEXT, tool_name TEXT);"
    "CREATE INDEX idx_messages_recent ON messages(created_at DESC);"
    "CREATE TABLE memories (id TEXT PRIMARY KEY, kind TEXT, content TEXT, subject TEXT, tags TEXT,"
    " importance INTEGER, created_at INTEGER, updated_at INTEGER, last_used_at INTEGER, use_count INTEGER);"
    "INSERT INTO memories (id, content, tags, importance) VALUES ('mem_1', '用户养了一只猫', '[\"猫\"]', 4);"
    "INSERT INTO messages (id, role, content) VALUES ('m_b', 'user', 'first');"
    "INSERT INTO messages (id, role, content) VALUES ('m_a', 'assistant', 'second');"
    "PRAGMA user_version = 1;";
} // namespace

class TestDbSchema : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The directory belongs to the test object and outlives each test, so a reused name would find
    // the earlier test's file.
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    void newFileGetsEverything() {
        const QString file = path("new.db");
        { auto db = Database::open(file, DbSchema::openOptions()); }
        RawDb raw(file);
        QCOMPARE(raw.userVersion(), DbSchema::kVersion);
        // The _config, _data and _idx tables are made by FTS5 itself for each index. With no
        // _content or _docsize table in the list, it also fixes that the indexes keep neither a
        // copy of the text nor document sizes.
        QCOMPARE(raw.column("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
                 QStringList({"conversations", "memories", "memories_fts", "memories_fts_config",
                              "memories_fts_data", "memories_fts_idx", "memories_fts_pending", "messages",
                              "messages_fts", "messages_fts_config", "messages_fts_data", "messages_fts_idx",
                              "messages_fts_pending", "reminders"}));
        // The comparison covers the full list, so adding, dropping or renaming a trigger in the
        // schema needs the same change here.
        QCOMPARE(raw.column("SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
                 QStringList({"memories_fts_after_delete", "memories_fts_after_insert",
                              "memories_fts_after_update", "memories_fts_before_insert",
                              "messages_fts_after_delete", "messages_fts_after_insert",
                              "messages_fts_after_update", "messages_fts_before_insert"}));
        // The name filter leaves out the sqlite_autoindex entries that SQLite makes by itself for
        // text primary keys.
        QCOMPARE(raw.column(
                     "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name"),
                 QStringList({"idx_conversations_order", "idx_memories_index_order",
                              "idx_messages_conversation", "idx_messages_recent", "idx_reminders_pending"}));
        // This is the column order of a new file. An upgraded file has the same later columns in
        // another order, with tool_failed at the end, so code must not rely on column positions.
        QCOMPARE(raw.column("SELECT name FROM pragma_table_info('messages')"),
                 QStringList({"id", "role", "content", "created_at", "reasoning", "images", "tool_calls",
                              "tool_call_id", "tool_name", "origin", "seq", "incomplete", "tool_failed",
                              "prompt_tokens", "completion_tokens", "conversation_id"}));
    }

    void inMemoryDatabase() {
        auto db = Database::open(QStringLiteral(":memory:"), DbSchema::openOptions());
        // An in-memory database is private to its connection, so a raw connection could not see it
        // and the check goes through db itself.
        QCOMPARE(db->userVersion(), DbSchema::kVersion);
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
        QCOMPARE(raw.userVersion(), DbSchema::kVersion);
        // Each comparison gives 1 when true. The message inserted first, m_b, has rowid 1 and gets
        // seq 1, and m_a gets seq 2, so the old insertion order survives although the ids sort the
        // other way.
        QCOMPARE(raw.column("SELECT seq = rowid FROM messages"), QStringList({"1", "1"}));
        // The upgrade does not make up an origin for old messages; it stays NULL.
        QCOMPARE(raw.column("SELECT IFNULL(origin, 'NULL') FROM messages"), QStringList({"NULL", "NULL"}));
        // The old file already has an index of this name on created_at. It has to be dropped and
        // rebuilt, since creating it only if absent would keep the old columns.
        QCOMPARE(raw.column("SELECT name FROM pragma_index_info('idx_messages_recent')"),
                 QStringList({"seq", "id"}));
        QCOMPARE(raw.column("SELECT count(*) FROM sqlite_master WHERE name = 'reminders'"),
                 QStringList({"1"}));
        // The memories table is never altered by an upgrade; its rows are indexed for search.
        QCOMPARE(raw.column("SELECT count(*) FROM pragma_table_info('memories')"), QStringList({"10"}));
        // The quoted phrase is a single Chinese character, which the index must be able to find
        // alone. The hit carries the rowid of the memories row, here 1.
        QCOMPARE(raw.column("SELECT rowid FROM memories_fts WHERE memories_fts MATCH '\"猫\"'"),
                 QStringList({"1"}));
    }

    void partlyUpgradedFilesTakeOnlyMissingSteps_data() {
        QTest::addColumn<int>("version");
        // Both cases use the same table and differ only in the version stamp, so the steps have to
        // look at the columns present as well as the number.
        QTest::newRow("version 2 with origin") << 2;
        QTest::newRow("version 1 that already has origin") << 1;
    }
    void partlyUpgradedFilesTakeOnlyMissingSteps() {
        QFETCH(int, version);
        // Both data rows run in the same directory, so each gets its own file.
        const QString file = path(version == 2 ? "v2.db" : "v1-origin.db");
        {
            RawDb raw(file);
            // The origin column is already there; adding it again would fail with a duplicate
            // column error and stop the upgrade.
            raw.exec("CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, origin TEXT);"
                     "INSERT INTO messages VALUES ('x', 'user', 'hi', 'reminder');");
            raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(version).toUtf8().constData());
        }
        { auto db = Database::open(file, DbSchema::openOptions()); }
        RawDb raw(file);
        QCOMPARE(raw.userVersion(), DbSchema::kVersion);
        // SQLite appends added columns at the end, so this list also records the order in which
        // the steps add them. Columns of the oldest layout that this table lacks, such as
        // created_at, are not supplied.
        QCOMPARE(raw.column("SELECT name FROM pragma_table_info('messages')"),
                 QStringList({"id", "role", "content", "origin", "seq", "incomplete", "prompt_tokens",
                              "completion_tokens", "conversation_id", "tool_failed"}));
        // The stored origin is kept, and seq is filled from the row's rowid, 1.
        QCOMPARE(raw.column("SELECT origin || ':' || seq FROM messages"), QStringList({"reminder:1"}));
    }

    // A file written by a newer release is refused, not re-stamped: the older build cannot know what its
    // tables mean any more.
    void newerVersionIsRefusedAndLeftAlone() {
        const QString file = path("v99.db");
        {
            RawDb raw(file);
            raw.exec(
                "CREATE TABLE future (x INTEGER); INSERT INTO future VALUES (1); PRAGMA user_version = 99;");
        }
        // Taken after the raw connection has closed, and the file handle is released before the
        // database is opened.
        QByteArray before;
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }
        // A plain try block is used because the text of the exception is checked too, not only its
        // type.
        try {
            Database::open(file, DbSchema::openOptions());
            QFAIL("a newer file was opened");
        } catch (const DatabaseException& e) {
            QVERIFY2(e.message().contains(QStringLiteral("来自更新版本的 Tavi")), qPrintable(e.message()));
            // The message has to name the version that was found in the file.
            QVERIFY(e.message().contains(QStringLiteral("99")));
            QVERIFY(e.message().endsWith(QStringLiteral("。")));
        }
        RawDb raw(file);
        QCOMPARE(raw.userVersion(), 99);
        // With no filter on the type, an added index or trigger would show up here as well as a
        // table.
        QCOMPARE(raw.column("SELECT name FROM sqlite_master"), QStringList({"future"}));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Comparing the bytes also catches changes outside the tables, such as a rewritten file
        // header.
        QCOMPARE(f.readAll(), before);
    }

    // The previous release's file: every memory is kept and becomes searchable through the new index.
    void versionThreeUpgradesInPlace() {
        const QString file = path("v3.db");
        {
            RawDb raw(file);
            // The recursive query makes 500 memories whose text, tag and importance follow from
            // the number. For i = 42 the text is 第42条：用户喜欢猫, because 42 % 3 is 0, the tag is 标签0
            // and the importance is 1 + 42 % 5 = 3.
            raw.exec(
                "CREATE TABLE memories (id TEXT PRIMARY KEY, kind TEXT, content TEXT, subject TEXT, tags "
                "TEXT,"
                " importance INTEGER, created_at INTEGER, updated_at INTEGER, last_used_at INTEGER,"
                " use_count INTEGER);"
                "CREATE INDEX idx_memories_index_order ON memories(importance DESC, updated_at DESC, id ASC);"
                "CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, created_at INTEGER,"
                " reasoning TEXT, images TEXT, tool_calls TEXT, tool_call_id TEXT, tool_name TEXT,"
                " origin TEXT, seq INTEGER);"
                "CREATE TABLE reminders (id TEXT PRIMARY KEY, fire_at INTEGER, message TEXT,"
                " source_text TEXT, kind TEXT, state TEXT, created_at INTEGER, fired_at INTEGER,"
                " message_id TEXT);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                " INSERT INTO memories SELECT 'mem_' || i, 'fact', '第' || i || '条：用户喜欢' ||"
                " CASE i % 3 WHEN 0 THEN '猫' WHEN 1 THEN '咖啡' ELSE 'Python' END, NULL,"
                " '[\"标签' || (i % 7) || '\"]', 1 + i % 5, i, i, NULL, 0 FROM n;"
                "PRAGMA user_version = 3;");
        }
        auto db = Database::open(file, DbSchema::openOptions());
        QCOMPARE(db->userVersion(), DbSchema::kVersion);
        SqliteMemoryStore store(db);
        QCOMPARE(store.count(), 500);
        // The limit lies above the row count, so a result cut short cannot be put down to the
        // limit.
        QCOMPARE(store.index(1000).size(), 500);
        // The cat is given to multiples of three, and 498 = 3 × 166 is the last one up to 500.
        QCOMPARE(store.search(QStringLiteral("猫"), 1000).size(), 166);
        // The indexed search must return the same memories in the same order as the full scan,
        // here for two terms and a lower-case spelling of the stored Python.
        QCOMPARE(store.search(QStringLiteral("python 标签3"), 1000),
                 store.searchByScan(QStringLiteral("python 标签3"), 1000));
        // Only one text contains this phrase: 第142条 holds 42条 but not 第42条.
        QCOMPARE(store.search(QStringLiteral("第42条"), 5).value(0).id, QStringLiteral("mem_42"));
        RawDb raw(file);
        // No row may be left waiting in the pending table once the upgrade and the searches are
        // done.
        QCOMPARE(raw.column("SELECT count(*) FROM memories_fts_pending"), QStringList({"0"}));
    }

    // The previous release's file: its messages stay where they were and read back as whole answers.
    void versionFourRowsReadAsWholeAnswers() {
        const QString file = path("v4-rows.db");
        {
            RawDb raw(file);
            // The inserts name no columns, so their eleven values must follow the order of the
            // table definition.
            raw.exec(
                "CREATE TABLE messages (id TEXT PRIMARY KEY, role TEXT, content TEXT, created_at INTEGER,"
                " reasoning TEXT, images TEXT, tool_calls TEXT, tool_call_id TEXT, tool_name TEXT,"
                " origin TEXT, seq INTEGER);"
                "CREATE INDEX idx_messages_recent ON messages(seq ASC, id ASC);"
                "INSERT INTO messages VALUES ('m_1', 'user', '讲个故事', 1, NULL, '[]', NULL, NULL, NULL,"
                " 'chat', 1);"
                "INSERT INTO messages VALUES ('m_2', 'assistant', '从前', 2, '想想', '[]', NULL, NULL, NULL,"
                " 'chat', 2);"
                "PRAGMA user_version = 4;");
        }
        auto db = Database::open(file, DbSchema::openOptions());
        QCOMPARE(db->userVersion(), DbSchema::kVersion);
        SqliteMessageStore store(db);
        const QList<ChatMessage> messages = store.recent();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(1).id, QStringLiteral("m_2"));
        QCOMPARE(messages.at(1).reasoning.value_or(QString()), QStringLiteral("想想"));
        // The file had no such column before the upgrade, so old rows must read as complete.
        QVERIFY(!messages.at(0).incomplete && !messages.at(1).incomplete);
        // The copy keeps the id of m_2, so appending it replaces the stored row in its place; the
        // list below still has two messages.
        ChatMessage partial = messages.at(1);
        partial.incomplete = true;
        store.append({partial});
        QCOMPARE(store.recent(), (QList<ChatMessage>{messages.at(0), partial}));
    }

    // The previous release's file (tests/data/db/tavi-v4.db, made by that release's schema): upgraded in
    // place, every row kept, the stored messages without counts; counts stored afterwards read back. Opening
    // it again does nothing more.
    void versionFourUpgradesInPlace() {
        const QString file = path("v4.db");
        // The test works on a copy, because the upgrade rewrites the file and the stored sample
        // must stay at version 4.
        QVERIFY(QFile::copy(test::testDataPath(QStringLiteral("db/tavi-v4.db")), file));
        // QFile::copy carries the permissions over, so a sample from a read-only source tree could
        // not be upgraded without this.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        {
            RawDb raw(file);
            // Makes sure the sample really starts at version 4; a file already at the current
            // version would pass without any upgrade.
            QCOMPARE(raw.userVersion(), 4);
        }
        auto db = Database::open(file, DbSchema::openOptions());
        QCOMPARE(db->userVersion(), DbSchema::kVersion);
        SqliteMessageStore messages(db);
        QList<ChatMessage> stored = messages.recent();
        QStringList seen;
        for (const ChatMessage& m : stored) {
            // Role and content are joined so that one list comparison checks order, roles and
            // texts together. The entry with nothing after the colon is the assistant message that
            // carries the tool call.
            seen << roleName(m.role) + QLatin1Char(':') + m.content;
            QCOMPARE(m.promptTokens, std::nullopt);
            QCOMPARE(m.completionTokens, std::nullopt);
        }
        QCOMPARE(seen, (QStringList{"user:几点了", "assistant:", "tool:12:00", "assistant:中午了"}));
        QCOMPARE(stored[1].toolCalls->first().name, QStringLiteral("get_time"));
        QCOMPARE(stored[3].reasoning, std::optional<QString>(QStringLiteral("想一想")));
        SqliteMemoryStore memories(db);
        QCOMPARE(memories.count(), 2);
        QCOMPARE(memories.search(QStringLiteral("乌龙"), 5).value(0).content,
                 QStringLiteral("用户喜欢乌龙茶"));

        ChatMessage next = ChatMessage::assistant(QStringLiteral("好"));
        next.promptTokens = 1234;
        next.completionTokens = 567;
        messages.append({next});
        db.reset();
        // This open finds the file already at the current version. It must still hold the four old
        // messages and the appended one, five in all, with the counts on the last.
        db = Database::open(file, DbSchema::openOptions());
        stored = SqliteMessageStore(db).recent();
        QCOMPARE(stored.size(), 5);
        QCOMPARE(stored.last().promptTokens, std::optional<std::int64_t>(1234));
        QCOMPARE(stored.last().completionTokens, std::optional<std::int64_t>(567));
        RawDb raw(file);
        QCOMPARE(raw.column("SELECT count(*) FROM reminders"), QStringList({"1"}));
    }

    // The previous release's file (tests/data/db/tavi-v5.db): every message is kept, in its order and with
    // every field, and they all become one conversation named after the first user message and dated by the
    // first and last message; what was said is found by the search, the tool's answer is not. Opening it
    // again changes nothing more.
    void versionFiveBecomesOneConversation() {
        const QString file = path("v5.db");
        // A copy again, made writable, since the upgrade changes the file in place.
        QVERIFY(QFile::copy(test::testDataPath(QStringLiteral("db/tavi-v5.db")), file));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        // Kept outside the loop so that the second round can compare its messages with those of
        // the first.
        QList<ChatMessage> before;
        {
            RawDb raw(file);
            QCOMPARE(raw.userVersion(), 5);
        }
        // The first round performs the upgrade and the second opens the result again, with the
        // same checks applied to both.
        for (int round = 0; round < 2; ++round) {
            auto db = Database::open(file, DbSchema::openOptions());
            QCOMPARE(db->userVersion(), DbSchema::kVersion);
            const QList<Conversation> all = SqliteConversationStore(db).list();
            // A second conversation made on reopening would fail here in the second round.
            QCOMPARE(all.size(), 1);
            QCOMPARE(all.first().title, QStringLiteral("帮我查一下明天北京的天气，要穿什么衣服"));
            // Both times come from the messages, so a conversation stamped with the moment of the
            // upgrade would fail.
            QCOMPARE(all.first().createdAt, 1767225600000);
            QCOMPARE(all.first().updatedAt, 1767229200000);
            QVERIFY(!all.first().pinned);

            SqliteMessageStore messages(db);
            // The store is given no conversation to use, and must settle on the only one there is.
            QCOMPARE(messages.conversationId(), all.first().id);
            const QList<ChatMessage> stored = messages.recent();
            QStringList ids;
            for (const ChatMessage& m : stored)
                ids << m.id;
            QCOMPARE(ids, (QStringList{"m_1", "m_2", "m_3", "m_4", "m_5", "m_6", "m_7"}));
            QCOMPARE(stored.at(1).toolCalls->first().arguments,
                     (Json{{"url", "https://example.com/weather"}}));
            QCOMPARE(stored.at(1).promptTokens, std::optional<std::int64_t>(120));
            QCOMPARE(stored.at(2).toolCallId, std::optional<QString>(QStringLiteral("call_1")));
            QCOMPARE(stored.at(3).reasoning, std::optional<QString>(QStringLiteral("整理一下")));
            QCOMPARE(stored.at(4).images.value(0).mimeType, QStringLiteral("image/png"));
            QVERIFY(stored.at(5).incomplete);
            QCOMPARE(stored.at(6).origin, MessageOrigin::reminder);
            // The whole messages are compared, which covers the fields that are not checked one by
            // one above.
            if (round == 0)
                before = stored;
            else
                QCOMPARE(stored, before);

            SqliteConversationStore conversations(db);
            QStringList found;
            for (const SearchHit& hit : conversations.search(QStringLiteral("北京")))
                found << hit.messageId;
            // Both messages mention the city, and the later one is expected first.
            QCOMPARE(found, (QStringList{"m_4", "m_1"}));
            QVERIFY(conversations.search(QStringLiteral("-3 到")).isEmpty()); // only in the tool's answer
            QCOMPARE(SqliteMemoryStore(db).search(QStringLiteral("乌龙"), 5).size(), 1);
            RawDb raw(file);
            QCOMPARE(raw.column("SELECT state FROM reminders"), QStringList({"fired"}));
            // Every message has to be assigned; a row without a conversation would belong to none
            // of them.
            QCOMPARE(raw.column("SELECT count(*) FROM messages WHERE conversation_id IS NULL"),
                     QStringList({"0"}));
        }
    }

    // Before version 6 a failed tool call was told only by the text the model read; the upgrade turns that
    // text into the stored flag once, and only for tool rows.
    void versionFiveToolFailuresBecomeFlags() {
        const QString file = path("v5-failures.db");
        QVERIFY(QFile::copy(test::testDataPath(QStringLiteral("db/tavi-v5.db")), file));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        {
            RawDb raw(file);
            // Three rows separate the cases: f_1 is a tool row that begins with the failure text,
            // f_2 is a tool row with that text further in, and f_3 begins with it but comes from
            // the assistant. Only f_1 may be flagged. The high seq values place them after the
            // sample's own messages.
            raw.exec("INSERT INTO messages (id, role, content, created_at, origin, seq) VALUES "
                     "('f_1', 'tool', '工具执行失败：网页打不开', 1767229300000, 'chat', 100), "
                     "('f_2', 'tool', '页面里写着：工具执行失败：', 1767229300001, 'chat', 101), "
                     "('f_3', 'assistant', '工具执行失败：是用户说的话', 1767229300002, 'chat', 102)");
        }
        auto db = Database::open(file, DbSchema::openOptions());
        // Keyed by id, so the checks below do not depend on the order of the rows.
        QHash<QString, bool> failed;
        for (const ChatMessage& m : SqliteMessageStore(db).recent())
            failed.insert(m.id, m.toolFailed);
        QCOMPARE(failed.value(QStringLiteral("f_1")), true);
        QCOMPARE(failed.value(QStringLiteral("f_2")), false);
        QCOMPARE(failed.value(QStringLiteral("f_3")), false);
        // An ordinary tool answer from the sample stays unflagged.
        QCOMPARE(failed.value(QStringLiteral("m_3")), false);
    }

    // Rows are bound by column name: the order of a row's members does not matter, and a missing or unknown
    // member fails instead of shifting values into other columns.
    void rowsBindByColumnName() {
        auto db = Database::open(QStringLiteral(":memory:"), DbSchema::openOptions());
        db->execute(QStringLiteral("CREATE TABLE t (a TEXT, b INTEGER, c TEXT)"));
        const QString sql =
            upsertSql(QStringLiteral("t"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        // Each placeholder has the name of its column, which is what lets values be matched by
        // name. OR REPLACE makes writing an existing key overwrite that row.
        QCOMPARE(sql, QStringLiteral("INSERT OR REPLACE INTO t (a, b, c) VALUES (:a, :b, :c)"));
        {
            SqlStatement st = db->prepare(sql);
            // The members are given in a different order from the columns on purpose; binding by
            // position would put "third" into a.
            bindRow(st, Json{{"c", "third"}, {"a", "first"}, {"b", 2}});
            st.run();
        }
        {
            SqlStatement st = db->prepare(sql);
            // The member c is missing. The exception comes from binding, before run(), so nothing
            // is written.
            QVERIFY_THROWS_EXCEPTION(DatabaseException, bindRow(st, Json{{"a", "x"}, {"b", 1}}));
        }
        {
            SqlStatement st = db->prepare(sql);
            // Here all the columns are present and d is one too many, which must fail as well.
            QVERIFY_THROWS_EXCEPTION(DatabaseException,
                                     bindRow(st, Json{{"a", "x"}, {"b", 1}, {"c", "y"}, {"d", "z"}}));
        }
        // The columns are selected in yet another order, so reading back has to go by name too.
        SqlStatement read = db->prepare(QStringLiteral("SELECT c, a, b FROM t"));
        QVERIFY(read.step());
        QCOMPARE(sqlRowJson(read), (Json{{"c", "third"}, {"a", "first"}, {"b", 2}}));
        QCOMPARE(read.text(read.columnIndex("a")), QStringLiteral("first"));
        QVERIFY_THROWS_EXCEPTION(DatabaseException, read.columnIndex("d"));
        // Exactly one row exists, because the two failed bindings never reached run().
        QVERIFY(!read.step());
    }

    void failedUpgradeLeavesFileUnchanged() {
        // Version 1 claimed, but no messages table: the reminders table is created, then ALTER fails.
        const QString file = path("broken.db");
        {
            RawDb raw(file);
            raw.exec("CREATE TABLE other (x INTEGER); PRAGMA user_version = 1;");
        }
        // The exception must reach the caller, with no half-upgraded database handed back.
        QVERIFY_THROWS_EXCEPTION(DatabaseException, Database::open(file, DbSchema::openOptions()));
        RawDb raw(file);
        // Version and tables are checked together. The reminders table made before the failure has
        // to be gone too, which works only if all steps share one transaction; SQLite rolls back
        // table creation and the version stamp along with the rest.
        QCOMPARE(raw.userVersion(), 1);
        QCOMPARE(raw.column("SELECT name FROM sqlite_master"), QStringList({"other"}));
    }

    void currentVersionOpensWithoutTransaction() {
        // With another writer holding the lock, opening still works when no schema work is due.
        const QString file = path("current.db");
        { auto db = Database::open(file, DbSchema::openOptions()); }
        RawDb other(file);
        // IMMEDIATE takes the write lock at once instead of at the first write, so any attempt by
        // another connection to write or to begin such a transaction would fail as busy.
        other.exec("BEGIN IMMEDIATE");
        auto db = Database::open(file, DbSchema::openOptions());
        QCOMPARE(db->userVersion(), DbSchema::kVersion);
        // The lock is held across the open and the version check above, and is released only here.
        other.exec("ROLLBACK");
    }
};

QTEST_GUILESS_MAIN(TestDbSchema)
#include "tst_db_schema.moc"
