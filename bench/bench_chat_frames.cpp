// Frame times and memory while replies of the shapes models really write stream into the real chat page at
// full speed, through the real controller, list model and views (a scripted run stands in for the model):
// one long paragraph, a list of 1,000 items, a 2 MB reply of mixed blocks, one line of 50,000 characters
// and 1 MB of reasoning (shown unfolded). Pieces are pushed as fast as the event loop takes them, 64 per turn
// as from one network read. Per shape: frame intervals while it streams (p50, p99, worst), the resident
// memory at its peak and after the reply ended, against the idle window.
// Run under Xvfb or with QT_QPA_PLATFORM=offscreen; TAVI_BENCH_SHAPES=list,line picks shapes and
// TAVI_BENCH_MIXED_KB sets the size of the mixed reply (default 2,000 KB).

#include "controllers/models/text_feed.h"
#include "controllers/providers/chat_provider.h"
#include "controllers/providers/settings_provider.h"
#include "image_pool.h"
#include "services/settings/prefs_store.h"
#include "services/storage/db_schema.h"
#include "support/fake_chat_backend.h"
#include "support/run_task.h"
#include "ui/controllers/qml_providers.h"
#include "ui/qml_modules.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace tavi;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Resident memory now and at its peak since the last reset, in MB (Linux).
double statusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Piece {
    bool reasoning = false;
    QString text;
};

// Cuts a text into pieces of 3 to 8 characters, as streamed tokens come.
QList<Piece> cut(const QString& text, bool reasoning = false) {
    QList<Piece> out;
    qsizetype at = 0;
    for (int i = 0; at < text.size(); ++i) {
        const qsizetype len = std::min<qsizetype>(text.size() - at, 3 + (i * 7) % 6);
        out.append({reasoning, text.sliced(at, len)});
        at += len;
    }
    return out;
}

QString paragraphs() {
    QString out;
    for (int i = 0; i < 20000; ++i)
        out += i % 40 == 39 ? QStringLiteral("。\n\n") : QStringLiteral("从前有座山");
    return out;
}

QString longList() {
    QString out = QStringLiteral("下面是清单：\n\n");
    for (int i = 1; i <= 1000; ++i)
        out += QStringLiteral("- 第 %1 项：**要点**，再加一点说明文字\n").arg(i);
    return out;
}

QString mixed(qsizetype size) {
    QString out;
    for (int i = 0; out.size() < size; ++i) {
        switch (i % 8) {
        case 0:
            out += QStringLiteral("## 第 %1 节\n\n").arg(i);
            break;
        case 1:
            out += QStringLiteral(
                       "这是一段**加粗**和*斜体*混排的文字，带 `code` 和[链接](https://example.com/%1)。"
                       "再写几句话，让段落像真的回复一样长一些，还有一个地址 https://example.org/%1 。\n\n")
                       .arg(i);
            break;
        case 2:
            for (int k = 1; k <= 12; ++k)
                out += QStringLiteral("%1. 步骤 %1：说明文字\n").arg(k);
            out += u'\n';
            break;
        case 3:
            out += QStringLiteral("```cpp\n");
            for (int k = 0; k < 30; ++k)
                out += QStringLiteral("int value%1 = compute(%1) * 2 + offset; // 注释\n").arg(k);
            out += QStringLiteral("```\n\n");
            break;
        case 4:
            out += QStringLiteral("| 列一 | 列二 | 列三 |\n|---|---|---|\n");
            for (int k = 0; k < 10; ++k)
                out += QStringLiteral("| 甲 %1 | 乙 | 丙 |\n").arg(k);
            out += u'\n';
            break;
        case 5:
            out += QStringLiteral("> 引用的一段话，第 %1 条。\n> 第二行。\n\n").arg(i);
            break;
        case 6:
            out += QStringLiteral("---\n\n");
            break;
        default:
            for (int k = 0; k < 8; ++k)
                out += QStringLiteral("- 列表项 %1\n").arg(k);
            out += u'\n';
        }
    }
    out.truncate(size);
    return out;
}

// Unfolds the reasoning block(s) under `item`; false when there is none yet.
bool unfold(QQuickItem* item) {
    bool found = false;
    if (item->property("expanded").isValid() && item->property("streaming").isValid() && item->isVisible()) {
        item->setProperty("expanded", true);
        found = true;
    }
    for (QQuickItem* child : item->childItems())
        found = unfold(child) || found;
    return found;
}

