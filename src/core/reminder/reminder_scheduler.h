#pragma once

#include "core/models/chat_message.h"
#include "core/reminder/reminder.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {

class ReminderStore;

// A single-shot timer the scheduler arms; the app uses QtWakeTimer, tests fire it by hand.
class WakeTimer {
public:
    virtual ~WakeTimer() = default;
    // Calls `onTimeout` once after `delay`, replacing any earlier arming.
    virtual void start(std::chrono::milliseconds delay) = 0;
    virtual void stop() = 0;

    std::function<void()> onTimeout;
};

// A precise single-shot QTimer (a coarse one may run up to 5 % late).
class QtWakeTimer : public WakeTimer {
public:
    QtWakeTimer();
    void start(std::chrono::milliseconds delay) override;
    void stop() override;

private:
    QTimer m_timer;
};

// Claims one due reminder and stores the chat message that delivers it, as one step that only one caller can
// win, whichever process it runs in.
class ReminderFiring {
public:
    virtual ~ReminderFiring() = default;
    // The stored message when this call claimed the reminder; nothing when it was no longer pending.
    virtual std::optional<ChatMessage> fire(const Reminder& reminder, const QDateTime& now) = 0;
};

// Fires pending reminders when they come due. One timer waits for the earliest due time (long waits are cut
// into pieces the timer can hold); a coarse re-check each minute catches what a suspended machine or a
// changed clock let slip by, since the timer counts elapsed time, not wall-clock time. Due reminders fire
// oldest first; the store listener re-arms when a reminder is saved.
class ReminderScheduler {
public:
    using Clock = std::function<QDateTime()>;
    using FiredHandler = std::function<void(const Reminder& reminder, const ChatMessage& message)>;

    // Well below QTimer's limit of about 24.8 days.
    static constexpr std::chrono::milliseconds kMaxWait = std::chrono::hours(24);
    static constexpr std::chrono::milliseconds kRecheckInterval = std::chrono::minutes(1);

    ReminderScheduler(
        std::shared_ptr<ReminderStore> store, std::shared_ptr<ReminderFiring> firing,
        Clock clock = [] { return QDateTime::currentDateTime(); },
        std::unique_ptr<WakeTimer> wake = std::make_unique<QtWakeTimer>(),
        std::unique_ptr<WakeTimer> recheck = std::make_unique<QtWakeTimer>());
    ~ReminderScheduler();
    ReminderScheduler(const ReminderScheduler&) = delete;
    ReminderScheduler& operator=(const ReminderScheduler&) = delete;

    // Called after each reminder this scheduler fired (the message is already stored).
    FiredHandler onFired;

    // Fires what is overdue, arms the timer, starts the periodic re-check and listens to the store.
    void start();
    // Fires every reminder that is due now, then re-arms for the next one.
    void check();

    // The due time the timer is armed for, if any.
    const std::optional<QDateTime>& nextDue() const { return m_nextDue; }

private:
    void _fireDue();
    void _arm();

    std::shared_ptr<ReminderStore> m_store;
    std::shared_ptr<ReminderFiring> m_firing;
    Clock m_clock;
    std::unique_ptr<WakeTimer> m_wake;
    std::unique_ptr<WakeTimer> m_recheck;
    std::optional<QDateTime> m_nextDue;
    bool m_started = false;
    bool m_checking = false;
    bool m_checkAgain = false;
};

} // namespace tavi
