#include "desktop_app.h"

#include "app/runtime/runtime_chat_backend.h"
#include "app/runtime/runtime_skills_source.h"
#include "controllers/task_owner.h"
#include "core/tools/builtin/builtin_tools.h"
#include "core/util/exceptions.h"
#include "core/util/log.h"
#include "services/desktop/login_launch.h"
#include "services/notify/desktop_notifier.h"
#include "services/storage/data_root.h"
#include "tavi_mark.h"
#include "theme.h"
#include "ui/controllers/qml_providers.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tavi {

namespace {

const QUrl kWindowUrl(QStringLiteral("qrc:/qt/qml/Tavi/Shell/TaviWindow.qml"));

// The window icon: the mascot in the brand green.
QIcon mascotIcon() {
    QIcon icon;
    for (int side : {16, 32, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        FrogShape{}.paint(&painter, side, QColor(0x29, 0x86, 0x43));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

DesktopApp::DesktopApp(QQmlApplicationEngine& engine, bool startHidden)
    : m_engine(&engine)
    , m_windowTypes(new QQmlComponent(&engine, kWindowUrl, QQmlComponent::Asynchronous, &engine))
    , m_startHidden(startHidden) {}

DesktopApp::~DesktopApp() {
    if (m_chat)
        m_chat->dispose();
    if (m_settings)
        m_settings->dispose();
    // The controllers go before the runtime they use; the runtime goes here, before the application object.
    m_reminders.reset();
    m_window.reset();
    m_tray.reset();
    m_presence.reset();
    m_browser.reset();
    m_skills.reset();
    m_memory.reset();
    m_chat.reset();
    m_settings.reset();
    std::weak_ptr<TaviRuntime> runtime = std::exchange(m_runtime, nullptr);
    // Only a task left suspended when the event loop ended (a turn whose abort never came) still holds it.
    if (!runtime.expired())
        debugLog(lcApp, QStringLiteral("退出时还有没结束的任务拿着运行时，它不会再运行了"));
}

QCoro::Task<> DesktopApp::start() {
    QPointer<DesktopApp> self(this);
    co_await installPortableDataRoot();
    if (!self)
        co_return;
    if (!_claimDataFolder()) {
        _dropWindowTypes();
        co_return;
    }
    QString failure;
    std::shared_ptr<TaviRuntime> runtime;
    try {
        // No browser yet: the first browser tool call starts it.
        runtime = co_await TaviRuntime::boot();
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        debugLog(lcApp, QStringLiteral("Tavi 启动失败：") + failure);
        _showFailure(failure);
        co_return;
    }
    m_runtime = runtime;

    m_settings = makeQmlInstance<QmlSettingsProvider>(runtime->personaText(), runtime->secureStore(),
                                                      runtime->settings());
    std::weak_ptr<TaviRuntime> weak = runtime;
    // A key saved or cleared (even one of the same length as before) is read afresh by the next session.
    m_settings->setKeyChangedHook([weak, self] {
        if (auto r = weak.lock())
            r->dropCachedApiKey();
        if (self && self->m_chat)
            self->m_chat->resetSession();
    });
    m_chat = makeQmlInstance<QmlChatProvider>(makeRuntimeChatBackend(runtime), runtime->messageStore());
    m_conversations = makeQmlInstance<ConversationsProvider>(
        runtime->messageStore(), std::make_shared<SqliteConversationStore>(runtime->database), m_chat.get());
    m_memory = makeQmlInstance<QmlMemoryProvider>(runtime->memories());
    m_skills = makeQmlInstance<QmlSkillsProvider>(std::make_shared<RuntimeSkillsSource>(runtime));
    m_browser = makeQmlInstance<QmlBrowserProvider>(runtime->browser());
    QList<std::shared_ptr<TaviTool>> builtin;
    for (const BuiltinTool& t : alwaysOnTools() + browserTools())
        builtin.append(t.tool);
    m_tools = makeQmlInstance<QmlToolsProvider>(runtime->mcp(), runtime->settings(), builtin);
    _resetSessionOnAnswerChanges();

    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    m_presence = makeQmlInstance<QmlPresenceProvider>(runtime->settings(), defaultLoginLaunch(), tray,
                                                      QCoreApplication::applicationFilePath());
    QCoro::connect(reportFailures(m_presence->renewLoginLaunch(), QStringLiteral("更新开机启动项")), this,
                   [] {});

    // Quitting mid-reply (closing the window without the tray, or "退出") ends the turn like the stop button:
    // what streamed so far is kept. A window hidden into the tray lets the turn run on.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_chat)
            m_chat->stop();
    });

    QCoro::connect(reportFailures(m_chat->load(), QStringLiteral("[chat] 读取聊天记录")), this, [] {});
    QCoro::connect(reportFailures(m_memory->load(), QStringLiteral("读取记忆")), this, [] {});
    _showWindow();
    // The MCP servers start once the window is built, not before it: the page follows their states.
    runtime->startMcp();
    if (runtime->mcp())
        runtime->mcp()->setWatching(true); // the page follows hand edits of mcp.json
    // Fires what came due while the app was closed, then each reminder at its minute.
    m_reminders = std::make_unique<ReminderDelivery>(runtime, m_chat.get());
    m_reminders->setOpenAt([self](const QString& messageId) {
        if (self)
            self->_bringUpAt(messageId);
    });
    m_reminders->start();
}

bool DesktopApp::_claimDataFolder() {
    const QString folder = DataPaths::current().appDataPath();
    // A folder that cannot be made is the runtime's to report, on the failure screen.
    if (!QDir().mkpath(folder))
        return true;
    m_instance = std::make_unique<SingleInstance>(folder);
    switch (m_instance->claim()) {
    case SingleInstance::Claim::Running:
        if (!m_instance->failure().isEmpty())
            debugLog(lcApp, QStringLiteral("[app] ") + m_instance->failure() +
                                QStringLiteral("，再开一个 Tavi 时叫不出这个窗口"));
        connect(m_instance.get(), &SingleInstance::activationRequested, this, [this] {
            debugLog(lcApp, QStringLiteral("[app] 又有一个 Tavi 在这个数据目录启动，把窗口叫到前面"));
            if (m_window)
                m_window->activate();
        });
        return true;
    case SingleInstance::Claim::Unavailable:
        debugLog(lcApp,
                 QStringLiteral("[app] ") + m_instance->failure() + QStringLiteral("，不加锁继续启动"));
        return true;
    case SingleInstance::Claim::HandedOver:
        debugLog(lcApp, QStringLiteral("[app] 这个数据目录（") + folder +
                            QStringLiteral("）已有 Tavi 在运行，已把它的窗口叫到前面，本次启动退出"));
        QCoreApplication::exit(0);
        return false;
    case SingleInstance::Claim::NoAnswer:
        debugLog(lcApp, QStringLiteral("[app] 没有启动：") + m_instance->failure());
        QCoreApplication::exit(kNoAnswerStatus);
        return false;
    }
    return true;
}

void DesktopApp::_bringUpAt(const QString& messageId) {
    if (m_window)
        m_window->activate();
    if (m_chat)
        m_chat->reveal(messageId);
}

void DesktopApp::_resetSessionOnAnswerChanges() {
    // Every setting that changes how the companion answers drops the session; the next message builds a
    // fresh one (the key's hook above covers the key). Showing or hiding the reasoning changes nothing the
    // model sees.
    ChatProvider* chat = m_chat.get();
    auto reset = [chat] { chat->resetSession(); };
    SettingsProvider* s = m_settings.get();
    connect(s, &SettingsProvider::providerIdChanged, chat, reset);
    connect(s, &SettingsProvider::modelChanged, chat, reset);
    connect(s, &SettingsProvider::baseUrlChanged, chat, reset);
    connect(s, &SettingsProvider::temperatureChanged, chat, reset);
    connect(s, &SettingsProvider::personaOverrideChanged, chat, reset);
}

void DesktopApp::_showWindow() {
    const bool tray = m_presence->trayAvailable();
    // Hidden only where the tray can bring it back.
    if (m_startHidden && tray)
        m_engine->setInitialProperties({{QStringLiteral("visible"), false}});
    m_engine->load(kWindowUrl);
    _dropWindowTypes();
    const QList<QObject*> roots = m_engine->rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!window)
        return;
    // Hidden in the tray is still running; only "退出" or a close without the tray ends the app.
    if (tray)
        QGuiApplication::setQuitOnLastWindowClosed(false);
    // The rest waits for the window's first frame, which shows none of it; a window started hidden has no
    // frame to wait for.
    if (!window->isVisible()) {
        _finishWindow(window, tray);
        return;
    }
    QPointer<QQuickWindow> shown(window);
    const auto finish = [this, shown, tray] {
        if (shown && !m_window)
            _finishWindow(shown, tray);
    };
    connect(window, &QQuickWindow::frameSwapped, this, finish,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    // A window the desktop does not expose (started minimised, on another workspace) renders no frame.
    QTimer::singleShot(std::chrono::seconds(1), this, finish);
}

void DesktopApp::_finishWindow(QQuickWindow* window, bool tray) {
    // Before the tray icon, which shows the same picture.
    QGuiApplication::setWindowIcon(mascotIcon());
    if (tray)
        m_tray = std::make_unique<SystemTrayIcon>();
    PresenceProvider* presence = m_presence.get();
    m_window = std::make_unique<WindowPresence>(
        window, m_tray.get(), [presence] { return presence->closeToTray(); }, createDesktopNotifier(),
        [] { QCoreApplication::quit(); });
}

void DesktopApp::_dropWindowTypes() {
    delete m_windowTypes.data();
}

void DesktopApp::closeBrowser() {
    if (!m_runtime)
        return;
    // Every step of the close has its own time limit, so this nested loop ends within seconds.
    QCoro::waitFor(m_runtime->closeBrowser());
}

void DesktopApp::closeMcpServers() {
    if (!m_runtime || !m_runtime->mcp())
        return;
    // Each server gets a few seconds to end on its own before it is ended; bounded like the browser's close.
    QCoro::waitFor(m_runtime->mcp()->shutdown());
}

void DesktopApp::_showFailure(const QString& message) {
    QGuiApplication::setWindowIcon(mascotIcon());
    Theme::create()->pinLight();
    m_engine->setInitialProperties({{QStringLiteral("message"), message}});
    _dropWindowTypes();
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Tavi/Shell/BootFailure.qml")));
}

} // namespace tavi
