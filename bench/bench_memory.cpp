// Memory index(20) and a two-word search at 1,000, 10,000 and 100,000 stored memories.
// The search scans with LIKE (no index can serve "%word%"), so its time is expected to grow with the table.
#include "services/db_schema.h"
#include "services/memory_store.h"

#include "bench_timing.h"
#include <QCoreApplication>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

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
    if (i % 3 == 0)
        e.subject = QStringLiteral("用户本人");
    e.tags = {a, b};
    e.importance = 1 + i % 5;
    e.createdAt = 1700000000000 + i;
    e.updatedAt = e.createdAt;
    return e;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("%10s %14s %16s %10s %16s %10s\n", "memories", "index(20) us", "search(2w) us", "hits",
                "search(rare) us", "hits");
    for (const int n : {1000, 10000, 100000}) {
        QTemporaryDir dir;
        auto db = Database::open(dir.filePath(QStringLiteral("bench.db")), DbSchema::openOptions());
        SqliteMemoryStore store(db);
        std::mt19937 rng(42);
        db->transaction([&] {
            for (int i = 0; i < n; ++i)
                store.save(sample(i, rng));
        });
        qsizetype hits = 0;
        const double index = medianMicros(31, [&] { store.index(20); });
        // Each word is in about a tenth of the rows: a common query.
        const double search =
            medianMicros(11, [&] { hits = store.search(QStringLiteral("咖啡 早上"), 8).size(); });
        qsizetype rareHits = 0;
        // Words no row holds: the cost of the scan alone.
        const double rare =
            medianMicros(11, [&] { rareHits = store.search(QStringLiteral("长颈鹿 潜水"), 8).size(); });
        std::printf("%10d %14.1f %16.1f %10lld %16.1f %10lld\n", n, index, search, (long long)hits, rare,
                    (long long)rareHits);
    }
    return 0;
}
