// Frame times and the cost of one streamed piece while a long reply streams into the real chat page:
// 100,000 characters in 20,000 pieces through the real controller, list model and views (a scripted run
// stands in for the model). Run under Xvfb or with QT_QPA_PLATFORM=offscreen.

#include "controllers/providers/chat_provider.h"
#include "controllers/providers/settings_provider.h"
#include "controllers/qml_instance.h"
#include "image_pool.h"
#include "services/db_schema.h"
#include "services/prefs_store.h"
#include "support/fake_chat_backend.h"
#include "support/run_task.h"
#include "ui/qml_modules.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavi;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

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
    auto settings = tavi::test::runTask(
        SettingsStore::open(tavi::test::runTask(FileSharedPreferencesStore::open(dir.path()))));
    SettingsProvider settingsProvider(QString(), std::make_shared<SecureStore>(keys), settings);
    ChatProvider chat(backend, std::make_shared<SqliteMessageStore>(db));
    QmlInstance<SettingsProvider>::set(&settingsProvider);
    QmlInstance<ChatProvider>::set(&chat);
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
    // With TAVI_BENCH_HIDDEN set the window is not drawn: the cost of the data path alone.
    if (qEnvironmentVariableIsSet("TAVI_BENCH_HIDDEN"))
        window->hide();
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

    QCoro::connect(chat.send(QStringLiteral("讲一个很长的故事")), &chat, [] {});
    while (backend->sessions.isEmpty() || backend->sessions.first()->runs.isEmpty())
        app.processEvents();
    auto run = backend->sessions.first()->runs.first();

    // Pieces of five characters with a paragraph break now and then, as a model writes.
    const QString piece = QStringLiteral("从前有座山");
    const int pieces = 20000;
    const int batch = 10;
    std::vector<double> early, late;
    frames.clear();
    last = -1;
    for (int i = 0; i < pieces; i += batch) {
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < batch; ++k)
            run->push(TextDelta{(i + k) % 40 == 39 ? QStringLiteral("。\n\n") : piece});
        const int row = chat.itemsModel()->rowCount() - 1;
        const qsizetype expected = std::min(pieces, i + batch);
        while (true) {
            app.processEvents();
            const auto* reply = chat.itemsModel()->assistantAt(row);
            if (reply && reply->text.size() >= expected * 3)
                break;
        }
        const double perPiece = double(t.nsecsElapsed()) / 1000.0 / batch;
        if (i < 200)
            early.push_back(perPiece);
        else if (i >= pieces - 200)
            late.push_back(perPiece);
        // Let the window draw between batches, as the event loop would between network reads.
        QElapsedTimer frameWait;
        frameWait.start();
        while (frameWait.elapsed() < 16)
            app.processEvents(QEventLoop::AllEvents, 16);
    }
    run->end();

    const double p50 = percentile(early, 0.5), q50 = percentile(late, 0.5);
    std::printf("reply: %d pieces, %lld characters\n", pieces,
                (long long)chat.itemsModel()->assistantAt(chat.itemsModel()->rowCount() - 1)->text.size());
    std::printf("frames: %zu, p50 %.2f ms, p99 %.2f ms, worst %.2f ms\n", frames.size(),
                percentile(frames, 0.5), percentile(frames, 0.99), percentile(frames, 1.0));
    std::printf("cost per piece: %.1f us at ~1k characters, %.1f us at ~100k characters (ratio %.2f)\n", p50,
                q50, p50 > 0 ? q50 / p50 : 0.0);
    return 0;
}
