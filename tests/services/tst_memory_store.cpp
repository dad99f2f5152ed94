/*
 * Tests SqliteMemoryStore on a real database file: replacing entries, the order of index(),
 * matching and ranking in search(), and rows that cannot be parsed. Entries get fixed ids,
 * importance and times, and results are reduced to id lists, so one comparison checks both
 * membership and order. Unreadable rows are inserted with plain SQL. Qt Test runs init() before
 * each slot and each data row, so nothing saved for one case can show up in another.
 */
#include "services/db_schema.h"
#include "services/memory_store.h"

#include "support/test_env.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

namespace {

MemoryEntry make(const QString& id, const QString& content, int importance, std::int64_t updatedAt,
                 const QStringList& tags = {}, const std::optional<QString>& subject = std::nullopt) {
    MemoryEntry e;
    e.id = id;
    e.content = content;
    e.importance = importance;
    // Both times get the same value, so a test has a single timestamp to reason about.
    e.createdAt = updatedAt;
    e.updatedAt = updatedAt;
    e.tags = tags;
    e.subject = subject;
    return e;
}

QStringList ids(const QList<MemoryEntry>& entries) {
    QStringList out;
    for (const auto& e : entries)
        out << e.id;
    return out;
}

} // namespace

class TestMemoryStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<Database> m_db;
    std::unique_ptr<SqliteMemoryStore> m_store;

    // Takes SqlValue so that a test can choose the stored type, such as text in the importance
    // column or NULL tags. The content is always 'cat food', so a search for "cat" matches every
    // row written here.
    void insertRaw(const QString& id, const SqlValue& kind, const SqlValue& tags,
                   const SqlValue& importance) {
        auto st = m_db->prepare(QStringLiteral(
            "INSERT INTO memories (id, kind, content, subject, tags, importance, created_at, updated_at, "
            "last_used_at, use_count) VALUES (?, ?, 'cat food', NULL, ?, ?, 1, 1, NULL, 0)"));
        // Parameters are numbered from 1, in the order of the question marks.
        st.bind(1, id).bind(2, kind).bind(3, tags).bind(4, importance);
        st.run();
    }

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        // Gives each run a new file name in the shared directory, so the store starts empty.
        static int n = 0;
        m_db = Database::open(m_dir.filePath(QStringLiteral("t%1.db").arg(++n)), DbSchema::openOptions());
        m_store = std::make_unique<SqliteMemoryStore>(m_db);
    }
    void cleanup() {
        // The store is released first because it was built on the database.
        m_store.reset();
        m_db.reset();
    }

    void saveReplacesAndReadsBack() {
        MemoryEntry e =
            MemoryEntry::create(QStringLiteral("用户养了一只猫"), 4, MemoryKind::fact,
                                QStringLiteral("用户的猫"), {QStringLiteral("猫"), QStringLiteral("宠物")});
        m_store->save(e);
        // Same id with new content: the second save must replace the row, so the count stays 1.
        e.content = QStringLiteral("用户养了两只猫");
        m_store->save(e);
        QCOMPARE(m_store->count(), 1);
        // Compares the whole entry and not just its id, so the new content has to come back.
        QCOMPARE(m_store->index(20), QList<MemoryEntry>{e});
        // Reads the column directly to pin the stored form: a compact JSON array with the Chinese
        // characters unescaped.
        auto st = m_db->prepare(QStringLiteral("SELECT tags FROM memories"));
        QVERIFY(st.step());
        QCOMPARE(st.text(0), QStringLiteral("[\"猫\",\"宠物\"]"));
        m_store->remove(e.id);
        QCOMPARE(m_store->count(), 0);
    }

    void indexOrderAndLimit() {
        m_store->save(make(QStringLiteral("b"), QStringLiteral("x"), 3, 10));
        m_store->save(make(QStringLiteral("a"), QStringLiteral("x"), 3, 10));
        m_store->save(make(QStringLiteral("c"), QStringLiteral("x"), 3, 20));
        m_store->save(make(QStringLiteral("d"), QStringLiteral("x"), 5, 1));
        m_store->save(make(QStringLiteral("e"), QStringLiteral("x"), 1, 99));
        // Higher importance comes first, then the later update, then the smaller id. So d (5)
        // leads, c (time 20) follows, and a precedes b although b was saved first. The limit of 4
        // drops e, which is newest but has importance 1.
        QCOMPARE(ids(m_store->index(4)), (QStringList{"d", "c", "a", "b"}));
        // A blank query (ideographic space included) is the index.
        QCOMPARE(ids(m_store->search(QStringLiteral(" \u3000 "), 2)), (QStringList{"d", "c"}));
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("case folded ASCII") << "CAT" << QStringList{"cat4", "tags"};
        // The entry with the tags "a" and "cat" overtakes cat4 despite importance 1 against 4, the
        // reverse of the row above.
        QTest::newRow("consecutive tags as words") << "a cat" << QStringList{"tags", "cat4"};
        // An unescaped % would act as a wildcard and also find "battery at 1000 now".
        QTest::newRow("percent literal") << "100%" << QStringList{"pct"};
        // An unescaped _ would stand for any one character and also find "axb".
        QTest::newRow("underscore literal") << "a_b" << QStringList{"under"};
        // The entry "x and y" contains both letters but must not be found, since single characters
        // do not count as hits inside content.
        QTest::newRow("one-character words: whole or tags only") << "x y" << QStringList{"xy"};
        // LIKE folds ASCII only and the query is lower-cased first: a stored "ÄPFEL" is never found.
        QTest::newRow("non-ASCII typed upper") << "ÄPFEL" << QStringList{"lower"};
        QTest::newRow("non-ASCII typed lower") << "äpfel" << QStringList{"lower"};
        QTest::newRow("no hit") << "zebra" << QStringList{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // Several entries are near misses of another one, such as nopct for pct, nounder for under
        // and xandy for xy. A match that is too loose shows up as an extra id.
        m_store->save(make(QStringLiteral("cat4"), QStringLiteral("my cat is old"), 4, 1));
        m_store->save(make(QStringLiteral("tags"), QStringLiteral("pet"), 1, 1, {"a", "cat"}));
        m_store->save(make(QStringLiteral("pct"), QStringLiteral("battery at 100% now"), 3, 1));
        m_store->save(make(QStringLiteral("nopct"), QStringLiteral("battery at 1000 now"), 3, 1));
        m_store->save(make(QStringLiteral("under"), QStringLiteral("file a_b.txt"), 3, 1));
        m_store->save(make(QStringLiteral("nounder"), QStringLiteral("file axb.txt"), 3, 1));
        m_store->save(make(QStringLiteral("xy"), QStringLiteral("q"), 3, 1, {"x", "y"}));
        m_store->save(make(QStringLiteral("xandy"), QStringLiteral("x and y"), 3, 1));
        m_store->save(make(QStringLiteral("upper"), QStringLiteral("ÄPFEL"), 3, 1));
        m_store->save(make(QStringLiteral("lower"), QStringLiteral("äpfel"), 3, 1));
        // The limit equals the ten saved entries, so it cannot hide an unexpected hit.
        QCOMPARE(ids(m_store->search(query, 10)), expected);
    }

    void limitKeepsBestScored() {
        for (int i = 0; i < 5; ++i)
            m_store->save(make(QStringLiteral("weak%1").arg(i), QStringLiteral("cat"), 5, 100 + i));
        // Lowest importance and oldest time, so only the better text match can put it first.
        m_store->save(make(QStringLiteral("best"), QStringLiteral("black cat"), 1, 1));
        // Cutting to two rows by importance before scoring would lose "best". Second place goes to
        // weak4, the newest of five otherwise equal entries (time 104).
        QCOMPARE(ids(m_store->search(QStringLiteral("black cat"), 2)), (QStringList{"best", "weak4"}));
    }

    void unreadableRowsAreSkippedWithALogLine() {
        // This text is not a JSON array, so the row cannot be read. The next row fails because its
        // importance is the word "high".
        insertRaw(QStringLiteral("bad-tags"), QStringLiteral("fact"), QStringLiteral("cat, food"),
                  std::int64_t(3));
        insertRaw(QStringLiteral("bad-importance"), QStringLiteral("fact"), QStringLiteral("[]"),
                  QStringLiteral("high"));
        // This row is readable: NULL tags become an empty list, and 'Fact' with a capital still
        // comes back as MemoryKind::fact.
        insertRaw(QStringLiteral("null-tags"), QStringLiteral("Fact"), SqlNull{}, std::int64_t(3));
        test::LogCapture log;
        const QList<MemoryEntry> index = m_store->index(10);
        QCOMPARE(ids(index), QStringList{"null-tags"});
        QCOMPARE(index.first().kind, MemoryKind::fact);
        QVERIFY(index.first().tags.isEmpty());
        // One line for each bad row. The count is taken before the search below, which meets the
        // same rows again.
        QCOMPARE(log.lines().size(), 2);
        for (const QString& line : log.lines())
            QVERIFY(line.startsWith(QStringLiteral("记忆行解析失败，已跳过：")));
        // All three rows contain "cat", so search() has to skip the unreadable ones just as
        // index() does.
        QCOMPARE(ids(m_store->search(QStringLiteral("cat"), 10)), QStringList{"null-tags"});
    }
};

// Starts the tests without a GUI application. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMemoryStore)
#include "tst_memory_store.moc"
