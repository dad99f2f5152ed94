/*
 * Checks how a memory provider loads, searches and deletes, and what it keeps when the store
 * fails. One provider over 620 stored entries serves the first five tests, which run in declared
 * order and build on each other: the load shows 500, a search narrows that to 3, a blank search
 * restores it, and a deletion leaves 499 for the failure test. Reordering them or running one
 * alone changes the numbers they expect. The last two tests use their own databases and providers.
 */
#include "controllers/providers/memory_provider.h"
#include "services/storage/db_schema.h"
#include "services/storage/memory_store.h"
#include "support/run_task.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

namespace {

// Fails on demand, to show that failures keep what the page had.
class FlakyStore : public MemoryStore {
public:
    // Wraps a real store, so calls behave normally until failing is set.
    explicit FlakyStore(std::shared_ptr<MemoryStore> inner)
        : m_inner(std::move(inner)) {}
    // Has no check(), so saving works even while failing is set.
    void save(const MemoryEntry& e) override { m_inner->save(e); }
    void remove(const QString& id) override {
        // Throws before forwarding, so a failed removal leaves the entry in the inner store.
        check();
        m_inner->remove(id);
    }
    int count() override {
        check();
        return m_inner->count();
    }
    QList<MemoryEntry> index(int limit) override {
        check();
        return m_inner->index(limit);
    }
    QList<MemoryEntry> search(const QString& q, int limit) override {
        check();
        return m_inner->search(q, limit);
    }
    // Changed by the test only between finished tasks, so a single load or search sees one value
    // throughout.
    bool failing = false;

private:
    void check() {
        if (failing)
            throw TaviException(QStringLiteral("数据库忙"));
    }
    std::shared_ptr<MemoryStore> m_inner;
};

} // namespace

class TestMemoryProvider : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared so that reverse destruction takes the tester first, then the provider whose model
    // it watches, then the stores and the database.
    std::shared_ptr<Database> m_db;
    std::shared_ptr<FlakyStore> m_store;
    std::unique_ptr<MemoryProvider> m_provider;
    std::unique_ptr<QAbstractItemModelTester> m_tester;

