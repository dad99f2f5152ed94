#pragma once

#include "app/runtime/reminder_delivery.h"
#include "app/runtime/tavi_runtime.h"
#include "controllers/chat/chat_backend.h"
#include "controllers/providers/browser_provider.h"
#include "controllers/providers/chat_provider.h"
#include "controllers/providers/conversations_provider.h"
#include "controllers/providers/memory_provider.h"
#include "controllers/providers/presence_provider.h"
#include "controllers/providers/settings_provider.h"
#include "controllers/providers/skills_provider.h"
#include "controllers/providers/tools_provider.h"
#include "services/desktop/single_instance.h"
#include "tray_icon.h"
#include "window_presence.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>

#include <memory>

class QQuickWindow;

namespace tavi {

// The desktop app after start-up: the runtime, the four controllers the screens read, and the window.
// Owned by main and destroyed after the QML engine and before the application object.
class DesktopApp : public QObject {
    Q_OBJECT

public:
    // `startHidden`: the login start, which stays in the tray (where there is one) until called up.
    DesktopApp(QQmlApplicationEngine& engine, bool startHidden = false);
    ~DesktopApp() override;

    // Prepares the data root and claims it (a Tavi already running on it is called up instead, and this one
    // exits), boots the runtime and shows the window, or the start-up failure screen.
    QCoro::Task<> start();
    // After the event loop has ended: closes the browser the orderly way and waits for it (bounded), so
    // nothing of it outlives the app.
    void closeBrowser();
    // Then ends the MCP servers and waits for their processes (bounded).
    void closeMcpServers();

    // The exit status of a start that found its data folder taken by a Tavi that did not answer.
    static constexpr int kNoAnswerStatus = 2;

    ChatProvider* chat() const { return m_chat.get(); }

private:
    // False when this process is not to run on the data folder; it has then set its exit status.
    bool _claimDataFolder();
    void _showWindow();
    // The window icon, the tray icon and what closing and calling up the window do.
    void _finishWindow(QQuickWindow* window, bool tray);
    void _bringUpAt(const QString& messageId);
    void _showFailure(const QString& message);
    void _dropWindowTypes();
    void _resetSessionOnAnswerChanges();

    QPointer<QQmlApplicationEngine> m_engine;
    // The window's QML, read on the engine's loader thread from the start while the runtime boots, so that
    // building the window finds its types ready; dropped once the window is built (a child of the engine,
    // which outlives it otherwise).
    QPointer<QQmlComponent> m_windowTypes;
    const bool m_startHidden;
    std::unique_ptr<SingleInstance> m_instance;
    std::shared_ptr<TaviRuntime> m_runtime;
    std::unique_ptr<SettingsProvider> m_settings;
    std::unique_ptr<ChatProvider> m_chat;
    std::unique_ptr<ConversationsProvider> m_conversations;
    std::unique_ptr<MemoryProvider> m_memory;
    std::unique_ptr<SkillsProvider> m_skills;
    std::unique_ptr<BrowserProvider> m_browser;
    std::unique_ptr<PresenceProvider> m_presence;
    std::unique_ptr<ToolsProvider> m_tools;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<WindowPresence> m_window;
    // Fires reminders into the notification service and the chat while the app runs.
    std::unique_ptr<ReminderDelivery> m_reminders;
};

} // namespace tavi
