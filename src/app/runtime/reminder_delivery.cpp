/*
 * Connects the reminder scheduler to its two outputs, the desktop notifier and the chat. The first
 * constructor builds the real parts from the runtime and delegates to the second, which takes each
 * part ready-made. Once started, the scheduler calls back into _deliver with the stored message,
 * which goes to the notifier first and then to the chat.
 */
#include "app/runtime/reminder_delivery.h"

#include "app/runtime/tavi_runtime.h"
#include "controllers/providers/chat_provider.h"
#include "controllers/task_owner.h"
#include "services/notify/desktop_notifier.h"
#include "services/storage/reminder_firing.h"

namespace tavi {

ReminderDelivery::ReminderDelivery(const std::shared_ptr<TaviRuntime>& runtime, ChatProvider* chat)
    : ReminderDelivery(
          runtime->reminders(),
          std::make_shared<SqliteReminderFiring>(runtime->database, runtime->messageStore()),
          createDesktopNotifier(), chat, [] { return QDateTime::currentDateTime(); },
          std::make_unique<QtWakeTimer>(), std::make_unique<QtWakeTimer>()) {}

ReminderDelivery::ReminderDelivery(std::shared_ptr<ReminderStore> store,
                                   std::shared_ptr<ReminderFiring> firing,
                                   std::shared_ptr<DesktopNotifier> notifier, ChatProvider* chat,
                                   ReminderScheduler::Clock clock, std::unique_ptr<WakeTimer> wake,
                                   std::unique_ptr<WakeTimer> recheck)
    : m_notifier(std::move(notifier))
    , m_chat(chat)
    , m_scheduler(std::move(store), std::move(firing), std::move(clock), std::move(wake),
                  std::move(recheck)) {
    // The callback may hold a bare `this`: the scheduler is the last member declared, so it is
    // destroyed before the notifier and chat that _deliver uses.
    m_scheduler.onFired = [this](const Reminder&, const ChatMessage& message) { _deliver(message); };
}

ReminderDelivery::~ReminderDelivery() = default;

void ReminderDelivery::setChat(ChatProvider* chat) {
    m_chat = chat;
}

void ReminderDelivery::_deliver(const ChatMessage& message) {
    // Not awaited: the notifier logs why when nothing could be shown, and the chat does not wait for it.
    if (m_notifier) {
        // The click handler shares the slot that setOpenAt writes into, so a handler set after the
        // notification was shown still applies. The weak reference lets a late click find the slot
        // gone.
        std::weak_ptr<OpenAt> openAt = m_openAt;
        auto onOpen = [openAt, id = message.id] {
            if (auto open = openAt.lock(); open && *open)
                (*open)(id);
        };
        detach(m_notifier->show(kTitle, message.content, onOpen), QStringLiteral("[reminder] 弹通知"));
    }
    if (m_chat)
        m_chat->deliverReminder(message);
}

} // namespace tavi
