/*
 * Tests SqliteMessageStore, which keeps the messages of a conversation in stored order and reads
 * back the newest 200. Messages go in through append(), which numbers them; raw SQL then bends
 * single rows into states the store would not write, and recent() is checked for order, for
 * defaults and for skipping what it cannot read. recentRowLines(), which gives the same page as
 * JSON lines, is held against recent() for one odd row after another. The last tests cover rows
 * that grow in place and removals from the tail, including one that fails halfway and must leave
 * everything as it was.
 */
#include "services/storage/db_schema.h"
#include "services/storage/message_store.h"
#include "support/stored_rows.h"
#include "support/test_env.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace tavi;
using tavi::test::ids;
using tavi::test::storedMessage;

namespace {
// Returns the first column of every row as text, in the order of the query. NULL becomes the word
// NULL, so that it can be told from an empty text.
QStringList column(Database& db, const QString& sql) {
    QStringList out;
    SqlStatement st = db.prepare(sql);
    while (st.step())
        out << (st.isNull(0) ? QStringLiteral("NULL") : st.text(0));
    return out;
}

} // namespace

// One object serves all tests, with init() and cleanup() run around every function and data row,
// so state that must not carry over has to live in the database or the store.
class TestMessageStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<Database> m_db;
    std::unique_ptr<SqliteMessageStore> m_store;
    // Not reset between tests, which gives each a file of its own in the shared directory.
    int m_file = 0;

