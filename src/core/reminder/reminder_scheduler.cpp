#include "core/reminder/reminder_scheduler.h"

#include "core/reminder/reminder_store.h"
#include "core/util/exceptions.h"
#include "core/util/log.h"

#include <algorithm>

namespace tavi {

QtWakeTimer::QtWakeTimer() {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (onTimeout)
            onTimeout();
    });
}

void QtWakeTimer::start(std::chrono::milliseconds delay) {
    m_timer.start(delay);
}

void QtWakeTimer::stop() {
    m_timer.stop();
}

ReminderScheduler::ReminderScheduler(std::shared_ptr<ReminderStore> store,
                                     std::shared_ptr<ReminderFiring> firing, Clock clock,
                                     std::unique_ptr<WakeTimer> wake, std::unique_ptr<WakeTimer> recheck)
    : m_store(std::move(store))
    , m_firing(std::move(firing))
    , m_clock(std::move(clock))
    , m_wake(std::move(wake))
    , m_recheck(std::move(recheck)) {
    m_wake->onTimeout = [this] { check(); };
    m_recheck->onTimeout = [this] {
        check();
        m_recheck->start(kRecheckInterval);
    };
}

ReminderScheduler::~ReminderScheduler() {
    if (m_started)
        m_store->setSaveListener({});
}

void ReminderScheduler::start() {
    if (m_started)
        return;
    m_started = true;
    m_store->setSaveListener([this] { check(); });
    check();
    m_recheck->start(kRecheckInterval);
}

void ReminderScheduler::check() {
    // A save or a timer reaching us while reminders are being fired (from a handler) runs the loop once more.
    if (m_checking) {
        m_checkAgain = true;
        return;
    }
    m_checking = true;
    do {
        m_checkAgain = false;
        _fireDue();
    } while (m_checkAgain);
    m_checking = false;
    _arm();
}

void ReminderScheduler::_fireDue() {
    m_nextDue.reset();
    // `pending` gives at most a page of reminders; when all of a page came due, read the next one. The bound
    // only guards against a store that keeps returning what it could not fire.
    for (int page = 0; page < 100; ++page) {
        QList<Reminder> pending;
        try {
            pending = m_store->pending();
        } catch (const std::exception& e) {
            debugLog(lcReminder, QStringLiteral("[reminder] 读不到待响的提醒：") + errorText(e));
            return;
        }
        bool allDue = true;
        for (const Reminder& reminder : std::as_const(pending)) {
            const QDateTime now = m_clock();
            if (reminder.fireAt > now) {
                m_nextDue = reminder.fireAt;
                allDue = false;
                break;
            }
            std::optional<ChatMessage> message;
            try {
                message = m_firing->fire(reminder, now);
            } catch (const std::exception& e) {
                // Left pending: the next check tries again.
                debugLog(lcReminder, QStringLiteral("[reminder] 提醒 ") + reminder.id +
                                         QStringLiteral(" 没能触发：") + errorText(e));
                return;
            }
            if (!message)
                continue; // fired or cancelled elsewhere in the meantime
            debugLog(lcReminder,
                     QStringLiteral("[reminder] 提醒 ") + reminder.id + QStringLiteral(" 到点了"));
            if (onFired)
                onFired(reminder, *message);
        }
        if (!allDue || pending.isEmpty())
            return;
    }
}

void ReminderScheduler::_arm() {
    if (!m_nextDue) {
        m_wake->stop();
        return;
    }
    const qint64 ahead = std::clamp<qint64>(m_clock().msecsTo(*m_nextDue), 0, kMaxWait.count());
    m_wake->start(std::chrono::milliseconds(ahead));
}

} // namespace tavi
