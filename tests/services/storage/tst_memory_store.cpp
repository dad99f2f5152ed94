/*
 * Tests SqliteMemoryStore on real SQLite files, from saving and ordering up to searches through a
 * full-text index that must agree with a plain scan of the table. init() opens a new database for
 * each test; rows go in through the store, through raw SQL on its own connection or through a
 * second connection, and the ids that come back are compared in order. The scan, searchByScan(),
 * is the reference: its patterns are tested by themselves, then random, literal and damaged-index
 * searches are held against it. A seeded generator supplies the rows and queries of the random
 * comparison.
 */
#include "services/storage/db_schema.h"
#include "services/storage/memory_store.h"

#include "support/stored_rows.h"
#include "support/test_env.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <random>

using namespace tavi;
using tavi::test::ids;

namespace {

// Both times are set to updatedAt, so a test controls the order of its rows through importance,
// time and id alone.
MemoryEntry make(const QString& id, const QString& content, int importance, std::int64_t updatedAt,
                 const QStringList& tags = {}, const std::optional<QString>& subject = std::nullopt) {
    MemoryEntry e;
    e.id = id;
    e.content = content;
    e.importance = importance;
    e.createdAt = updatedAt;
    e.updatedAt = updatedAt;
    e.tags = tags;
    e.subject = subject;
    return e;
}

// A second connection to the same file, as another program (or a careless user) would write it.
void rawExec(const QString& path, const QString& sql) {
    // A failing check in here leaves this function but not the test that called it: the test is
    // marked as failed and goes on with its next line.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    // sqlite3_exec takes several statements separated by semicolons and stops at the first that
    // fails, so one call can carry a whole sequence of writes.
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    // The text must be copied before sqlite3_free releases it. On success the pointer stays null,
    // which sqlite3_free accepts.
    const QString message = error ? QString::fromUtf8(error) : QString();
    sqlite3_free(error);
    // Closed before the result is checked, because a failing QVERIFY2 returns at once and would
    // leave the connection open.
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// Random memories over a small alphabet, so that short queries hit many rows and words repeat across rows.
class RandomMemories {
public:
    // With one standard library, the same seed gives the same rows and queries. Every draw comes
    // from one generator, so adding or moving a call to pick() changes everything drawn after it.
    explicit RandomMemories(unsigned seed)
        : m_rng(seed) {}

    // Both lengths are inclusive. The alphabet holds ASCII and ideographic blanks, LIKE wildcards,
    // quotes and brackets, so a text may begin or end with a blank or be nothing but punctuation.
    QString text(int minLength, int maxLength) {
        static const QString alphabet =
            QStringLiteral("我你他的是了在有和猫狗咖啡早上考研跑步日语妈妈项目生日香菜周末电影杭州面试吉他"
                           "旅行喜欢不吃喝茶abcXYZ12%_\"'()*:^-.,  \u3000");
        QString out;
        const int length = pick(minLength, maxLength);
        for (int i = 0; i < length; ++i)
            out += alphabet.at(pick(0, int(alphabet.size()) - 1));
        return out;
    }
    // The padded id keeps id order equal to number order: 42 gives mem_00042. Importances 1 to 5
    // and update times 0 to 53 allow at most 270 pairs, so among thousands of rows many tie on
    // both and the id has to decide.
    MemoryEntry entry(int i) {
        MemoryEntry e;
        e.id = QStringLiteral("mem_%1").arg(i, 5, 10, QLatin1Char('0'));
        e.kind = MemoryKind(pick(0, 4));
        e.content = text(3, 24);
        if (pick(0, 2) == 0)
            e.subject = text(1, 5);
        // The number of tags is drawn once, before the loop. Trimming can leave an empty tag, for
        // example when the single character drawn is a blank.
        for (int t = pick(0, 3); t > 0; --t)
            e.tags << text(1, 3).trimmed();
        e.importance = pick(1, 5);
        e.createdAt = pick(0, 50);
        e.updatedAt = e.createdAt + pick(0, 3);
        return e;
    }
    // A piece of what is stored, a pair of such pieces, random letters, or punctuation alone.
    QString query(const QList<MemoryEntry>& entries) {
        // Needs a non-empty list. One time in four the first tag takes the place of the content,
        // unless it is missing or empty. The start always lies inside the source, and mid() stops
        // at its end: starting at the last character gives one character even if four are asked
        // for.
        const auto piece = [&] {
            const MemoryEntry& e = entries.at(pick(0, int(entries.size()) - 1));
            QString source = e.content;
            if (pick(0, 3) == 0 && !e.tags.isEmpty() && !e.tags.first().isEmpty())
                source = e.tags.first();
            const int from = pick(0, int(source.size()) - 1);
            return source.mid(from, pick(1, 4));
        };
        // A single piece has two chances in six, every other form one.
        switch (pick(0, 5)) {
        case 0:
        case 1:
            return piece();
        case 2:
            return piece() + (pick(0, 1) ? QStringLiteral(" ") : QStringLiteral("\u3000")) + piece();
        case 3:
            // A drawn abc becomes ABC here, while the rows may hold it in lower case, so the
            // search finds it only by folding case.
            return text(1, 3).toUpper();
        case 4: {
            // LIKE wildcards, quotes and the operators of full-text queries. Passed on as syntax
            // instead of plain text, they would raise errors or match other rows.
            static const QStringList symbols{"%", "_",  "\"",   "'",   "*",  "(",    ")",      ":",  "^",
                                             "-", "%_", "\"\"", "AND", "OR", "NEAR", "a OR b", "-x", "c:d"};
            return symbols.at(pick(0, int(symbols.size()) - 1));
        }
        default:
            return piece() + QStringLiteral(" ") + piece() + QStringLiteral(" ") + piece();
        }
    }
    // Both ends are inclusive. A high below low is raised to low, since the distribution requires
    // an ordered range: pick(0, -1) gives 0.
    int pick(int low, int high) {
        return std::uniform_int_distribution<int>(low, std::max(low, high))(m_rng);
    }

private:
    std::mt19937 m_rng;
};

} // namespace

// Qt Test runs init() before and cleanup() after every test function and every data row, so no
// case sees the rows of another. A slot ending in _data fills the table for the test of the same
// name.
class TestMemoryStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<Database> m_db;
    std::unique_ptr<SqliteMemoryStore> m_store;

