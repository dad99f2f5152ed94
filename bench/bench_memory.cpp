// Memory index(20) and keyword searches at 1,000, 10,000 and 100,000 stored memories: each search by the
// full LIKE scan and through the FTS index, side by side in one run, with the sizes of the table and of the
// index. Both must give the same entries; the benchmark stops with status 1 if they do not.
#include "services/storage/db_schema.h"
#include "services/storage/memory_store.h"

#include "bench_timing.h"
#include <QCoreApplication>

#include <QTemporaryDir>

#include <cstdio>
#include <random>

using namespace tavi;
using tavi::bench::medianMicros;

namespace {

const QStringList kWords{
    QStringLiteral("咖啡"),   QStringLiteral("早上"),   QStringLiteral("考研"),    QStringLiteral("猫"),
    QStringLiteral("跑步"),   QStringLiteral("日语"),   QStringLiteral("妈妈"),    QStringLiteral("项目"),
    QStringLiteral("生日"),   QStringLiteral("香菜"),   QStringLiteral("周末"),    QStringLiteral("电影"),
    QStringLiteral("python"), QStringLiteral("coffee"), QStringLiteral("morning"), QStringLiteral("杭州"),
    QStringLiteral("面试"),   QStringLiteral("吉他"),   QStringLiteral("减肥"),    QStringLiteral("旅行")};

MemoryEntry sample(int i, std::mt19937& rng) {
    std::uniform_int_distribution<int> word(0, int(kWords.size()) - 1);
    const QString a = kWords.at(word(rng));
    const QString b = kWords.at(word(rng));
    MemoryEntry e;
    e.id = QStringLiteral("mem_bench_%1").arg(i, 7, 10, QLatin1Char('0'));
    e.kind = MemoryKind(i % 5);
    e.content = QStringLiteral("用户提到%1和%2的事，第 %3 条记忆。").arg(a, b).arg(i);
    // One row in a thousand holds a word no other row has: the rare query.
    if (i % 1000 == 7)
        e.content += QStringLiteral("还养过一只长颈鹿。");
    if (i % 3 == 0)
        e.subject = QStringLiteral("用户本人");
    e.tags = {a, b};
    e.importance = 1 + i % 5;
    e.createdAt = 1700000000000 + i;
    e.updatedAt = e.createdAt;
    return e;
}

// Bytes of the b-trees whose name matches the LIKE pattern.
double megabytes(Database& db, const QString& namePattern) {
    SqlStatement st = db.prepare(QStringLiteral("SELECT SUM(pgsize) FROM dbstat WHERE name LIKE ?"));
    st.bind(1, namePattern);
    return st.step() ? double(st.int64(0)) / (1024.0 * 1024.0) : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QList<std::pair<const char*, QString>> queries{
        {"rare, 2 chars", QStringLiteral("颈鹿")},  {"common, 2 chars", QStringLiteral("咖啡")},
        {"two words", QStringLiteral("咖啡 早上")}, {"absent, 2 words", QStringLiteral("斑马 潜水")},
        {"ascii word", QStringLiteral("Coffee")},
    };
    for (const int n : {1000, 10000, 100000}) {
        QTemporaryDir dir;
        auto db = Database::open(dir.filePath(QStringLiteral("bench.db")), DbSchema::openOptions());
        SqliteMemoryStore store(db);
        std::mt19937 rng(42);
        db->transaction([&] {
            for (int i = 0; i < n; ++i)
                store.save(sample(i, rng));
        });
        const double table = megabytes(*db, QStringLiteral("memories")) +
                             megabytes(*db, QStringLiteral("sqlite_autoindex_memories_%")) +
                             megabytes(*db, QStringLiteral("idx_memories_%"));
        std::printf(
            "\n%d memories: table with its indexes %.1f MB, search index %.1f MB; index(20) %.1f us\n", n,
            table, megabytes(*db, QStringLiteral("memories_fts%")),
            medianMicros(31, [&] { store.index(20); }));
        std::printf("  %-18s %14s %14s %8s %8s\n", "query (limit 8)", "scan us", "indexed us", "speed-up",
                    "hits");
        for (const auto& [label, query] : queries) {
            QList<MemoryEntry> scanned, indexed;
            const double scan =
                medianMicros(n >= 100000 ? 5 : 11, [&] { scanned = store.searchByScan(query, 8); });
            const double fast = medianMicros(31, [&] { indexed = store.search(query, 8); });
            if (scanned != indexed) {
                std::printf("  %s: the indexed search differs from the scan\n", label);
                return 1;
            }
            // Hits before the cut at 8: what the search had to rank.
            const qsizetype hits = store.searchByScan(query, 1000000).size();
            std::printf("  %-18s %14.1f %14.1f %7.0fx %8lld\n", label, scan, fast, scan / fast,
                        (long long)hits);
        }
    }
    return 0;
}
