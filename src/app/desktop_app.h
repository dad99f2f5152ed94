#pragma once

#include "controllers/chat/chat_backend.h"
#include "controllers/providers/browser_provider.h"
#include "controllers/providers/chat_provider.h"
#include "controllers/providers/memory_provider.h"
#include "controllers/providers/settings_provider.h"
#include "controllers/providers/skills_provider.h"
#include "controllers/reminders/reminder_delivery.h"
#include "services/tavi_runtime.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QQmlApplicationEngine>

#include <memory>

namespace tavi {

// The desktop app after start-up: the runtime, the four controllers the screens read, and the window.
// Owned by main and destroyed after the QML engine and before the application object.
class DesktopApp : public QObject {
    Q_OBJECT

public:
    explicit DesktopApp(QQmlApplicationEngine& engine);
    ~DesktopApp() override;

    // Prepares the data root, boots the runtime and shows the window, or the start-up failure screen.
    QCoro::Task<> start();
    // After the event loop has ended: closes the browser the orderly way and waits for it (bounded), so
    // nothing of it outlives the app.
    void closeBrowser();

    ChatProvider* chat() const { return m_chat.get(); }

private:
    void _showWindow();
    void _showFailure(const QString& message);
    void _resetSessionOnAnswerChanges();

    QPointer<QQmlApplicationEngine> m_engine;
    std::shared_ptr<TaviRuntime> m_runtime;
    std::unique_ptr<SettingsProvider> m_settings;
    std::unique_ptr<ChatProvider> m_chat;
    std::unique_ptr<MemoryProvider> m_memory;
    std::unique_ptr<SkillsProvider> m_skills;
    std::unique_ptr<BrowserProvider> m_browser;
    // Fires reminders into the notification service and the chat while the app runs.
    std::unique_ptr<ReminderDelivery> m_reminders;
};

} // namespace tavi
