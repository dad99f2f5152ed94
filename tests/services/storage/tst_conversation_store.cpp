/*
 * Tests the storage of conversations and the message search on real SQLite files. A message store
 * and a conversation store share one Database: messages go in through the first, which creates a
 * conversation with its first message, while listing, naming, pinning, removing and searching go
 * through the second. Search results are compared with written-out lists and with searchByScan, a
 * plain scan that serves as the reference for the index. Some steps run SQL on the tables
 * directly, to stand for changes that neither store made.
 */
#include "services/storage/conversation_store.h"
#include "services/storage/db_schema.h"
#include "services/storage/message_store.h"
#include "support/stored_rows.h"
#include "support/test_env.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using tavi::test::ids;
using tavi::test::storedMessage;

namespace {
// Keeps the order of the list, so comparing titles also checks how conversations are sorted.
QStringList titles(const QList<Conversation>& list) {
    QStringList out;
    for (const auto& c : list)
        out << c.displayTitle();
    return out;
}

// Reads the first column as text, past both stores, so a count is compared with a string such as
// "0".
QStringList column(Database& db, const char* sql) {
    QStringList out;
    SqlStatement st = db.prepare(QString::fromUtf8(sql));
    while (st.step())
        out << st.text(0);
    return out;
}

// The ids stay in the order of the hits, which lets one comparison check both what was found and
// the newest-first order.
QStringList hitIds(const QList<SearchHit>& hits) {
    QStringList out;
    for (const auto& h : hits)
        out << h.messageId;
    return out;
}
} // namespace

class TestConversationStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<Database> m_db;
    std::shared_ptr<SqliteMessageStore> m_messages;
    std::unique_ptr<SqliteConversationStore> m_store;
    // Numbers the database files. It keeps rising over the whole run, so a test does not find rows
    // of an earlier one.
    int m_file = 0;

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so every one of them starts
    // on an empty database.
    void init() {
        m_db =
            Database::open(m_dir.filePath(QStringLiteral("c%1.db").arg(++m_file)), DbSchema::openOptions());
        m_messages = std::make_shared<SqliteMessageStore>(m_db);
        m_store = std::make_unique<SqliteConversationStore>(m_db);
    }
    // The stores go before the test's own handle to the database they were built on.
    void cleanup() {
        m_store.reset();
        m_messages.reset();
        m_db.reset();
    }

    // Each conversation keeps its own messages: reading, cutting the tail and clearing touch only the open
    // one. A conversation is stored with its first message (an empty new one is never listed), named after
    // its first user message, and a store opened afresh continues the one with the latest message.
    void conversationsKeepTheirOwnMessages() {
        QVERIFY(m_messages->conversationId().isEmpty());
        // The first message is the assistant's, so the title has to pass over it and come from a1.
        // The blanks and the line break in a1 check that white space is tidied on the way.
        m_messages->append(
            {storedMessage(QStringLiteral("r"), Role::assistant, QStringLiteral("该喝水了"), 1),
             storedMessage(QStringLiteral("a1"), Role::user,
                           QStringLiteral("  第一个话题：\n今天想聊聊怎么在阳台上种番茄和辣椒还有黄瓜 "),
                           2)});
        const QString first = m_messages->conversationId();
        QVERIFY(!first.isEmpty());

        m_messages->startNew();
        QVERIFY(m_messages->recent().isEmpty());
        // startNew() leaves the first conversation and stores nothing, so the list still has one
        // entry until b1 arrives.
        QCOMPARE(m_store->list().size(), 1); // the new one holds nothing yet
        m_messages->append({storedMessage(QStringLiteral("b1"), Role::user, QStringLiteral("短的"), 10),
                            storedMessage(QStringLiteral("b2"), Role::assistant, QStringLiteral("嗯"), 11)});
        const QString second = m_messages->conversationId();
        QVERIFY(second != first);
        QCOMPARE(ids(m_messages->recent()), (QStringList{"b1", "b2"}));

        // The second conversation comes first because its latest message has time 11, against 2 in
        // the first.
        QCOMPARE(titles(m_store->list()),
                 (QStringList{"短的", "第一个话题： 今天想聊聊怎么在阳台上种番茄和辣椒…"}));
        // Counted in code points, not UTF-16 units: the title is cut to kTitleLength characters
        // and the ellipsis adds one.
        QCOMPARE(
            Conversation::titleFrom(QStringLiteral("第一个话题： 今天想聊聊怎么在阳台上种番茄和辣椒还有"))
                .toUcs4()
                .size(),
            Conversation::kTitleLength + 1);
        QCOMPARE(m_store->find(second)->updatedAt, 11);

        m_messages->open(first);
        QCOMPARE(ids(m_messages->recent()), (QStringList{"r", "a1"}));
        // b1 exists, but in the other conversation. The cut must neither reach over there nor
        // empty the open one.
        m_messages->removeAfter(QStringLiteral("b1")); // not in the open conversation: nothing goes
        m_messages->open(second);
        QCOMPARE(ids(m_messages->recent()), (QStringList{"b1", "b2"}));
        m_messages->append({storedMessage(QStringLiteral("b3"), Role::user, QStringLiteral("再说"), 5)});
        QCOMPARE(m_store->find(second)->updatedAt, 11); // the time never goes back

        // Pinned first, then the newest; renaming, and a blank name going back to the first message.
        m_store->setPinned(first, true);
        // The first conversation leads although its latest message is older, so pinning outranks
        // time.
        QCOMPARE(m_store->list().first().id, first);
        // A name is tidied like a title taken from a message: the ends are trimmed and the line
        // break becomes a blank.
        m_store->rename(second, QStringLiteral("  番茄\n计划 "));
        QCOMPARE(m_store->find(second)->title, QStringLiteral("番茄 计划"));
        // A further user message must leave a name given by hand alone.
        m_messages->append({storedMessage(QStringLiteral("b4"), Role::user, QStringLiteral("不改名"), 12)});
        QCOMPARE(m_store->find(second)->title, QStringLiteral("番茄 计划"));
        m_store->rename(second, QStringLiteral("   "));
        // The blank name is not stored as such; the title is taken again from b1, the first user
        // message.
        QCOMPARE(m_store->find(second)->title, QStringLiteral("短的"));

        // A new store on the same database picks the conversation by its latest message, time 12
        // against 2. Pinning the other one plays no part here.
        QCOMPARE(SqliteMessageStore(m_db).conversationId(), second);
        // b3 carries time 5, earlier than b2 with 11, and yet follows it: messages keep the order
        // in which they were added, not that of their times.
        QCOMPARE(ids(SqliteMessageStore(m_db).recent()), (QStringList{"b1", "b2", "b3", "b4"}));

        // Clearing takes the open conversation and its messages; the other one stays whole.
        m_messages->clear();
        QVERIFY(m_messages->conversationId().isEmpty());
        QCOMPARE(titles(m_store->list()), (QStringList{"第一个话题： 今天想聊聊怎么在阳台上种番茄和辣椒…"}));
        // The text has to disappear from the search too, not just from the list of conversations.
        QVERIFY(m_store->search(QStringLiteral("短的")).isEmpty());
        m_store->remove(first);
        QVERIFY(m_store->list().isEmpty());
        // Counts the rows directly, since messages left behind by a removed conversation would not
        // show up in any list.
        QCOMPARE(column(*m_db, "SELECT count(*) FROM messages"), QStringList({"0"}));
    }

    // A window around a message: what is before and after it in its conversation only; the newest page for an
    // unknown id.
    void aroundReadsOnlyTheWindow() {
        QList<ChatMessage> a, b;
        // The times run from 0 to 29 here and from 100 to 104 in the second conversation, which
        // makes the second one the newer.
        for (int i = 0; i < 30; ++i)
            a << storedMessage(QStringLiteral("a%1").arg(i), Role::user, QStringLiteral("x"), i);
        m_messages->append(a);
        const QString first = m_messages->conversationId();
        m_messages->startNew();
        for (int i = 0; i < 5; ++i)
            b << storedMessage(QStringLiteral("b%1").arg(i), Role::user, QStringLiteral("y"), 100 + i);
        m_messages->append(b);
        m_messages->open(first);
        // The numbers count neighbours and leave out the message itself: 2 before, a10 and 3 after
        // make 6.
        QCOMPARE(ids(m_messages->around(QStringLiteral("a10"), 2, 3)),
                 (QStringList{"a8", "a9", "a10", "a11", "a12", "a13"}));
        // At either end of the conversation the window simply gets shorter; nothing is added on
        // the other side to make up for it.
        QCOMPARE(ids(m_messages->around(QStringLiteral("a0"), 2, 1)), (QStringList{"a0", "a1"}));
        QCOMPARE(ids(m_messages->around(QStringLiteral("a29"), 1, 5)), (QStringList{"a28", "a29"}));
        // b1 lies outside the open conversation and is treated like an unknown id. The newest page
        // is large enough to hold all 30 messages.
        QCOMPARE(m_messages->around(QStringLiteral("b1"), 2, 2).size(), 30); // another conversation's
        // The lookup by id is not tied to the open conversation: it finds the one holding b1,
        // which heads the list as the newest.
        QCOMPARE(m_messages->conversationOf(QStringLiteral("b1")),
                 std::optional<QString>(m_store->list().first().id));
    }

    // The last column holds the marked pieces as text, in order, so the rows need no offsets.
    void snippets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("snippet");
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("whole text") << "我喜欢吃番茄" << QStringList{"番茄"} << "我喜欢吃番茄"
                                    << QStringList{"番茄"};
        // The word is matched without regard to case, while the marks show the text's own
        // spelling.
        QTest::newRow("ascii in any case, every place")
            << "Qt and QT and qt" << QStringList{"qt"} << "Qt and QT and qt" << QStringList{"Qt", "QT", "qt"};
        // "bcd" covers positions 1 to 3 and "cde" 2 to 4. Overlapping matches merge into a single
        // mark, here start 1 and length 4.
        QTest::newRow("two words, one inside the other")
            << "abcdef" << QStringList{"bcd", "cde"} << "abcdef" << QStringList{"bcde"};
        QTest::newRow("lines become one")
            << "第一行\n番茄\t第三行" << QStringList{"番茄"} << "第一行 番茄 第三行" << QStringList{"番茄"};
        const QString longText =
            QString(100, QLatin1Char('a')) + QStringLiteral("番茄") + QString(100, QLatin1Char('b'));
        // The snippet starts 20 units before the match and is 80 long: 20 + 2 + 58. An ellipsis
        // stands at each end where text was cut off.
        QTest::newRow("far inside a long text")
            << longText << QStringList{"番茄"}
            << QStringLiteral("…") + QString(20, QLatin1Char('a')) + QStringLiteral("番茄") +
                   QString(58, QLatin1Char('b')) + QStringLiteral("…")
            << QStringList{"番茄"};
        // The edge falls between the halves of an emoji: the whole emoji comes in.
        const QString z(19, QLatin1Char('z'));
        // The match starts at 40 + 2 + 19 = 61 in UTF-16 units, and 20 back is 41, the second half
        // of the emoji at 40 and 41. The start moves back to 40, so this snippet has 81 units
        // instead of 80.
        const QString emoji = QString(40, QLatin1Char('x')) + QStringLiteral("😀") + z +
                              QStringLiteral("番茄") + QString(100, QLatin1Char('y'));
        QTest::newRow("no half emoji") << emoji << QStringList{"番茄"}
                                       << QStringLiteral("…😀") + z + QStringLiteral("番茄") +
                                              QString(58, QLatin1Char('y')) + QStringLiteral("…")
                                       << QStringList{"番茄"};
    }
    void snippets() {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QFETCH(QString, snippet);
        QFETCH(QStringList, marked);
        const SearchHit hit = SqliteConversationStore::snippetOf(text, words);
        QCOMPARE(hit.snippet, snippet);
        QStringList got;
        // Marks are start and length within the snippet, not within the original text, so the
        // leading ellipsis is already counted in.
        for (const auto& [start, length] : hit.marks)
            got << hit.snippet.mid(start, length);
        QCOMPARE(got, marked);
    }

    // What the search finds: both sides' text, never reasoning or a tool's answer; every word must be there;
    // newest first; two-character Chinese words and ASCII words with their punctuation; LIKE's own characters
    // are plain.
    void searchFindsWhatWasSaid() {
        ChatMessage answer =
            storedMessage(QStringLiteral("a"), Role::assistant, QStringLiteral("番茄要晒太阳"), 2);
        // This word occurs in the reasoning and in the tool's answer but in neither side's text,
        // so the query for it below must find nothing.
        answer.reasoning = QStringLiteral("想想辣椒");
        ChatMessage tool = storedMessage(QStringLiteral("t"), Role::tool, QStringLiteral("辣椒 100%"), 3);
        tool.toolCallId = QStringLiteral("c");
        m_messages->append(
            {storedMessage(QStringLiteral("u"), Role::user, QStringLiteral("阳台种番茄？C++ 100% 好"), 1),
             answer, tool});
        m_messages->startNew();
        m_messages->append(
            {storedMessage(QStringLiteral("v"), Role::user, QStringLiteral("番茄炒蛋 c++_x"), 4)});
        // The messages have times 4, 2 and 1 for v, a and u, which gives the expected order. "c%x"
        // would match "c++_x" if the percent sign worked as a wildcard. The last query is a single
        // full-width blank, which holds no word and finds nothing.
        const QList<std::pair<QString, QStringList>> cases = {
            {QStringLiteral("番茄"), {"v", "a", "u"}},
            {QStringLiteral("辣椒"), {}},
            {QStringLiteral("番茄 阳台"), {"u"}},
            {QStringLiteral("C++"), {"v", "u"}},
            {QStringLiteral("100%"), {"u"}},
            {QStringLiteral("_x"), {"v"}},
            {QStringLiteral("c%x"), {}},
            {QStringLiteral("晒"), {"a"}},
            {QStringLiteral("  番茄   炒蛋 "), {"v"}},
            {QStringLiteral("　"), {}},
        };
        for (const auto& [query, expected] : cases) {
            QCOMPARE(hitIds(m_store->search(query)), expected);
            // Whole hits are compared, not just ids, so the two ways of searching must agree on
            // the other fields as well.
            QCOMPARE(m_store->search(query), m_store->searchByScan(query));
        }
        const SearchHit hit = m_store->search(QStringLiteral("炒蛋")).first();
        QCOMPARE(hit.conversationTitle, QStringLiteral("番茄炒蛋 c++_x"));
        QCOMPARE(hit.role, QStringLiteral("user"));
        QCOMPARE(hit.createdAt, 4);
        // Three messages contain the word, so the limit of 2 really cuts the result.
        QCOMPARE(m_store->search(QStringLiteral("番茄"), 2).size(), 2);
    }

    // The index and a plain scan agree on random text and random queries, also after rows were replaced,
    // removed and changed behind the store's back (another program writing the same file).
    void indexAgreesWithScan() {
        // The global generator is seeded anew for each run, so inputs differ between runs; the
        // failure message carries the stage and the query.
        auto* random = QRandomGenerator::global();
        // Holds what is likely to upset a search: both cases of some letters, LIKE's wildcards, a
        // blank, a line break and a character outside the basic plane.
        const QString alphabet = QStringLiteral("番茄辣椒阳台天气北京猫咖啡你好我们 aAbBcC1.%_-\n😀");
        const auto randomText = [&](int max) {
            // Picking from code points keeps the emoji whole; picking UTF-16 units could produce
            // half of one.
            const QList<uint> chars = alphabet.toUcs4();
            QList<uint> out;
            // The bound is exclusive, so the length runs from 0 to max, and empty messages and
            // empty queries occur as well.
            const int n = int(random->bounded(max + 1));
            for (int i = 0; i < n; ++i)
                out << chars.at(int(random->bounded(int(chars.size()))));
            return QString::fromUcs4(reinterpret_cast<const char32_t*>(out.constData()), out.size());
        };
        const Role roles[] = {Role::user, Role::assistant, Role::tool};
        QList<QString> all;
        for (int c = 0; c < 12; ++c) {
            m_messages->startNew();
            QList<ChatMessage> batch;
            for (int i = 0; i < 60; ++i) {
                const QString id = QStringLiteral("m%1_%2").arg(c).arg(i);
                // The times rise with c and i, so no two of these 720 messages share one and
                // newest first has a single answer.
                batch << storedMessage(id, roles[random->bounded(3)], randomText(24), c * 1000 + i);
                all << id;
            }
            m_messages->append(batch);
        }
        const auto agree = [&](const QString& stage) {
            for (int q = 0; q < 150; ++q) {
                // One query in three has at most two characters, the others up to five. Some then
                // get a second word or are put in upper case.
                QString query = randomText(q % 3 == 0 ? 2 : 5);
                if (q % 4 == 0)
                    query += QLatin1Char(' ') + randomText(3);
                if (q % 5 == 0)
                    query = query.toUpper();
                // The limit lies far above the number of messages, so neither result is cut short
                // and the complete sets are compared.
                const QList<SearchHit> indexed = m_store->search(query, 10000);
                const QList<SearchHit> scanned = m_store->searchByScan(query, 10000);
                // A failure leaves the lambda, not the test function, so the later stages still
                // run.
                QVERIFY2(indexed == scanned, qPrintable(stage + QStringLiteral(": ") + query));
            }
        };
        agree(QStringLiteral("stored"));
        for (int k = 0; k < 80; ++k) {
            // An id may be drawn again after it was removed. It then has no holder, and the
            // message is appended to whichever conversation is open.
            const QString id = all.at(int(random->bounded(int(all.size()))));
            if (const std::optional<QString> holder = m_messages->conversationOf(id))
                m_messages->open(*holder);
            // Of the 80 rounds 27 remove and 53 append. Appending an id that is still stored
            // replaces that message, with new text and possibly another role.
            if (k % 3 == 0)
                m_messages->remove(id);
            else
                m_messages->append({storedMessage(id, roles[random->bounded(3)], randomText(24), 99999)});
        }
        agree(QStringLiteral("replaced and removed"));
        // Another program's changes: only the triggers' notes tell the index.
        m_db->execute(QStringLiteral("UPDATE messages SET content = content || '番茄' WHERE rowid % 3 = 0"));
        // The text stays as it is, but as a tool's answer the message must no longer be found.
        m_db->execute(QStringLiteral("UPDATE messages SET role = 'tool' WHERE rowid % 7 = 0"));
        m_db->execute(QStringLiteral("DELETE FROM messages WHERE rowid % 11 = 0"));
        agree(QStringLiteral("changed elsewhere"));
        // Makes sure that the agreement above was not between empty results.
        QVERIFY(m_store->search(QStringLiteral("番茄"), 10000).size() > 100);
    }

    // A file whose index is gone is searched all the same, and the index comes back.
    void missingIndexIsRebuilt() {
        m_messages->append({storedMessage(QStringLiteral("u"), Role::user, QStringLiteral("番茄"))});
        m_db->execute(QStringLiteral("DROP TRIGGER messages_fts_after_insert"));
        m_db->execute(QStringLiteral("DROP TABLE messages_fts"));
        // Built after the drop, so this store meets a database in which the index is already
        // missing.
        SqliteConversationStore fresh(m_db);
        QCOMPARE(hitIds(fresh.search(QStringLiteral("番茄"))), QStringList({"u"}));
        // Looks the table up in SQLite's own catalogue: the search could have succeeded by
        // scanning alone, without bringing the index back.
        QCOMPARE(column(*m_db, "SELECT count(*) FROM sqlite_master WHERE name = 'messages_fts'"),
                 QStringList({"1"}));
        // A message stored after the rebuild must be found too, not just the rows that were there
        // when it happened.
        m_messages->append({storedMessage(QStringLiteral("w"), Role::user, QStringLiteral("番茄汤"))});
        QCOMPARE(hitIds(fresh.search(QStringLiteral("番茄"))), (QStringList{"w", "u"}));
    }
};

QTEST_GUILESS_MAIN(TestConversationStore)
#include "tst_conversation_store.moc"