private Q_SLOTS:
    // Runs once for the whole class, unlike init(), which is why changes made by one test are
    // still there in the next.
    void initTestCase() {
        m_db = Database::open(m_dir.filePath(QStringLiteral("m.db")), DbSchema::openOptions());
        auto sqlite = std::make_shared<SqliteMemoryStore>(m_db);
        // One transaction groups all the inserts, so SQLite does not commit 620 times.
        m_db->transaction([&] {
            for (int i = 0; i < 620; ++i) {
                // The remainder is 7 for i = 7, 257 and 507, so exactly three entries mention the
                // tea. Importance is 1 + i % 5 and cycles through 1 to 5.
                const QString content = i % 250 == 7 ? QStringLiteral("用户喜欢喝乌龙茶 %1").arg(i)
                                                     : QStringLiteral("普通的事 %1").arg(i);
                sqlite->save(MemoryEntry::create(content, 1 + i % 5, MemoryKind::fact, std::nullopt, {}));
            }
        });
        m_store = std::make_shared<FlakyStore>(sqlite);
        m_provider = std::make_unique<MemoryProvider>(m_store);
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_provider->entriesModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void loadListsTheIndexAndTheTotal() {
        // The provider reports loading before the first load has even been started.
        QVERIFY(m_provider->loading());
        tavi::test::runTask(m_provider->load());
        QVERIFY(!m_provider->loading());
        // The page stops at 500 entries, while the total is counted separately and covers all 620.
        QCOMPARE(m_provider->entries().size(), 500);
        QCOMPARE(m_provider->entriesModel()->rowCount(), 500);
        QCOMPARE(m_provider->total(), 620);
        // The list is sorted with the highest importance first; 124 of the entries have 5.
        QCOMPARE(m_provider->entries().first().importance, 5);
    }

    void searchKeepsTheTotal() {
        tavi::test::runTask(m_provider->search(QStringLiteral("  乌龙茶 ")));
        // Surrounding blanks are trimmed from the query before it is kept.
        QCOMPARE(m_provider->query(), QStringLiteral("乌龙茶"));
        QVERIFY(m_provider->searching());
        QCOMPARE(m_provider->entries().size(), 3);
        QCOMPARE(m_provider->total(), 620);
        QVERIFY(m_provider->entriesModel()
                    ->index(0, 0)
                    .data(MemoryListModel::ContentRole)
                    .toString()
                    .contains(QStringLiteral("乌龙茶")));
    }

    void blankSearchLoads() {
        // Trimming leaves nothing to search for, so this goes back to the plain list and ends the
        // search state.
        tavi::test::runTask(m_provider->search(QStringLiteral("   ")));
        QVERIFY(!m_provider->searching());
        QCOMPARE(m_provider->query(), QString());
        QCOMPARE(m_provider->entries().size(), 500);
    }

    void deleteRemovesAtOnce() {
        const QString id = m_provider->entries().at(3).id;
        tavi::test::runTask(m_provider->remove(id));
        QCOMPARE(m_provider->total(), 619);
        // The store still has 120 entries that were not shown, yet the page shrinks to 499: the
        // row is taken out and the list is not refilled.
        QCOMPARE(m_provider->entries().size(), 499);
        for (const auto& e : m_provider->entries())
            QVERIFY(e.id != id);
    }

    void failuresKeepWhatWasShown() {
        // A copy of the list, to compare with after the three failing calls.
        const auto before = m_provider->entries();
        m_store->failing = true;
        tavi::test::runTask(m_provider->load());
        tavi::test::runTask(m_provider->search(QStringLiteral("乌龙茶")));
        tavi::test::runTask(m_provider->remove(before.first().id));
        m_store->failing = false;
        // A failed load must clear the loading state too, or the page would wait forever.
        QVERIFY(!m_provider->loading());
        QCOMPARE(m_provider->entries(), before);
        QCOMPARE(m_provider->total(), 619);
    }

    // Each row carries what a memory card shows, the use count included.
    void rowsCarryWhatTheCardsShow() {
        auto store = std::make_shared<SqliteMemoryStore>(
            Database::open(m_dir.filePath(QStringLiteral("r.db")), DbSchema::openOptions()));
        MemoryEntry e =
            MemoryEntry::create(QStringLiteral("喜欢乌龙茶"), 4, MemoryKind::preference,
                                QStringLiteral("饮品"), {QStringLiteral("茶"), QStringLiteral("口味")});
        // create() takes no use count, so it is set by hand before saving.
        e.useCount = 7;
        store->save(e);
        MemoryProvider provider(store);
        tavi::test::runTask(provider.load());
        const QModelIndex row = provider.entriesModel()->index(0, 0);
        const auto roles = provider.entriesModel()->roleNames();
        // Finds the role number from its name, which also checks the names a view binds to.
        auto role = [&](const char* name) { return row.data(roles.key(name)); };
        QCOMPARE(role("memoryId").toString(), e.id);
        QCOMPARE(role("kind").toString(), QStringLiteral("preference"));
        QCOMPARE(role("subject").toString(), QStringLiteral("饮品"));
        QCOMPARE(role("tags").toStringList(), e.tags);
        QCOMPARE(role("importance").toInt(), 4);
        QCOMPARE(role("updatedAt").toLongLong(), e.updatedAt);
        QCOMPARE(role("useCount").toInt(), 7);
    }

    void totalNeverGoesBelowZero() {
        auto empty = std::make_shared<SqliteMemoryStore>(
            Database::open(m_dir.filePath(QStringLiteral("e.db")), DbSchema::openOptions()));
        const MemoryEntry lone =
            MemoryEntry::create(QStringLiteral("唯一"), 3, MemoryKind::fact, std::nullopt, {});
        MemoryProvider provider(empty);
        tavi::test::runTask(provider.load());
        QCOMPARE(provider.total(), 0);
        empty->save(lone); // saved after the count was taken
        // The store does hold the entry, so the removal succeeds, but the total was counted as 0.
        // Subtracting one would give -1, so it has to stop at 0.
        tavi::test::runTask(provider.remove(lone.id));
        QCOMPARE(provider.total(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMemoryProvider)
#include "tst_memory_provider.moc"