private Q_SLOTS:
    void init() {
        m_db =
            Database::open(m_dir.filePath(QStringLiteral("t%1.db").arg(++m_file)), DbSchema::openOptions());
        m_store = std::make_unique<SqliteMessageStore>(m_db);
    }
    void cleanup() {
        // The store is released before the connection it was made from.
        m_store.reset();
        m_db.reset();
    }

    void roundTripKeepsEveryField() {
        // The ids of the four messages are not in alphabetical order of storing, so reading back
        // in id order would fail the checks below.
        ChatMessage a = storedMessage(QStringLiteral("msg_a"), Role::assistant, QStringLiteral("好的"));
        a.reasoning = QStringLiteral("想一想");
        a.toolCalls =
            QList<ToolCall>{{QStringLiteral("call_1"), QStringLiteral("get_time"), Json{{"tz", "本地"}}}};
        // Counts past 32 bits, and one known without the other.
        a.promptTokens = std::int64_t(5000000000);
        a.completionTokens = std::nullopt;
        // A text that starts with U+FEFF (pasted from a file with a byte-order mark) keeps it.
        ChatMessage t = storedMessage(QStringLiteral("msg_t"), Role::tool, QStringLiteral("\uFEFF12:00"));
        t.toolCallId = QStringLiteral("call_1");
        t.toolName = QStringLiteral("get_time");
        t.origin = MessageOrigin::reminder;
        // A message of pictures alone: the text is empty and must come back that way.
        ChatMessage u = storedMessage(QStringLiteral("msg_u"), Role::user, QString());
        u.images = {{QStringLiteral("QUJD"), QStringLiteral("image/jpeg")}};
        ChatMessage cut = storedMessage(QStringLiteral("msg_c"), Role::assistant, QStringLiteral("从前有"));
        cut.incomplete = true;

        m_store->append({u, a, t, cut});
        const QList<ChatMessage> back = m_store->recent();
        // Checked before the indexing below, because QCOMPARE leaves the test on failure and a
        // short list would be read past its end.
        QCOMPARE(back.size(), 4);
        QVERIFY(back[0] == u);
        QVERIFY(back[1] == a);
        QVERIFY(back[2] == t);
        QVERIFY(back[3] == cut);
        QCOMPARE(column(*m_db, QStringLiteral("SELECT tool_calls FROM messages WHERE id = 'msg_a'")),
                 QStringList({R"([{"id":"call_1","name":"get_time","arguments":{"tz":"本地"}}])"}));
        // No pictures are stored as an empty list, but no tool calls as NULL, which keeps "no
        // list" apart from "an empty list".
        QCOMPARE(
            column(*m_db, QStringLiteral("SELECT images || '|' || IFNULL(tool_calls, 'NULL') FROM messages "
                                         "WHERE id = 'msg_t'")),
            QStringList({"[]|NULL"}));
        // In SQL, joining text with NULL gives NULL, so each count needs its own IFNULL for the
        // known one to show beside the missing one.
        QCOMPARE(
            column(*m_db, QStringLiteral("SELECT IFNULL(prompt_tokens, 'NULL') || '|' || "
                                         "IFNULL(completion_tokens, 'NULL') FROM messages ORDER BY seq")),
            QStringList({"NULL|NULL", "5000000000|NULL", "NULL|NULL", "NULL|NULL"}));
    }

    void sequenceNumbers() {
        // An empty batch is allowed and writes nothing.
        m_store->append({});
        QCOMPARE(column(*m_db, QStringLiteral("SELECT count(*) FROM messages")), QStringList({"0"}));

        m_store->append({storedMessage(QStringLiteral("m1"), Role::user, QStringLiteral("a"))});
        QCOMPARE(column(*m_db, QStringLiteral("SELECT seq FROM messages")), QStringList({"1"}));

        // Numbering goes on from the highest stored number, not from the count of rows: after 7
        // the batch of three gets 8, 9 and 10.
        m_db->execute(QStringLiteral("UPDATE messages SET seq = 7"));
        m_store->append({storedMessage(QStringLiteral("m2"), Role::user, QStringLiteral("b")),
                         storedMessage(QStringLiteral("m3"), Role::assistant, QStringLiteral("c")),
                         storedMessage(QStringLiteral("m4"), Role::user, QStringLiteral("d"))});
        QCOMPARE(column(*m_db, QStringLiteral("SELECT seq FROM messages ORDER BY seq")),
                 QStringList({"7", "8", "9", "10"}));

        // Stored again: replaced in place, keeps its number.
        m_store->append({storedMessage(QStringLiteral("m2"), Role::user, QStringLiteral("b2"))});
        // Number and content are joined, so "8b2" shows in one value that the text is new and the
        // number old.
        QCOMPARE(column(*m_db, QStringLiteral("SELECT seq || content FROM messages WHERE id = 'm2'")),
                 QStringList({"8b2"}));
        QCOMPARE(ids(m_store->recent()), QStringList({"m1", "m2", "m3", "m4"}));
    }

    void recentTakesTheNewest200InOrder() {
        // Row m000 gets number 1 and m249 gets 250. Left alone, the newest 200 would begin at m051
        // minus one, that is m050 with number 51.
        QList<ChatMessage> batch;
        for (int i = 0; i < 250; ++i)
            batch << storedMessage(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')), Role::user,
                                   QString());
        m_store->append(batch);
        // Two rows sharing one number come out in ascending id order.
        m_db->execute(QStringLiteral("UPDATE messages SET seq = 1000 WHERE id IN ('m248', 'm247')"));
        m_db->execute(QStringLiteral("UPDATE messages SET seq = 2000 WHERE id = 'm100'"));

        const QStringList got = ids(m_store->recent());
        QCOMPARE(got.size(), 200);
        QCOMPARE(got.first(), QStringLiteral("m050")); // m100 moved up, so one more old row fits
        // The moved rows end the page: m249 keeps 250, m247 and m248 share 1000 and go by id, and
        // m100 has 2000. The 196 places before them run from m050 to m246 without m100.
        QCOMPARE(got.mid(196), QStringList({"m249", "m247", "m248", "m100"}));
        QVERIFY(!got.contains(QStringLiteral("m049")));
    }

    // The newest page is the newest 200 by number and, where numbers are equal, by id, whichever way it is
    // read (numbers that all differ are read in the index's order alone). Two hundred and fifty rows numbered
    // in the order of their ids; each case changes some.
    void newestPageGoesByNumberThenId_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("numbers all differ") << QString();
        QTest::newRow("equal numbers inside the page")
            << "UPDATE messages SET seq = 1000 WHERE id IN ('m248', 'm247')";
        // The 200th and the 201st row share a number, and the one stored later has the smaller id.
        QTest::newRow("equal numbers across the page's edge")
            << "UPDATE messages SET id = 'a050', seq = 50 WHERE id = 'm050'";
        // Here m001 and m002 share number 3, far below the page, which starts at 51, so the result
        // must not change.
        QTest::newRow("equal numbers past the page") << "UPDATE messages SET seq = 3 WHERE id = 'm001'";
        // Only 190 rows have a number; among the rest, the one stored first has the largest id.
        QTest::newRow("no numbers") << "UPDATE messages SET seq = NULL WHERE seq <= 60; "
                                       "UPDATE messages SET id = 'z000' WHERE id = 'm000'";
        // SQLite sorts text after every number, so m100 counts as the newest row and ends the
        // page.
        QTest::newRow("a number as text") << "UPDATE messages SET seq = 'x' WHERE id = 'm100'";
    }
    void newestPageGoesByNumberThenId() {
        QFETCH(QString, change);
        QList<ChatMessage> batch;
        for (int i = 0; i < 250; ++i)
            batch << storedMessage(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')), Role::user,
                                   QString());
        m_store->append(batch);
        if (!change.isEmpty())
            m_db->execute(change);
        // Plain SQL states the rule. In the case at the page's edge, m049 and a050 both have
        // number 50 and one place is left: the larger id, m049, takes it, although a050 was stored
        // later.
        QStringList expected =
            column(*m_db, QStringLiteral("SELECT id FROM messages ORDER BY seq DESC, id DESC LIMIT 200"));
        // The query picks from the newest end, while recent() returns the oldest first.
        std::reverse(expected.begin(), expected.end());
        const QList<ChatMessage> page = m_store->recent();
        // Without numbers, rows rank below all numbered ones, as NULL sorts lowest in SQLite. The
        // 190 numbered rows leave ten places, which go by id to z000 and m059 down to m051.
        QCOMPARE(ids(page), expected);
        QByteArray lines;
        for (const ChatMessage& m : page)
            lines += dumpJson(messageRowOf(m)) + '\n';
        // The JSON lines must choose and order the same page, so a shortcut in one of the two
        // readers cannot drift from the other.
        QCOMPARE(m_store->recentRowLines(), lines);
    }

    void unreadableRowsAreSkipped_data() {
        // Each text is one row of values for id, role, content, images, tool_calls and seq. Number
        // 5 puts it after the two good rows, inside the page that is read.
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("logged");
        const QString bad = QStringLiteral("聊天记录行缺 id 或 role 认不出，已跳过：");
        const QString json = QStringLiteral("聊天记录行的 JSON 列坏掉了，整行跳过：");
        QTest::newRow("empty id") << "('', 'user', 'x', '[]', NULL, 5)" << bad;
        QTest::newRow("null id") << "(NULL, 'user', 'x', '[]', NULL, 5)" << bad;
        QTest::newRow("unknown role") << "('b', 'robot', 'x', '[]', NULL, 5)" << bad;
        QTest::newRow("capitalised role") << "('b', 'User', 'x', '[]', NULL, 5)" << bad;
        QTest::newRow("number as role") << "('b', 3, 'x', '[]', NULL, 5)" << bad;
        QTest::newRow("images object")
            << "('b', 'user', 'x', '{}', NULL, 5)" << json + "images 列不是 JSON 数组";
        QTest::newRow("images member")
            << "('b', 'user', 'x', '[1]', NULL, 5)" << json + "images 里混进了不是对象的东西";
        QTest::newRow("tool_calls member")
            << "('b', 'assistant', 'x', '[]', '[1]', 5)" << json + "tool_calls 里混进了不是对象的东西";
        QTest::newRow("tool_calls object")
            << "('b', 'assistant', 'x', '[]', '{}', 5)" << json + "tool_calls 列不是 JSON 数组";
        // Just the prefix is expected here, because what follows is not one of the fixed messages
        // of the cases above.
        QTest::newRow("not json") << "('b', 'assistant', 'x', '[', NULL, 5)" << json;
        // Valid JSON, but reading it would recurse once per level.
        const QString deep = QString(100000, u'[') + QString(100000, u']');
        QTest::newRow("tool_calls nested too deep")
            << "('b', 'assistant', 'x', '[]', '[{\"name\":\"n\",\"arguments\":{\"a\":" + deep + "}}]', 5)"
            << json + "tool_calls 列嵌套超过 64 层";
    }
    void unreadableRowsAreSkipped() {
        QFETCH(QString, insert);
        QFETCH(QString, logged);
        // Good rows stored beside the bad one show that a single broken row does not cost the rest
        // of the history.
        m_store->append({storedMessage(QStringLiteral("good1"), Role::user, QStringLiteral("a")),
                         storedMessage(QStringLiteral("good2"), Role::assistant, QStringLiteral("b"))});
        // The bad row belongs to the conversation the good ones are in.
        m_db->execute(
            QStringLiteral("INSERT INTO messages (id, role, content, images, tool_calls, seq) VALUES ") +
            insert);
        // Without a WHERE clause this also reaches a bad row whose id is NULL, which no comparison
        // by id would match.
        m_db->execute(QStringLiteral("UPDATE messages SET conversation_id = '") + m_store->conversationId() +
                      QStringLiteral("'"));
        // Created after the inserts, so it holds what reading logs and nothing from the setup.
        test::LogCapture log;
        QCOMPARE(ids(m_store->recent()), QStringList({"good1", "good2"}));
        // One bad row gives exactly one line, which must begin with the reason for its kind of
        // damage.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(logged), qPrintable(log.lines().first()));
    }

    void lenientColumns_data() {
        QTest::addColumn<QString>("images");
        QTest::addColumn<QString>("toolCalls");
        QTest::addColumn<int>("imageCount");
        QTest::addColumn<int>("callCount"); // -1: no list at all
        // NULL and empty text mean the same in both columns: no pictures, and no list of calls at
        // all.
        QTest::newRow("nulls") << "NULL"
                               << "NULL" << 0 << -1;
        QTest::newRow("empty texts") << "''"
                                     << "''" << 0 << -1;
        // An empty array does give a list of calls, one with nothing in it, so 0 is expected
        // instead of -1.
        QTest::newRow("empty arrays") << "'[]'"
                                      << "'[]'" << 0 << 0;
        // The picture lacks a type, and the arguments arrive as a string holding JSON instead of
        // an object. Both forms must be accepted.
        QTest::newRow("one each") << "'[{\"base64Data\":\"QQ==\"}]'"
                                  << "'[{\"id\":\"c\",\"name\":\"n\",\"arguments\":\"{\\\"q\\\":1}\"}]'" << 1
                                  << 1;
    }
    void lenientColumns() {
        QFETCH(QString, images);
        QFETCH(QString, toolCalls);
        QFETCH(int, imageCount);
        QFETCH(int, callCount);
        // The row is given a conversation of its own, made after the store was built. recent() has
        // to find it without a call to open().
        m_db->execute(QStringLiteral("INSERT INTO conversations (id) VALUES ('c')"));
        m_db->execute(
            QStringLiteral("INSERT INTO messages (id, role, images, tool_calls, seq, conversation_id) "
                           "VALUES ('r', 'assistant', %1, %2, 1, 'c')")
                .arg(images, toolCalls));
        const QList<ChatMessage> got = m_store->recent();
        QCOMPARE(got.size(), 1);
        const ChatMessage& m = got.first();
        // The insert names no content, time or origin, so these checks pin down what a row without
        // them reads as.
        QCOMPARE(m.content, QString());
        QCOMPARE(m.createdAt, 0);
        QCOMPARE(m.origin, MessageOrigin::chat);
        QVERIFY(!m.reasoning && !m.toolCallId && !m.toolName);
        QCOMPARE(m.images.size(), imageCount);
        // A picture stored without a type is taken as PNG.
        if (imageCount)
            QCOMPARE(m.images.first().mimeType, QStringLiteral("image/png"));
        QCOMPARE(m.toolCalls.has_value(), callCount >= 0);
        if (callCount > 0) {
            // The string of arguments has been parsed, so q is the number 1 inside an object.
            QVERIFY(m.toolCalls->first().arguments == Json({{"q", 1}}));
        }
    }

    // The lines `history --json` prints are written straight from ordinary rows; whatever a row holds, they
    // are the row forms of the messages recent() reads (the same rows skipped, the same lines logged), in
    // its order. Each case changes one stored row between two ordinary ones.
    void rowLinesAreTheRowForms_data() {
        QTest::addColumn<QString>("change"); // assignments of an UPDATE of the middle row
        // Changes nothing, which makes it the control case: ordinary rows must agree before odd
        // ones mean anything.
        QTest::newRow("ordinary") << "content = content";
        QTest::newRow("every other column")
            << "reasoning = '想想', incomplete = 1, tool_failed = 7, prompt_tokens = 5000000000, "
               "completion_tokens = -3, created_at = -12";
        QTest::newRow("tool answer from a reminder")
            << "role = 'tool', tool_call_id = 'call_1', tool_name = 'get_time', origin = 'reminder'";
        QTest::newRow("system") << "role = 'system', origin = 'chat'";
        // SQL's char() builds control characters, U+2028 and a character beyond 16 bits from their
        // code points. The last two characters are a real backslash and an n, not a line break.
        QTest::newRow("escapes")
            << "content = '\"\\/' || char(8, 9, 10, 12, 13, 1, 31, 127, 128, 0x2028, 0x1F600) || '\\n'";
        // Reading the column as a C string would stop at the NUL, so both readers have to use the
        // stored length.
        QTest::newRow("NUL inside") << "content = 'a' || char(0) || 'b', reasoning = char(0)";
        QTest::newRow("byte-order mark first") << "content = char(0xFEFF) || 'x', tool_name = char(0xFEFF)";
        QTest::newRow("noncharacters") << "content = char(0xFFFE, 0xFFFF, 0xFDD0, 0x10FFFF)";
        // A cast from bytes to text does not check the encoding, which lets malformed UTF-8 into a
        // text column. Both readers must then treat the bad bytes alike, here and in the cases for
        // id, reasoning and the other columns.
        QTest::newRow("bad UTF-8") << "content = CAST(X'41C32842' AS TEXT)";
        QTest::newRow("overlong UTF-8") << "content = CAST(X'C0AF' AS TEXT)";
        QTest::newRow("surrogate in UTF-8") << "content = CAST(X'EDA080' AS TEXT)";
        QTest::newRow("UTF-8 cut short") << "content = CAST(X'41E4B8' AS TEXT)";
        QTest::newRow("past U+10FFFF") << "content = CAST(X'F4908080' AS TEXT)";
        QTest::newRow("bad UTF-8 id") << "id = CAST(X'6DFF' AS TEXT)";
        QTest::newRow("bad UTF-8 reasoning") << "reasoning = CAST(X'FF' AS TEXT)";
        QTest::newRow("bad UTF-8 call id") << "tool_call_id = CAST(X'FE' AS TEXT)";
        QTest::newRow("bad UTF-8 tool name") << "tool_name = CAST(X'C3' AS TEXT)";
        QTest::newRow("bad UTF-8 origin") << "origin = CAST(X'FF' AS TEXT)";
        QTest::newRow("content as bytes") << "content = X'E4BB8A', tool_name = X'41'";
        QTest::newRow("content as numbers") << "content = 42, reasoning = 1.5";
        QTest::newRow("no content") << "content = NULL";
        QTest::newRow("no time") << "created_at = NULL";
        QTest::newRow("time as text") << "created_at = '123abc'";
        QTest::newRow("time as real") << "created_at = 1.5e3";
        QTest::newRow("no images") << "images = NULL";
        QTest::newRow("images empty text") << "images = ''";
        QTest::newRow("images a number") << "images = 5";
        // Valid JSON for an empty list, but not the compact text the store writes, so comparing
        // with "[]" alone would not recognise it.
        QTest::newRow("images spaced") << "images = ' [ ] '";
        QTest::newRow("a picture") << R"(images = '[{"base64Data":"QQ==","mimeType":"image/jpeg"}]')";
        QTest::newRow("picture without a type") << R"(images = '[{"base64Data":"QQ=="}]')";
        QTest::newRow("tool calls empty list") << "tool_calls = '[]'";
        QTest::newRow("tool calls empty text") << "tool_calls = ''";
        QTest::newRow("tool calls a number") << "tool_calls = 0";
        QTest::newRow("a tool call") << "role = 'assistant', tool_calls = "
                                        "'[{\"id\":\"c\",\"name\":\"n\",\"arguments\":\"{\\\"q\\\":1}\"}]'";
        // This and the next origins are near misses: other case, a longer word, bytes, a number.
        // The expected result is whatever recent() makes of them, so the cases stay right if that
        // reading changes.
        QTest::newRow("origin capitalised") << "origin = 'Reminder'";
        QTest::newRow("origin longer") << "origin = 'reminders'";
        QTest::newRow("origin as bytes") << "origin = CAST('reminder' AS BLOB)";
        QTest::newRow("origin a number") << "origin = 1";
        QTest::newRow("flags as text") << "incomplete = '1', tool_failed = 'yes'";
        QTest::newRow("flags as reals") << "incomplete = 0.5, tool_failed = 2.5";
        QTest::newRow("counts as text and real") << "prompt_tokens = '12', completion_tokens = 1.9";
        QTest::newRow("role as bytes") << "role = CAST('user' AS BLOB)";
        QTest::newRow("id a number") << "id = 7";
        // From here on the middle row is left out altogether, and the log lines have to agree as
        // well.
        QTest::newRow("unknown role (skipped)") << "role = 'robot'";
        QTest::newRow("no role (skipped)") << "role = NULL";
        QTest::newRow("empty id (skipped)") << "id = ''";
        QTest::newRow("broken images (skipped)") << "images = '['";
        QTest::newRow("broken tool calls (skipped)") << "tool_calls = '{}'";
    }
    void rowLinesAreTheRowForms() {
        QFETCH(QString, change);
        ChatMessage odd = storedMessage(QStringLiteral("odd"), Role::user, QStringLiteral("中间"));
        m_store->append({storedMessage(QStringLiteral("first"), Role::user, QStringLiteral("a")), odd,
                         storedMessage(QStringLiteral("last"), Role::assistant, QStringLiteral("b"))});
        // The condition is tested against the old row, so changes to the id itself work too. The
        // numbers stay as they were, which keeps this row in the middle.
        m_db->execute(QStringLiteral("UPDATE messages SET ") + change + QStringLiteral(" WHERE id = 'odd'"));

        QByteArray expected;
        QStringList expectedLog;
        {
            // Has its own block so that this capture ends before the one for recentRowLines()
            // starts, and each collects the lines of its own reader.
            test::LogCapture log;
            for (const ChatMessage& m : m_store->recent())
                expected += dumpJson(messageRowOf(m)) + '\n';
            expectedLog = log.lines();
        }
        // Guards against agreement by absence: two empty results would compare equal, so the first
        // ordinary row must be there.
        QVERIFY(expected.startsWith(R"({"id":"first",)") && expected.endsWith("\n"));
        test::LogCapture log;
        QCOMPARE(m_store->recentRowLines(), expected);
        // Comparing the logs too means that a row cannot be skipped silently by one reader and
        // reported by the other.
        QCOMPARE(log.lines(), expectedLog);
    }

    void rowLinesOfNoConversation() {
        // Once with nothing stored yet and once with an id that has no messages: the result is
        // empty bytes, without even a line end.
        QCOMPARE(m_store->recentRowLines(), QByteArray());
        m_store->open(QStringLiteral("conv_nobody"));
        QCOMPARE(m_store->recentRowLines(), QByteArray());
    }

    // An answer stored while it streams: the same row again and again, then its final form in its place,
    // or gone when nothing of it is kept.
    void growingAnswerKeepsItsRow() {
        m_store->append({storedMessage(QStringLiteral("u"), Role::user, QStringLiteral("讲")),
                         storedMessage(QStringLiteral("x"), Role::assistant, QStringLiteral("别的"))});
        ChatMessage growing = storedMessage(QStringLiteral("a"), Role::assistant, QStringLiteral("从"));
        growing.incomplete = true;
        // Appending an id that is already stored updates its row, so each call leaves a single
        // growing answer at the end.
        m_store->append({growing});
        growing.content = QStringLiteral("从前有座山");
        m_store->append({growing});
        QCOMPARE(m_store->recent().last(), growing);
        // Stored after the unfinished answer, so the final form must go back into third place,
        // ahead of this row, instead of to the end.
        m_store->append({storedMessage(QStringLiteral("t"), Role::tool, QStringLiteral("结果"))});
        ChatMessage whole =
            storedMessage(QStringLiteral("a"), Role::assistant, QStringLiteral("从前有座山，山里有座庙"));
        m_store->append({whole});
        QCOMPARE(ids(m_store->recent()), QStringList({"u", "x", "a", "t"}));
        // The finished message does not set incomplete, so equality also proves that the flag was
        // cleared along with the new text.
        QCOMPARE(m_store->recent().at(2), whole);

        m_store->remove(QStringLiteral("x"));
        // Removing an id that was never stored is no error and changes nothing.
        m_store->remove(QStringLiteral("never stored"));
        QCOMPARE(ids(m_store->recent()), QStringList({"u", "a", "t"}));
    }

    // Cutting the tail goes by stored order, not by id or time; an unknown id removes nothing. A replacement
    // comes after what is left, and a failure inside rolls the removal back.
    void tailIsCut_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("inclusive");
        QTest::addColumn<QStringList>("left");
        // Stored order decides: c2, t2 and a2 come after q2 and go. Cutting by id would remove t2
        // alone, the one id that sorts after q2.
        QTest::newRow("after the question") << "q2" << false << QStringList{"q1", "a1", "q2"};
        QTest::newRow("from the question") << "q2" << true << QStringList{"q1", "a1", "new"};
        QTest::newRow("after the last") << "a2" << false << QStringList{"q1", "a1", "q2", "c2", "t2", "a2"};
        QTest::newRow("unknown id, after")
            << "zz" << false << QStringList{"q1", "a1", "q2", "c2", "t2", "a2"};
        QTest::newRow("unknown id, from")
            << "zz" << true << QStringList{"q1", "a1", "q2", "c2", "t2", "a2", "new"};
    }
    void tailIsCut() {
        QFETCH(QString, from);
        QFETCH(bool, inclusive);
        QFETCH(QStringList, left);
        // Ids out of alphabetical order, all stored at the same moment.
        m_store->append({storedMessage(QStringLiteral("q1"), Role::user, QStringLiteral("一")),
                         storedMessage(QStringLiteral("a1"), Role::assistant, QStringLiteral("二")),
                         storedMessage(QStringLiteral("q2"), Role::user, QStringLiteral("三")),
                         storedMessage(QStringLiteral("c2"), Role::assistant, QString()),
                         storedMessage(QStringLiteral("t2"), Role::tool, QStringLiteral("12:00")),
                         storedMessage(QStringLiteral("a2"), Role::assistant, QStringLiteral("四"))});
        // The flag chooses the method: replaceFrom() takes away the named message as well and adds
        // its replacement, while removeAfter() keeps the named message.
        if (inclusive)
            m_store->replaceFrom(from,
                                 {storedMessage(QStringLiteral("new"), Role::user, QStringLiteral("改过"))});
        else
            m_store->removeAfter(from);
        // With an unknown id, replaceFrom() still adds its message after the untouched history.
        QCOMPARE(ids(m_store->recent()), left);
    }

    void failedReplacementKeepsEverything() {
        // The replacement starts from the first message, so the whole history is at stake when it
        // fails.
        m_store->append({storedMessage(QStringLiteral("q1"), Role::user, QStringLiteral("一")),
                         storedMessage(QStringLiteral("a1"), Role::assistant, QStringLiteral("二"))});
        // A trigger makes the insert of the replacement fail after the removal ran.
        m_db->execute(QStringLiteral("CREATE TRIGGER no_new BEFORE INSERT ON messages WHEN NEW.id = 'bad' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        // RAISE(ABORT) undoes the failing insert but not the statements before it, so only a
        // rolled back transaction can bring the deleted rows back.
        QVERIFY_THROWS_EXCEPTION(
            DatabaseException,
            m_store->replaceFrom(QStringLiteral("q1"),
                                 {storedMessage(QStringLiteral("bad"), Role::user, QStringLiteral("x"))}));
        QCOMPARE(ids(m_store->recent()), (QStringList{"q1", "a1"}));
    }

    void clearEmptiesTheHistory() {
        // A message is stored first, so an empty result can come only from clear().
        m_store->append({storedMessage(QStringLiteral("a"), Role::user, QStringLiteral("x"))});
        m_store->clear();
        QVERIFY(m_store->recent().isEmpty());
    }
};

// A QCoreApplication is enough, as nothing here needs a display. The moc output is included below
// because the test class lives in this source file.
QTEST_GUILESS_MAIN(TestMessageStore)
#include "tst_message_store.moc"
