#pragma once

#include "core/reminder/reminder_scheduler.h"

#include <memory>

namespace tavi {

class Database;
class SqliteMessageStore;

// Fires a reminder in the shared database: in one transaction, the conditional update state 'pending' →
// 'fired' (with firedAt and messageId) claims it, and the assistant message with origin "reminder" joins the
// chat history. A second connection, in this process or another, that tries the same reminder changes
// nothing and gets nothing back. The message goes into the conversation `messages` has open (the one shown
// when it fires), or the one with the latest message without it.
class SqliteReminderFiring : public ReminderFiring {
public:
    explicit SqliteReminderFiring(std::shared_ptr<Database> db,
                                  std::shared_ptr<SqliteMessageStore> messages = nullptr);

    std::optional<ChatMessage> fire(const Reminder& reminder, const QDateTime& now) override;

    // The message that delivers `reminder` at `now`.
    static ChatMessage messageFor(const Reminder& reminder, const QDateTime& now);

private:
    std::shared_ptr<Database> m_db;
    std::shared_ptr<SqliteMessageStore> m_messages;
};

} // namespace tavi