struct Shape {
    const char* name;
    std::function<QList<Piece>()> pieces;
};

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    qputenv("TAVI_COLOR_SCHEME", "light");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    importQmlModules();

    QTemporaryDir dir;
    auto db = Database::open(dir.filePath(QStringLiteral("tavi.db")), DbSchema::openOptions());
    auto backend = std::make_shared<test::FakeChatBackend>();
    auto keys = std::make_shared<InMemorySecureKeyBackend>();
    auto settings =
        tavi::test::runTask(SettingsStore::open(tavi::test::runTask(PreferencesFile::open(dir.path()))));
    QmlSettingsProvider settingsProvider(QString(), std::make_shared<SecureStore>(keys), settings);
    QmlChatProvider qmlChat(backend, std::make_shared<SqliteMessageStore>(db));
    ChatProvider& chat = qmlChat; // the coroutines, not the page's entries
    QmlInstance<QmlSettingsProvider>::set(&settingsProvider);
    QmlInstance<QmlChatProvider>::set(&qmlChat);
    tavi::test::runTask(chat.load());

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ImagePool::install(engine);
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        import Tavi.Chat
        ApplicationWindow { width: 1100; height: 760; visible: true; ChatPage { anchors.fill: parent } }
    )");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        std::fprintf(stderr, "the chat page did not load\n");
        return 1;
    }
    std::vector<double> frames;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            frames.push_back(double(now - last) / 1e6);
        last = now;
    });
    const auto settle = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            app.processEvents(QEventLoop::AllEvents, 10);
    };
    settle(500);
    const double idle = statusMb("VmRSS");
    std::printf("idle window: %.0f MB\n", idle);

    const QList<Shape> shapes = {
        {"paragraphs", [] { return cut(paragraphs()); }},
        {"list", [] { return cut(longList()); }},
        {"mixed",
         [] {
             return cut(mixed(qEnvironmentVariableIntValue("TAVI_BENCH_MIXED_KB") > 0
                                  ? qEnvironmentVariableIntValue("TAVI_BENCH_MIXED_KB") * 1000
                                  : 2000000));
         }},
        {"line", [] { return cut(QStringLiteral("长").repeated(50'000)); }},
        {"reasoning",
         [] {
             QList<Piece> out =
                 cut(QStringLiteral("先想一想这个问题，再想一想那个问题。\n").repeated(1'000'000 / 19), true);
             out.append({false, QStringLiteral("想好了。")});
             return out;
         }},
    };
    const QStringList only = qEnvironmentVariable("TAVI_BENCH_SHAPES").split(u',', Qt::SkipEmptyParts);

    for (const Shape& shape : shapes) {
        if (!only.isEmpty() && !only.contains(QLatin1String(shape.name)))
            continue;
        const QList<Piece> pieces = shape.pieces();
        qsizetype chars = 0;
        for (const Piece& p : pieces)
            chars += p.text.size();

        const int runsBefore = backend->sessions.isEmpty() ? 0 : int(backend->sessions.first()->runs.size());
        QCoro::connect(chat.send(QStringLiteral("来一个长回复")), &chat, [] {});
        while (backend->sessions.isEmpty() || backend->sessions.first()->runs.size() <= runsBefore)
            app.processEvents();
        auto run = backend->sessions.first()->runs.last();
        // Reasoning is shown unfolded, the costlier way.
        bool unfolded = false;

        resetPeak();
        frames.clear();
        last = -1;
        QElapsedTimer streamed;
        streamed.start();
        qsizetype next = 0;
        QTimer producer;
        producer.setInterval(0);
        QObject::connect(&producer, &QTimer::timeout, [&] {
            for (int k = 0; k < 64 && next < pieces.size(); ++k, ++next) {
                const Piece& p = pieces[next];
                if (p.reasoning)
                    run->push(ReasoningDelta{p.text});
                else
                    run->push(TextDelta{p.text});
            }
            if (!unfolded && pieces.first().reasoning)
                unfolded = unfold(window->contentItem());
            if (next >= pieces.size())
                producer.stop();
        });
        producer.start();
        const int row = chat.itemsModel()->rowCount() - 1;
        const qsizetype textChars = [&] {
            qsizetype n = 0;
            for (const Piece& p : pieces)
                n += p.reasoning ? 0 : p.text.size();
            return n;
        }();
        while (true) {
            app.processEvents();
            const auto* reply = chat.itemsModel()->assistantAt(row);
            if (next >= pieces.size() && reply && reply->text.size() >= textChars)
                break;
        }
        const double seconds = double(streamed.nsecsElapsed()) / 1e9;
        // The view may still be catching up (text that comes faster than it can be laid out is handed on
        // in portions): wait until both feeds handed on everything, then for it to be drawn.
        const QModelIndex at = chat.itemsModel()->index(row);
        const auto* textFeed =
            qobject_cast<TextFeed*>(at.data(ChatItemsModel::TextFeedRole).value<QObject*>());
        const auto* reasoningFeed =
            qobject_cast<TextFeed*>(at.data(ChatItemsModel::ReasoningFeedRole).value<QObject*>());
        const auto* reply = chat.itemsModel()->assistantAt(row);
        while (textFeed->text().size() < reply->text.size() ||
               reasoningFeed->text().size() < reply->reasoning.size())
            app.processEvents(QEventLoop::AllEvents, 10);
        const double shown = double(streamed.nsecsElapsed()) / 1e9;
        settle(300);
        const std::vector<double> during = frames;
        const double peak = statusMb("VmHWM");
        const QString full = chat.itemsModel()->assistantAt(row)->text;
        run->push(RunComplete{{run->userMessage, ChatMessage::assistant(full)}, tavi::FinishReason::Stop});
        run->end();
        settle(500);
        const double after = statusMb("VmRSS");
        std::printf("%-10s %8lld chars in %6lld pieces, received in %4.1f s, shown in %4.1f s: frames %4zu, "
                    "p50 %5.1f ms, p99 %6.1f ms, worst %6.1f ms; memory peak +%.0f MB, after +%.0f MB\n",
                    shape.name, (long long)chars, (long long)pieces.size(), seconds, shown, during.size(),
                    percentile(during, 0.5), percentile(during, 0.99), percentile(during, 1.0), peak - idle,
                    after - idle);
        std::fflush(stdout);
        // The next shape starts from an empty conversation, as the idle figure did.
        tavi::test::runTask(chat.clear());
        settle(500);
    }
    return 0;
}