    // Kept so that a test can write to the same file through a second connection, or open it again
    // after damaging it.
    QString m_path;

    // Writes past save(), so a column can hold a type or text that save() would not produce.
    // Content and update time are the same in every row, which leaves importance and id to decide
    // the order.
    void insertRaw(const SqlValue& id, const SqlValue& kind, const SqlValue& tags,
                   const SqlValue& importance) {
        auto st = m_db->prepare(QStringLiteral(
            "INSERT INTO memories (id, kind, content, subject, tags, importance, created_at, updated_at, "
            "last_used_at, use_count) VALUES (?, ?, 'cat food', NULL, ?, ?, 1, 1, NULL, 0)"));
        st.bind(1, id).bind(2, kind).bind(3, tags).bind(4, importance);
        st.run();
    }

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        // Static, so it counts on across tests and each gets its own file. With one shared name, a
        // test would start with the rows of the test before it.
        static int n = 0;
        m_path = m_dir.filePath(QStringLiteral("t%1.db").arg(++n));
        m_db = Database::open(m_path, DbSchema::openOptions());
        m_store = std::make_unique<SqliteMemoryStore>(m_db);
    }
    void cleanup() {
        // The store goes before the connection it was built on.
        m_store.reset();
        m_db.reset();
    }

    void saveReplacesAndReadsBack() {
        MemoryEntry e =
            MemoryEntry::create(QStringLiteral("用户养了一只猫"), 4, MemoryKind::fact,
                                QStringLiteral("用户的猫"), {QStringLiteral("猫"), QStringLiteral("宠物")});
        m_store->save(e);
        // The id is unchanged, so the second save must replace the row: the count stays 1 and the
        // entry read back equals the edited one as a whole.
        e.content = QStringLiteral("用户养了两只猫");
        m_store->save(e);
        QCOMPARE(m_store->count(), 1);
        QCOMPARE(m_store->index(20), QList<MemoryEntry>{e});
        auto st = m_db->prepare(QStringLiteral("SELECT tags FROM memories"));
        QVERIFY(st.step());
        // No blank follows the comma. The patterns that find neighbouring tags, such as %a","cat%,
        // rely on exactly this form.
        QCOMPARE(st.text(0), QStringLiteral("[\"猫\",\"宠物\"]"));
        m_store->remove(e.id);
        QCOMPARE(m_store->count(), 0);
    }

    void indexOrderAndLimit() {
        // Higher importance comes first, then the later update, then the smaller id: d has 5, c
        // was updated at 20, and a and b tie at 10. The limit of 4 drops e, which has the newest
        // update but importance 1.
        m_store->save(make(QStringLiteral("b"), QStringLiteral("x"), 3, 10));
        m_store->save(make(QStringLiteral("a"), QStringLiteral("x"), 3, 10));
        m_store->save(make(QStringLiteral("c"), QStringLiteral("x"), 3, 20));
        m_store->save(make(QStringLiteral("d"), QStringLiteral("x"), 5, 1));
        m_store->save(make(QStringLiteral("e"), QStringLiteral("x"), 1, 99));
        QCOMPARE(ids(m_store->index(4)), (QStringList{"d", "c", "a", "b"}));
        // A blank query (ideographic space included) is the index.
        QCOMPARE(ids(m_store->search(QStringLiteral(" \u3000 "), 2)), (QStringList{"d", "c"}));
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("case folded ASCII") << "CAT" << QStringList{"cat4", "tags"};
        // The match outranks importance. The neighbouring tags a and cat answer the whole query,
        // while cat4, with importance 4 against 1, has only the word cat.
        QTest::newRow("consecutive tags as words") << "a cat" << QStringList{"tags", "cat4"};
        QTest::newRow("percent literal") << "100%" << QStringList{"pct"};
        QTest::newRow("underscore literal") << "a_b" << QStringList{"under"};
        // One-character words are not looked up singly, so the row "x and y" is missed, while the
        // neighbouring tags x and y are found.
        QTest::newRow("one-character words: whole or tags only") << "x y" << QStringList{"xy"};
        // LIKE folds ASCII only and the query is lower-cased first: a stored "ÄPFEL" is never found.
        QTest::newRow("non-ASCII typed upper") << "ÄPFEL" << QStringList{"lower"};
        QTest::newRow("non-ASCII typed lower") << "äpfel" << QStringList{"lower"};
        QTest::newRow("no hit") << "zebra" << QStringList{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        m_store->save(make(QStringLiteral("cat4"), QStringLiteral("my cat is old"), 4, 1));
        m_store->save(make(QStringLiteral("tags"), QStringLiteral("pet"), 1, 1, {"a", "cat"}));
        m_store->save(make(QStringLiteral("pct"), QStringLiteral("battery at 100% now"), 3, 1));
        // A decoy: if the % of "100%" worked as a wildcard, 1000 would match too. The row with axb
        // does the same for the underscore.
        m_store->save(make(QStringLiteral("nopct"), QStringLiteral("battery at 1000 now"), 3, 1));
        m_store->save(make(QStringLiteral("under"), QStringLiteral("file a_b.txt"), 3, 1));
        m_store->save(make(QStringLiteral("nounder"), QStringLiteral("file axb.txt"), 3, 1));
        m_store->save(make(QStringLiteral("xy"), QStringLiteral("q"), 3, 1, {"x", "y"}));
        m_store->save(make(QStringLiteral("xandy"), QStringLiteral("x and y"), 3, 1));
        m_store->save(make(QStringLiteral("upper"), QStringLiteral("ÄPFEL"), 3, 1));
        m_store->save(make(QStringLiteral("lower"), QStringLiteral("äpfel"), 3, 1));
        QCOMPARE(ids(m_store->search(query, 10)), expected);
    }

    void limitKeepsBestScored() {
        // Cutting to the limit before scoring would keep two weak rows, as they have higher
        // importance and later times. The best row must win by matching both words; weak4 follows
        // as the newest of the rest, updated at 104.
        for (int i = 0; i < 5; ++i)
            m_store->save(make(QStringLiteral("weak%1").arg(i), QStringLiteral("cat"), 5, 100 + i));
        m_store->save(make(QStringLiteral("best"), QStringLiteral("black cat"), 1, 1));
        QCOMPARE(ids(m_store->search(QStringLiteral("black cat"), 2)), (QStringList{"best", "weak4"}));
    }

    void unreadableRowsAreSkippedWithALogLine() {
        // Three rows that cannot be read: tags that are no JSON, tags that are an object instead
        // of a list, and an importance that is a word.
        insertRaw(QStringLiteral("bad-tags"), QStringLiteral("fact"), QStringLiteral("cat, food"),
                  std::int64_t(3));
        insertRaw(QStringLiteral("tags-not-list"), QStringLiteral("fact"), QStringLiteral("{}"),
                  std::int64_t(3));
        insertRaw(QStringLiteral("bad-importance"), QStringLiteral("fact"), QStringLiteral("[]"),
                  QStringLiteral("high"));
        // Missing tags are no error: the row reads as having none, and the capitalised kind comes
        // back as fact.
        insertRaw(QStringLiteral("null-tags"), QStringLiteral("Fact"), SqlNull{}, std::int64_t(3));
        // Written by hand rather than by this store: blanks, escapes and a number among the tags.
        insertRaw(QStringLiteral("mixed-tags"), QStringLiteral("event"),
                  QStringLiteral("[ \"a\\\"b\", 1, \"c\" ]"), std::int64_t(2));
        test::LogCapture log;
        const QList<MemoryEntry> index = m_store->index(10);
        QCOMPARE(ids(index), (QStringList{"null-tags", "mixed-tags"}));
        QCOMPARE(index.first().kind, MemoryKind::fact);
        QCOMPARE(index.first().importance, 3);
        QVERIFY(index.first().tags.isEmpty());
        QCOMPARE(index.last().tags, (QStringList{"a\"b", "c"}));
        // One line for each of the three bad rows, and none for the number dropped from
        // mixed-tags. The count is taken before the search below, which goes over the same table
        // again.
        QCOMPARE(log.lines().size(), 3);
        for (const QString& line : log.lines())
            QVERIFY(line.startsWith(QStringLiteral("记忆行解析失败，已跳过：")));
        QCOMPARE(ids(m_store->search(QStringLiteral("cat"), 10)), (QStringList{"null-tags", "mixed-tags"}));
    }

    // The LIKE conditions of the scan (the fallback and the reference of the indexed search).
    void patterns_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("patterns");
        QTest::newRow("one word, case folded")
            << QStringLiteral("  Cat ") << QStringList{QStringLiteral("%cat%")};
        // The whole phrase comes first, then each word of at least two characters, then the words
        // joined by "," the way neighbouring tags are stored.
        QTest::newRow("short word adds no pattern")
            << QStringLiteral("a cat")
            << QStringList{QStringLiteral("%a cat%"), QStringLiteral("%cat%"), QStringLiteral("%a\",\"cat%")};
        QTest::newRow("one-character words only")
            << QStringLiteral("x y") << QStringList{QStringLiteral("%x y%"), QStringLiteral("%x\",\"y%")};
        // The single word is listed once, but the phrase and the joined form keep both copies,
        // since they stand for text in which the word really occurs twice.
        QTest::newRow("repeated word once")
            << QStringLiteral("猫猫 猫猫")
            << QStringList{QStringLiteral("%猫猫 猫猫%"), QStringLiteral("%猫猫%"),
                           QStringLiteral("%猫猫\",\"猫猫%")};
        // U+3000 splits words but is not the blank that joins tags.
        QTest::newRow("ideographic space") << QStringLiteral("考研　计划")
                                           << QStringList{QStringLiteral("%考研　计划%"),
                                                          QStringLiteral("%考研%"), QStringLiteral("%计划%")};
        // There is no blank, so phrase and word are the same and one pattern is enough. Each %, _
        // and backslash gets a backslash in front.
        QTest::newRow("wildcards escaped")
            << QStringLiteral("100%_ok\\") << QStringList{QStringLiteral("%100\\%\\_ok\\\\%")};
    }
    void patterns() {
        QFETCH(QString, query);
        QFETCH(QStringList, patterns);
        // candidatePatterns() is given normalised text here; trimming and lower-casing are what
        // turn "  Cat " into %cat%.
        QCOMPARE(SqliteMemoryStore::candidatePatterns(memory_search::normalise(query)), patterns);
    }

    void escapeLike_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << QStringLiteral("猫") << QStringLiteral("猫");
        QTest::newRow("percent") << QStringLiteral("50%") << QStringLiteral("50\\%");
        QTest::newRow("underscore") << QStringLiteral("a_b") << QStringLiteral("a\\_b");
        // The backslash added for % must not be doubled again.
        QTest::newRow("backslash then percent") << QStringLiteral("\\%") << QStringLiteral("\\\\\\%");
    }
    // Backslashes have to be doubled before the wildcards get theirs. The other way round, a
    // backslash and a percent would end as four backslashes and a percent instead of three.
    void escapeLike() {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(SqliteMemoryStore::escapeLike(text), escaped);
    }

    void filterHasThreeConditionsPerPattern() {
        const auto filter =
            SqliteMemoryStore::filterFor(SqliteMemoryStore::candidatePatterns(QStringLiteral("a cat")));
        // Three patterns, each tried on content, subject and tags, make nine conditions.
        QCOMPARE(filter.where.count(QStringLiteral(" LIKE ? ESCAPE '\\'")), 9);
        QVERIFY(filter.where.startsWith(
            QStringLiteral("content LIKE ? ESCAPE '\\' OR subject LIKE ? ESCAPE '\\' OR "
                           "tags LIKE ? ESCAPE '\\' OR content LIKE")));
        // The placeholders are filled by position, so the arguments must follow the conditions:
        // each pattern three times in a row, once per column.
        QCOMPARE(filter.args,
                 (QStringList{QStringLiteral("%a cat%"), QStringLiteral("%a cat%"), QStringLiteral("%a cat%"),
                              QStringLiteral("%cat%"), QStringLiteral("%cat%"), QStringLiteral("%cat%"),
                              QStringLiteral("%a\",\"cat%"), QStringLiteral("%a\",\"cat%"),
                              QStringLiteral("%a\",\"cat%")}));
    }

    // The index only narrows: on a random table, with saves, replacements and deletions in between, every
    // query gives exactly what the scan gives.
    // Both ways of meeting the candidates: fetched one by one (few of them), or walked in index order.
    void indexedSearchEqualsScan_data() {
        QTest::addColumn<qsizetype>("fewCandidates");
        // The test leaves fewer than 3600 rows, so no query can have a million candidates. The
        // zero below pushes the search the other way.
        QTest::newRow("candidates fetched") << qsizetype(1000000);
        QTest::newRow("memories walked in index order") << qsizetype(0);
    }
    void indexedSearchEqualsScan() {
        QFETCH(qsizetype, fewCandidates);
        m_store->setFewCandidates(fewCandidates);
        // The fixed seed makes a failing query come up again on the next run.
        RandomMemories random(20261215);
        QList<MemoryEntry> entries;
        // Outside a transaction SQLite commits every write by itself, which is slow for thousands
        // of rows.
        m_db->transaction([&] {
            for (int i = 0; i < 3000; ++i) {
                entries << random.entry(i);
                m_store->save(entries.last());
            }
        });
        m_db->transaction([&] {
            for (int i = 0; i < 200; ++i) {
                // This is a copy, so entries keeps the old content, and it also keeps the rows
                // removed below. Later queries therefore ask for text that is no longer stored,
                // which would show anything left behind in the index.
                MemoryEntry changed = entries.at(random.pick(0, int(entries.size()) - 1));
                changed.content = random.text(3, 24);
                m_store->save(changed);
            }
            for (int i = 0; i < 100; ++i)
                m_store->remove(entries.at(random.pick(0, int(entries.size()) - 1)).id);
        });
        // Rows written by hand or by other programs: importance and update time missing, fractional,
        // negative, huge or not numbers at all. They rank as their entries read them, never by the SQL order.
        const QStringList importances{"NULL", "NULL", "NULL",    "2.5",    "4.9",    "-1.5",
                                      "-2",   "0",    "5000000", "-3.0e6", "'high'", "7"};
        const QStringList times{"NULL", "12.7", "-4", "'soon'", "30"};
        m_db->transaction([&] {
            for (int i = 0; i < 600; ++i) {
                // Importance and time are spliced in as SQL literals, so that NULL, 2.5 and 'high'
                // reach the table as they are written. Id and content are bound, because random
                // content may contain quotes.
                auto st = m_db->prepare(
                    QStringLiteral("INSERT INTO memories (id, content, tags, importance, updated_at) "
                                   "VALUES (?, ?, '[]', %1, %2)")
                        .arg(importances.at(random.pick(0, int(importances.size()) - 1)),
                             times.at(random.pick(0, int(times.size()) - 1))));
                st.bind(1, QStringLiteral("odd_%1").arg(i, 3, 10, QLatin1Char('0')))
                    .bind(2, random.text(3, 24));
                st.run();
            }
        });
        const test::LogCapture unreadableRows; // the rows of text importance or update time, each search
        int withHits = 0;
        for (int i = 0; i < 400; ++i) {
            const QString query = random.query(entries);
            const int limit = QList<int>{1, 8, 30, 200}.at(random.pick(0, 3));
            // Whole entries are compared in order, so a wrong rank or a stale field fails just as
            // a missing row does.
            const QList<MemoryEntry> indexed = m_store->search(query, limit);
            const QList<MemoryEntry> scanned = m_store->searchByScan(query, limit);
            if (indexed != scanned)
                QFAIL(qPrintable(
                    QStringLiteral("query «%1» limit %2: %3 against the scan's %4")
                        .arg(query)
                        .arg(limit)
                        .arg(ids(indexed).join(QLatin1Char(',')), ids(scanned).join(QLatin1Char(',')))));
            withHits += indexed.isEmpty() ? 0 : 1;
        }
        // The comparison means something only when most queries find rows.
        QVERIFY2(withHits > 250, qPrintable(QString::number(withHits)));
    }

    void queryCharactersAreLiteral_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("double quotes") << "\"hi\"" << QStringList{"quoted"};
        // None of the test's rows has tags, so the quotes of a stored tag list cannot add hits
        // here.
        QTest::newRow("one double quote") << "\"" << QStringList{"quoted"};
        QTest::newRow("single quote") << "it's" << QStringList{"apostrophe"};
        QTest::newRow("parentheses and operator") << "(NEAR)" << QStringList{"syntax"};
        QTest::newRow("star, caret, colon") << "a*b^c:d" << QStringList{"syntax"};
        QTest::newRow("operator words") << "x AND y" << QStringList{"and"};
        QTest::newRow("minus") << "-x" << QStringList{"minus"};
        QTest::newRow("percent and underscore") << "%_" << QStringList{"wild"};
        QTest::newRow("symbols nobody stored") << "！？#@" << QStringList{};
        QTest::newRow("control character only") << "\x01" << QStringList{};
        // A blank query is the memory index, as the memory page expects when its search box is emptied.
        QTest::newRow("spaces only") << " \u3000 " << QStringList{"and", "apostrophe"};
    }
    void queryCharactersAreLiteral() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        m_store->save(make(QStringLiteral("quoted"), QStringLiteral("he said \"hi\""), 3, 1));
        m_store->save(make(QStringLiteral("apostrophe"), QStringLiteral("it's late"), 3, 2));
        m_store->save(make(QStringLiteral("syntax"), QStringLiteral("(near) a*b^c:d"), 3, 1));
        m_store->save(make(QStringLiteral("and"), QStringLiteral("x and y"), 4, 1));
        m_store->save(make(QStringLiteral("minus"), QStringLiteral("a-x"), 2, 1));
        m_store->save(make(QStringLiteral("wild"), QStringLiteral("100%_"), 2, 1));
        // Holds the words hi and near without the signs around them, so neither "hi" in quotes nor
        // NEAR in brackets may find it.
        m_store->save(make(QStringLiteral("plain"), QStringLiteral("hi near x"), 1, 1));
        // The limit matters for the blank query: "and" leads with importance 4, then apostrophe
        // beats the other rows of importance 3 by its later update.
        QCOMPARE(ids(m_store->search(query, 2)), expected);
        // Ten is more than the seven rows stored, so nothing is cut and the full results are
        // compared.
        QCOMPARE(m_store->search(query, 10), m_store->searchByScan(query, 10));
    }

    // Rows written past the store (another program, an older build) still reach the index.
    void writesByOtherConnectionsAreIndexed() {
        m_store->save(make(QStringLiteral("kept"), QStringLiteral("用户喜欢猫"), 3, 1));
        m_store->save(make(QStringLiteral("changed"), QStringLiteral("用户喜欢狗"), 3, 1));
        m_store->save(make(QStringLiteral("deleted"), QStringLiteral("用户喜欢鱼"), 3, 1));
        // Searching once before the outside writes shows that the index already answers, so the
        // checks below are about changes to it.
        QCOMPARE(ids(m_store->search(QStringLiteral("狗"), 10)), QStringList{"changed"});
        // INSERT OR REPLACE deletes the old row without firing delete triggers unless
        // recursive_triggers is on, so the last statement is the one most likely to leave old
        // words in the index.
        rawExec(m_path,
                QStringLiteral(
                    "INSERT INTO memories (id, content, tags, importance) VALUES ('raw', '猫和狗', '[]', 5);"
                    "UPDATE memories SET content = '用户喜欢兔子' WHERE id = 'changed';"
                    "DELETE FROM memories WHERE id = 'deleted';"
                    "INSERT OR REPLACE INTO memories (id, content, tags, importance) "
                    "VALUES ('kept', '用户喜欢猫咪', '[\"猫\"]', 3);"));
        QCOMPARE(ids(m_store->search(QStringLiteral("狗"), 10)), QStringList{"raw"});
        QCOMPARE(ids(m_store->search(QStringLiteral("兔子"), 10)), QStringList{"changed"});
        QCOMPARE(ids(m_store->search(QStringLiteral("鱼"), 10)), QStringList{});
        QCOMPARE(ids(m_store->search(QStringLiteral("猫咪"), 10)), QStringList{"kept"});
        // Raw has importance 5 and kept 3; changed now speaks of a rabbit and is not among them.
        QCOMPARE(ids(m_store->search(QStringLiteral("猫"), 10)), (QStringList{"raw", "kept"}));
    }

    void damagedIndexStillAnswers_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("logged");
        QTest::newRow("index dropped") << "DROP TABLE memories_fts"
                                       << "记忆搜索索引";
        QTest::newRow("index blocks garbled")
            << "UPDATE memories_fts_data SET block = x'00ff00ff' WHERE id > 10"
            << "记忆搜索索引出错，重新建立";
        // Unreadable even to DROP: rebuilding fails, so the search scans.
        QTest::newRow("index data emptied") << "DELETE FROM memories_fts_data"
                                            << "记忆搜索索引重建失败";
        // Writes after this are not noted; the first use finds the index incomplete and rebuilds it.
        QTest::newRow("triggers dropped")
            << "DROP TRIGGER memories_fts_after_insert; DROP TRIGGER memories_fts_before_insert;"
               "INSERT INTO memories (id, content, tags, importance) VALUES ('late', '猫来了', '[]', 1)"
            << "记忆搜索索引缺了部分";
    }
    void damagedIndexStillAnswers() {
        QFETCH(QString, damage);
        QFETCH(QString, logged);
        // Odd numbers get the cat, so 20 of the 40 rows match.
        for (int i = 0; i < 40; ++i)
            m_store->save(make(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')),
                               i % 2 ? QStringLiteral("用户的猫") : QStringLiteral("用户的狗"), 1 + i % 5,
                               i));
        // Damaged while the app was closed: the next start opens a new connection.
        m_store.reset();
        // The connection has to be closed too: the damage is done from outside, and the index must
        // be met by a connection that has not used it.
        m_db.reset();
        rawExec(m_path, damage);
        m_db = Database::open(m_path, DbSchema::openOptions());
        // Capturing starts before the store is built, so the line is caught whether the
        // constructor or the first search notices the damage.
        test::LogCapture log;
        SqliteMemoryStore fresh(m_db);
        const QList<MemoryEntry> found = fresh.search(QStringLiteral("猫"), 100);
        QCOMPARE(found, fresh.searchByScan(QStringLiteral("猫"), 100));
        // The row "late", added after the triggers were dropped, is the 21st match.
        QCOMPARE(found.size(),
                 QString(QTest::currentDataTag()) == QLatin1String("triggers dropped") ? 21 : 20);
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Later saves and searches keep working, whether the index came back or not.
        fresh.save(make(QStringLiteral("new"), QStringLiteral("新来的猫"), 5, 99));
        // The new row ties with m39 on importance 5 and wins by time, 99 against 39. With no hit,
        // value(0) gives a default entry, so the comparison fails instead of reading past the end.
        QCOMPARE(fresh.search(QStringLiteral("猫"), 1).value(0).id, QStringLiteral("new"));
    }
};

// Runs the tests under a QCoreApplication, without a display. The moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMemoryStore)
#include "tst_memory_store.moc"
