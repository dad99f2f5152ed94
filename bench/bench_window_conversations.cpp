// Frame times while the list of 1,000 conversations scrolls from top to bottom and back, in the real
// conversation pane over the real controller and list model: the list moves by a fixed step every frame
// (a fast fling), and each frame's interval is recorded. Also how long the pane takes to show the list.
// Run under Xvfb or with QT_QPA_PLATFORM=offscreen; TAVI_BENCH_STEP sets the step in pixels (default 60).

#include "controllers/providers/chat_provider.h"
#include "controllers/providers/conversations_provider.h"
#include "services/storage/conversation_store.h"
#include "services/storage/db_schema.h"
#include "support/fake_chat_backend.h"
#include "support/run_task.h"
#include "ui/controllers/qml_providers.h"
#include "ui/qml_modules.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavi;

namespace {
// Takes a copy, so sorting leaves the caller's order alone. With 200 values, p = 0.5 picks index
// 100, and p = 1.0 gives 200, cut to 199, the largest. The empty case returns first because size()
// - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
} // namespace

int main(int argc, char* argv[]) {
    // Set before the application and any window exist, since Qt Quick picks its backend when it
    // first needs one. A backend chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    qputenv("TAVI_COLOR_SCHEME", "light");
    // Line buffering shows each result at once even when the output goes to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    importQmlModules();

    QTemporaryDir dir;
    auto db = Database::open(dir.filePath(QStringLiteral("tavi.db")), DbSchema::openOptions());
    auto messages = std::make_shared<SqliteMessageStore>(db);
    for (int c = 0; c < 1000; ++c) {
        ChatMessage m =
            ChatMessage::user(QStringLiteral("第 %1 个对话：周末想去哪里走走，顺便吃点好的").arg(c));
        // The cast comes before the multiplication because the last offset, 999 * 3600000 =
        // 3,596,400,000 ms, does not fit in a 32-bit int.
        m.createdAt = 1700000000000 + std::int64_t(c) * 3600000;
        messages->insertConversation(QString(), m.createdAt, c % 97 == 0, {m});
    }
    QmlChatProvider chat(std::make_shared<test::FakeChatBackend>(), messages);
    tavi::test::runTask(chat.load());
    ConversationsProvider conversations(messages, std::make_shared<SqliteConversationStore>(db), &chat);
    QmlInstance<QmlChatProvider>::set(&chat);
    QmlInstance<ConversationsProvider>::set(&conversations);

    // Declared after the providers, so it is destroyed before them and the QML never outlives the
    // objects it uses.
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QElapsedTimer shown;
    // Starts before loadData, so the time to show the list includes compiling the QML and creating
    // the pane.
    shown.start();
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        import Tavi.Chat
        ApplicationWindow { width: 300; height: 860; visible: true; ConversationPane { anchors.fill: parent } }
    )");
    // After a failed load rootObjects() is empty, value(0) is null and the cast gives null, which
    // ends the run with status 1.
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        std::fprintf(stderr, "the conversation pane did not load\n");
        return 1;
    }
    auto* list = engine.rootObjects().value(0)->findChild<QQuickItem*>(QStringLiteral("conversationList"));
    if (!list) {
        std::fprintf(stderr, "no list in the pane\n");
        return 1;
    }
    bool first = true;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (first)
            std::printf("pane with %d conversations shown after %lld ms\n", list->property("count").toInt(),
                        static_cast<long long>(shown.elapsed()));
        first = false;
    });
    const auto settle = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            app.processEvents(QEventLoop::AllEvents, 10);
    };
    // Lets the first frames and the work they set off finish before the scroll handler is
    // connected, so they do not count as scroll frames.
    settle(800);

    // An unset, non-numeric, zero or negative value falls back to 60.
    const double step = qEnvironmentVariableIntValue("TAVI_BENCH_STEP") > 0
                            ? qEnvironmentVariableIntValue("TAVI_BENCH_STEP")
                            : 60;
    std::vector<double> frames;
    QElapsedTimer clock;
    clock.start();
    // Negative means no frame seen yet: the first one only sets the starting time, so n frames
    // give n - 1 intervals.
    qint64 last = -1;
    double direction = 1;
    int passes = 0;
    // The scroll drives itself: each finished frame records its interval, moves the list one step
    // and asks for the next frame.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            frames.push_back(double(now - last) / 1e6);
        last = now;
        // Read anew each frame because a ListView estimates its content height and may shift its
        // origin as delegates come and go. With origin 0, content 60,000 and height 860, bottom is
        // 59,140.
        const double top = list->property("originY").toDouble();
        const double bottom = top + list->property("contentHeight").toDouble() - list->height();
        double y = list->property("contentY").toDouble() + direction * step;
        // Reaching an end stops exactly on it, turns round and counts a pass: with bottom at
        // 59,140, a y of 59,180 becomes 59,140 and the next step goes up. Two passes make one trip
        // down and back.
        if (y >= bottom || y <= top) {
            y = std::clamp(y, top, bottom);
            direction = -direction;
            ++passes;
        }
        list->setProperty("contentY", y);
        window->requestUpdate();
    });
    // The first move is made by hand, since the handler runs only after a frame has been shown.
    list->setProperty("contentY", list->property("contentY").toDouble() + step);
    window->requestUpdate();
    QElapsedTimer bound;
    bound.start();
    // The time limit ends the run if frames stop coming or the list never reaches an end.
    while (passes < 2 && bound.elapsed() < 120000)
        app.processEvents(QEventLoop::AllEvents, 5);
    if (passes < 2) {
        std::fprintf(stderr, "the list did not reach both ends in two minutes (%zu frames, at %.0f)\n",
                     frames.size(), list->property("contentY").toDouble());
        return 1;
    }
    std::printf(
        "scrolled down and up by %.0f px a frame: %zu frames, interval p50 %.1f ms, p99 %.1f ms, worst "
        "%.1f ms\n",
        step, frames.size(), percentile(frames, 0.5), percentile(frames, 0.99), percentile(frames, 1.0));
    return 0;
}
