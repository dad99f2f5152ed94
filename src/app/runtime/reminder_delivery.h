#pragma once

#include "core/reminder/reminder_scheduler.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace tavi {

class ChatProvider;
class DesktopNotifier;
class ReminderStore;
class TaviRuntime;

// How the running desktop app delivers reminders: the scheduler over the runtime's reminders, and for each
// one it fired (the message already stored) a desktop notification and the message at the end of the chat.
// tavi-cli builds none of this: only the desktop app fires reminders.
class ReminderDelivery {
public:
    // The notification's title.
    static inline const QString kTitle = QStringLiteral("Tavi");

    // The app's: the runtime's store and database, the system clock, real timers, the platform's notifier.
    ReminderDelivery(const std::shared_ptr<TaviRuntime>& runtime, ChatProvider* chat);
    ReminderDelivery(std::shared_ptr<ReminderStore> store, std::shared_ptr<ReminderFiring> firing,
                     std::shared_ptr<DesktopNotifier> notifier, ChatProvider* chat,
                     ReminderScheduler::Clock clock, std::unique_ptr<WakeTimer> wake,
                     std::unique_ptr<WakeTimer> recheck);
    ~ReminderDelivery();
    ReminderDelivery(const ReminderDelivery&) = delete;
    ReminderDelivery& operator=(const ReminderDelivery&) = delete;

    // The chat that shows fired reminders (none: notification only).
    void setChat(ChatProvider* chat);
    // What a click on a reminder's notification does, given the id of the reminder's chat message (the app
    // brings its window up at that message). Clicks that come after this object is gone do nothing.
    using OpenAt = std::function<void(const QString& messageId)>;
    void setOpenAt(OpenAt openAt) { *m_openAt = std::move(openAt); }
    // Fires what came due while the app was closed, then keeps watching.
    void start() { m_scheduler.start(); }

    ReminderScheduler& scheduler() { return m_scheduler; }

private:
    void _deliver(const ChatMessage& message);

    std::shared_ptr<DesktopNotifier> m_notifier;
    QPointer<ChatProvider> m_chat;
    std::shared_ptr<OpenAt> m_openAt = std::make_shared<OpenAt>();
    ReminderScheduler m_scheduler;
};

} // namespace tavi
