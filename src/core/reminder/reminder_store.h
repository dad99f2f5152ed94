#pragma once

#include "core/reminder/reminder.h"

#include <QList>

#include <functional>
#include <optional>

namespace tavi {

// Reminders. Calls are synchronous; a storage failure is thrown as a TaviException.
class ReminderStore {
public:
    virtual ~ReminderStore() = default;

    virtual void save(const Reminder& reminder) = 0;
    // Pending ones, earliest due first (at most 100).
    virtual QList<Reminder> pending() = 0;
    // Fired ones, most recently fired first (at most 50).
    virtual QList<Reminder> fired() = 0;

    // Told after every successful save, so that a scheduler can re-arm for a new reminder. One listener;
    // an empty function removes it.
    void setSaveListener(std::function<void()> listener) { m_saveListener = std::move(listener); }

protected:
    void _notifySaved() const {
        if (m_saveListener)
            m_saveListener();
    }

private:
    std::function<void()> m_saveListener;
};

// One stored row as a reminder; a row without an id gives nothing and logs "提醒行缺 id，已跳过：".
std::optional<Reminder> reminderOfRow(const Json& row);

} // namespace tavi
