/*
 * Pins down how memory entries are scored against a query, ranked, created and written out. Qt
 * Test runs a slot that has a _data partner once per row of the partner's table, and QFETCH reads
 * the cells by column name, so names and types must match on both sides. The slots share no state.
 * The ranking test builds on the sums that the score table fixes.
 */
#include "core/memory/memory_store.h"

#include <QTest>

using namespace tavi;

namespace {

// Fills the fields directly instead of going through MemoryEntry::create, so no clamping comes
// between a row and its result. The id is the same for each entry; tests that depend on ids must
// set their own.
MemoryEntry entry(const QString& content, const std::optional<QString>& subject, const QStringList& tags,
                  int importance) {
    MemoryEntry e;
    e.id = QStringLiteral("mem_x");
    e.content = content;
    e.subject = subject;
    e.tags = tags;
    e.importance = importance;
    return e;
}

} // namespace

class TestMemorySearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected sums fit one pattern: 10 plus the query's length if the whole query occurs, 3
    // plus the length for each query word found, and twice the importance once something has hit.
    // The first row gives 13 + 6 + 8 = 27.
    void score_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<int>("importance");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("score");
        QTest::newRow("whole query and its word") << "my cat is old"
                                                  << "" << QStringList{} << 4 << "cat" << 27;
        QTest::newRow("no hit is zero, importance ignored") << "dog"
                                                            << "" << QStringList{} << 5 << "cat" << 0;
        QTest::newRow("whole two-word query") << "a cat sleeps"
                                              << "" << QStringList{} << 1 << "a cat" << 15 + 6 + 2;
        // The whole query is not one run in the content, so its part is missing: 6 for "cat", 7
        // for "bird", 4 for importance 2.
        QTest::newRow("words apart") << "cat and bird"
                                     << "" << QStringList{} << 2 << "cat bird" << 6 + 7 + 4;
        // The short word neither scores nor blocks; tags are joined by blanks in the haystack.
        QTest::newRow("tags joined by blanks") << "x"
                                               << "" << QStringList{"a", "cat"} << 3 << "a cat" << 15 + 6 + 6;
        QTest::newRow("subject counts, upper case folded")
            << "x"
            << "Tom" << QStringList{} << 2 << "tom" << 13 + 6 + 4;
        QTest::newRow("repeated word counts twice") << "cat"
                                                    << "" << QStringList{} << 1 << "cat cat" << 6 + 6 + 2;
        // One-character words earn nothing and "x y" is not contiguous, so there is no hit for the
        // importance to add to.
        QTest::newRow("only one-character words, not contiguous") << "x and y"
                                                                  << "" << QStringList{} << 3 << "x y" << 0;
    }
    void score() {
        QFETCH(QString, content);
        QFETCH(QString, subject);
        QFETCH(QStringList, tags);
        QFETCH(int, importance);
        QFETCH(QString, query);
        QFETCH(int, score);
        const auto subj = subject.isEmpty() ? std::nullopt : std::optional<QString>(subject);
        QCOMPARE(
            memory_search::score(entry(content, subj, tags, importance), memory_search::normalise(query)),
            score);
    }

    // Strong scores 29, the three ties 25 each, weak 21 and miss 0. With a limit of 4, weak falls
    // out although it is first in the input; cutting before sorting would have kept it.
    void rankCutsAfterSortingAndBreaksTiesInIndexOrder() {
        MemoryEntry weak = entry(QStringLiteral("cat"), std::nullopt, {}, 1);
        weak.id = QStringLiteral("a");
        MemoryEntry strong = entry(QStringLiteral("cat"), std::nullopt, {}, 5);
        strong.id = QStringLiteral("b");
        MemoryEntry tieOld = entry(QStringLiteral("cat"), std::nullopt, {}, 3);
        tieOld.id = QStringLiteral("c");
        tieOld.updatedAt = 1;
        MemoryEntry tieNew = tieOld;
        tieNew.id = QStringLiteral("d");
        tieNew.updatedAt = 2;
        // Shares score and time with tieNew and comes after it in the input, so its place ahead of
        // "d" can only come from the smaller id.
        MemoryEntry tieNewSmallerId = tieNew;
        tieNewSmallerId.id = QStringLiteral("0");
        MemoryEntry miss = entry(QStringLiteral("dog"), std::nullopt, {}, 5);
        const QList<MemoryEntry> ranked = memory_search::rank(
            {weak, tieOld, miss, tieNew, strong, tieNewSmallerId}, QStringLiteral("cat"), 4);
        QStringList ids;
        for (const auto& e : ranked)
            ids << e.id;
        QCOMPARE(ids, (QStringList{"b", "0", "d", "c"}));
    }

    // Importance is held to 1 through 5: 9 becomes 5 and 0 becomes 1.
    void createClampsImportance_data() {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("stored");
        QTest::newRow("above") << 9 << 5;
        QTest::newRow("below") << 0 << 1;
        QTest::newRow("inside") << 4 << 4;
    }
    void createClampsImportance() {
        QFETCH(int, given);
        QFETCH(int, stored);
        const MemoryEntry e =
            MemoryEntry::create(QStringLiteral("c"), given, MemoryKind::event, std::nullopt, {});
        QCOMPARE(e.importance, stored);
        QVERIFY(e.id.startsWith(QStringLiteral("mem_")));
        QCOMPARE(e.createdAt, e.updatedAt);
        QCOMPARE(e.useCount, 0);
        QVERIFY(!e.lastUsedAt);
    }

    void indexLine_data() {
        // The kind travels as an int and is cast back in the slot, so the enum need not be known
        // to Qt's meta-type system.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("line");
        QTest::newRow("with subject") << int(MemoryKind::fact) << "用户的猫"
                                      << "- [fact]（用户的猫） 叫咪咪";
        QTest::newRow("no subject: one blank") << int(MemoryKind::preference) << ""
                                               << "- [preference] 叫咪咪";
        QTest::newRow("summary") << int(MemoryKind::summary) << ""
                                 << "- [summary] 叫咪咪";
    }
    void indexLine() {
        QFETCH(int, kind);
        QFETCH(QString, subject);
        QFETCH(QString, line);
        MemoryEntry e =
            entry(QStringLiteral("叫咪咪"), subject.isEmpty() ? std::nullopt : std::optional(subject), {}, 3);
        e.kind = MemoryKind(kind);
        QCOMPARE(e.toIndexLine(), line);
    }

    void jsonRoundTripKeepsKeyOrder() {
        MemoryEntry e = MemoryEntry::create(QStringLiteral("c"), 3, MemoryKind::relation, QStringLiteral("s"),
                                            {QStringLiteral("t1"), QStringLiteral("t2")});
        // Set so that the optional field makes the round trip with a value in it.
        e.lastUsedAt = 42;
        const Json json = e.toJson();
        QStringList keys;
        for (const auto& [key, value] : json.items())
            keys << QString::fromStdString(key);
        QCOMPARE(keys, (QStringList{"id", "kind", "content", "subject", "tags", "importance", "created_at",
                                    "updated_at", "last_used_at", "use_count"}));
        QCOMPARE(MemoryEntry::fromJson(json), e);
        // In the row form the tags are a single string containing JSON text, not an array. Dumping
        // that string adds the outer quotes and escapes the inner ones.
        QCOMPARE(dumpJsonText(memoryRowOf(e)["tags"]), QStringLiteral("\"[\\\"t1\\\",\\\"t2\\\"]\""));
    }
};

// Generates a main() without a GUI application. The moc output has to be included below because
// the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestMemorySearch)
#include "tst_memory_search.moc"
