/*
 * Delivers a due reminder by pairing a conditional update of its row with a new chat message. The
 * message is built first because the update records its id, and it is inserted only if the update
 * changed the row. The caller gets either the stored message or nothing.
 */
#include "services/storage/reminder_firing.h"

#include "services/storage/database.h"
#include "services/storage/message_store.h"

#include <sqlite3.h>

namespace tavi {

SqliteReminderFiring::SqliteReminderFiring(std::shared_ptr<Database> db,
                                           std::shared_ptr<SqliteMessageStore> messages)
    : m_db(std::move(db))
    , m_messages(std::move(messages)) {}

ChatMessage SqliteReminderFiring::messageFor(const Reminder& reminder, const QDateTime& now) {
    ChatMessage message = ChatMessage::assistant(reminder.message);
    message.origin = MessageOrigin::reminder;
    // fire() writes the same `now` to fired_at, so the two times agree.
    message.createdAt = toEpochMillis(now);
    return message;
}

std::optional<ChatMessage> SqliteReminderFiring::fire(const Reminder& reminder, const QDateTime& now) {
    const ChatMessage message = messageFor(reminder, now);
    bool claimed = false;
    // The claim is the transaction's first statement, so it takes the write lock at once and waits out
    // another writer through the busy timeout instead of failing on a read-to-write upgrade.
    m_db->transaction([&] {
        {
            SqlStatement claim =
                m_db->prepare(QStringLiteral("UPDATE reminders SET state = ?, fired_at = ?, message_id = ? "
                                             "WHERE id = ? AND state = ?"));
            claim.bind(1, reminderStateName(ReminderState::fired));
            claim.bind(2, toEpochMillis(now));
            claim.bind(3, message.id);
            claim.bind(4, reminder.id);
            claim.bind(5, reminderStateName(ReminderState::pending));
            claim.run();
        }
        // The count belongs to the connection's last completed write, so it must be read before
        // the message insert replaces it. `id` is the primary key: 1 means the pending row was
        // claimed, 0 that it is missing, cancelled or already fired.
        claimed = sqlite3_changes(m_db->handle()) == 1;
        if (claimed) {
            if (m_messages)
                m_messages->appendWithinTransaction(message);
            else
                SqliteMessageStore(m_db).appendWithinTransaction(message);
        }
    });
    if (!claimed)
        return std::nullopt;
    // Kept until the transaction has returned, so the listener isn't called in the middle of it.
    if (m_messages)
        m_messages->noteChanged();
    return message;
}

} // namespace tavi
