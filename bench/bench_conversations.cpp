// The search across conversations at 100,000 messages in 1,000 conversations (a rare two-character word, a
// common one, two words), through the index and by the plain scan side by side, which must agree; opening a
// conversation of 10,000 messages against one of 200 (the newest page read and turned into chat items); and
// reading the list of 1,000 conversations into its model. The list's frame times: bench_window_conversations.
#include "controllers/models/conversation_list_model.h"
#include "controllers/providers/chat_provider.h"
#include "services/storage/conversation_store.h"
#include "services/storage/db_schema.h"
#include "services/storage/message_store.h"

#include "bench_timing.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

using namespace tavi;
using tavi::bench::medianMicros;

namespace {

// Everyday words; the first ones much more often than the last (a rough Zipf curve).
const QStringList kWords{
    QStringLiteral("今天"), QStringLiteral("我们"),   QStringLiteral("觉得"),    QStringLiteral("时间"),
    QStringLiteral("工作"), QStringLiteral("朋友"),   QStringLiteral("周末"),    QStringLiteral("天气"),
    QStringLiteral("吃饭"), QStringLiteral("电影"),   QStringLiteral("学习"),    QStringLiteral("项目"),
    QStringLiteral("咖啡"), QStringLiteral("python"), QStringLiteral("跑步"),    QStringLiteral("妈妈"),
    QStringLiteral("旅行"), QStringLiteral("日语"),   QStringLiteral("面试"),    QStringLiteral("吉他"),
    QStringLiteral("香菜"), QStringLiteral("杭州"),   QStringLiteral("morning"), QStringLiteral("减肥")};

QString sentence(std::mt19937& rng, int serial) {
    std::uniform_int_distribution<int> length(6, 18);
    std::geometric_distribution<int> pick(0.18);
    QString text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
        text += kWords.at(std::min<int>(pick(rng), int(kWords.size()) - 1));
        text += i % 4 == 3 ? QStringLiteral("，") : QString();
    }
    // A word said only a handful of times in all the history.
    if (serial % 10000 == 17)
        text += QStringLiteral("榴莲");
    return text + QStringLiteral("。");
}

ChatMessage messageOf(int serial, std::mt19937& rng) {
    ChatMessage m;
    m.id = QStringLiteral("m%1").arg(serial);
    m.role = serial % 2 ? Role::assistant : Role::user;
    m.content = sentence(rng, serial);
    m.createdAt = 1700000000000 + serial;
    return m;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    auto db = Database::open(dir.filePath(QStringLiteral("bench.db")), DbSchema::openOptions());
    SqliteMessageStore messages(db);
    SqliteConversationStore conversations(db);
    std::mt19937 rng(23);

    QElapsedTimer filling;
    filling.start();
    int serial = 0;
    for (int c = 0; c < 1000; ++c) {
        QList<ChatMessage> batch;
        for (int i = 0; i < 100; ++i)
            batch << messageOf(serial++, rng);
        messages.insertConversation(QString(), batch.first().createdAt, false, batch);
    }
    std::printf("stored 100,000 messages in 1,000 conversations (index kept up to date): %.1f s\n",
                double(filling.elapsed()) / 1000.0);

    struct Query {
        const char* what;
        QString text;
    };
    const Query queries[] = {{"rare two-character word", QStringLiteral("榴莲")},
                             {"common two-character word", QStringLiteral("天气")},
                             {"two words", QStringLiteral("电影 咖啡")},
                             {"ASCII word", QStringLiteral("Python")},
                             {"less common word", QStringLiteral("morning")},
                             {"never said", QStringLiteral("火星")}};
    // "search" is what the store does (the index, or reading in order past kManyCandidates); "scan" the LIKE
    // scan alone.
    std::printf("\n%-28s %8s %12s %12s %8s\n", "search (newest 50)", "hits", "search µs", "scan µs",
                "scan/search");
    for (const Query& q : queries) {
        const QList<SearchHit> indexed = conversations.search(q.text);
        const QList<SearchHit> scanned = conversations.searchByScan(q.text);
        if (indexed != scanned) {
            std::fprintf(stderr, "index and scan disagree on %s\n", q.what);
            return 1;
        }
        const double viaIndex = medianMicros(21, [&] { conversations.search(q.text); });
        const double viaScan = medianMicros(5, [&] { conversations.searchByScan(q.text); });
        std::printf("%-28s %8lld %12.0f %12.0f %7.1fx\n", q.what, static_cast<long long>(indexed.size()),
                    viaIndex, viaScan, viaScan / viaIndex);
    }

    // Opening: the newest page of a conversation of 10,000 against one of 200, read and turned into items.
    QList<ChatMessage> big, small;
    for (int i = 0; i < 10000; ++i)
        big << messageOf(serial++, rng);
    for (int i = 0; i < 200; ++i)
        small << messageOf(serial++, rng);
    const QString bigId = messages.insertConversation(QString(), 1, false, big);
    const QString smallId = messages.insertConversation(QString(), 1, false, small);
    const auto open = [&](const QString& id) {
        messages.open(id);
        const QList<ChatMessage> page = messages.recent();
        if (ChatItemsModel::itemsOf(page).size() != MessageStore::kRecentLimit)
            std::exit(1);
    };
    const double openBig = medianMicros(41, [&] { open(bigId); });
    const double openSmall = medianMicros(41, [&] { open(smallId); });
    std::printf("\nopen (newest page as items): 10,000 messages %.0f µs, 200 messages %.0f µs, ratio %.2f\n",
                openBig, openSmall, openBig / openSmall);

    ConversationListModel model;
    const double listing = medianMicros(21, [&] { model.setConversations(conversations.list()); });
    std::printf("list of %d conversations read into the model: %.0f µs\n", int(model.rowCount()), listing);
    return 0;
}
