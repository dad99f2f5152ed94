#pragma once

#include "core/models/chat_message.h"
#include "core/util/json.h"
#include "services/storage/database.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace tavi {

// The chat history as the controllers see it.
class MessageStore {
public:
    virtual ~MessageStore() = default;
    // Stores every message (a row with the same id is replaced and keeps its place); several in one
    // transaction.
    virtual void append(const QList<ChatMessage>& messages) = 0;
    // The newest readable messages, at most kRecentLimit, oldest first. Unreadable rows are skipped and
    // logged.
    virtual QList<ChatMessage> recent() = 0;
    // Deletes the message with this id, if stored.
    virtual void remove(const QString& id) = 0;
    virtual void clear() = 0;
    // Removes every message stored after the one with this id (a reply asked again), in one transaction.
    // Nothing happens when no message has that id.
    virtual void removeAfter(const QString& id) = 0;
    // Removes the message with this id and every one after it, then stores `with`, all in one transaction
    // (an edited message and what followed it). Nothing is removed when no message has that id.
    virtual void replaceFrom(const QString& id, const QList<ChatMessage>& with) = 0;
    // The messages around the one with this id in the open conversation, oldest first: at most `before`
    // earlier ones, the message itself and at most `after` later ones. The newest page when there is no such
    // message.
    virtual QList<ChatMessage> around(const QString& id, int before, int after) {
        Q_UNUSED(id)
        Q_UNUSED(before)
        Q_UNUSED(after)
        return recent();
    }

    static constexpr int kRecentLimit = 200;
};

// The `messages` table over the shared connection, which it does not own. Every operation works on one
// conversation, the open one: at first the one with the latest message, or a new one when there is none. A
// new conversation gets its row in `conversations` with its first stored message, so one that stays empty is
// never listed; every append moves its time to that of its newest message and names it after its first user
// message until it has a title.
class SqliteMessageStore : public MessageStore {
public:
    explicit SqliteMessageStore(std::shared_ptr<Database> db);

    static void createSchema(Database& db);
    // The index that reads one conversation's page; needs the conversation column (see DbSchema).
    static void createConversationIndex(Database& db);
    // The conversation with the latest message; empty when there is none.
    static QString latestConversation(Database& db);

    void append(const QList<ChatMessage>& messages) override;
    QList<ChatMessage> recent() override;
    // recent() as row forms, one compact JSON object a line: byte for byte dumpJson(messageRowOf(m)) and a
    // line feed for each message recent() returns (the same rows skipped and logged), but an ordinary row is
    // written straight from its columns, without a message or a JSON value in between.
    QByteArray recentRowLines();
    void remove(const QString& id) override;
    void clear() override;
    void removeAfter(const QString& id) override;
    void replaceFrom(const QString& id, const QList<ChatMessage>& with) override;
    QList<ChatMessage> around(const QString& id, int before, int after) override;

    // The open conversation's id; empty while it has no stored message.
    QString conversationId();
    // Works on this conversation from now on (it need not be stored yet).
    void open(const QString& conversationId);
    // Works on a new conversation, stored with its first message.
    void startNew();
    // Works on the conversation with the latest message, as a new store does.
    void openLatest() { m_conversation.reset(); }
    // The conversation that holds the message with this id, if any.
    std::optional<QString> conversationOf(const QString& messageId);
    // Every readable message of a conversation, oldest first (an export).
    QList<ChatMessage> allOf(const QString& conversationId);
    // Stores `messages` as a new conversation named `title` (which may be empty), created at `createdAt`.
    // A message whose id is taken already gets a new one. Returns the new conversation's id; the open
    // conversation does not change.
    QString insertConversation(const QString& title, std::int64_t createdAt, bool pinned,
                               QList<ChatMessage> messages);

    // Called after every change this store made, for a list of conversations to follow.
    void setChangeListener(std::function<void()> listener) { m_changed = std::move(listener); }
    // For a writer that stored through appendWithinTransaction: brings the search index up to date and tells
    // the listener.
    void noteChanged() {
        _catchUpIndex();
        _notify();
    }

    // Stores one message without a transaction of its own, for a caller that already holds one.
    void appendWithinTransaction(const ChatMessage& message);

    // The insert of one row form (named parameters ":id", ":role", …); the sequence number is computed.
    static const QString& upsertSql();

private:
    void _upsert(const ChatMessage& message, const QString& conversationId);
    void _removeTail(const QString& id, bool inclusive);
    // The open conversation, looked up at first use.
    const QString& _open();
    // The open conversation's id, made up now when it has none yet.
    QString _openForWriting();
    // Creates the conversation's row when missing and moves its time and title after `messages` were stored.
    void _touch(const QString& conversationId, const QList<ChatMessage>& messages);
    void _catchUpIndex();
    void _notify();

    std::shared_ptr<Database> m_db;
    std::optional<QString> m_conversation;
    std::function<void()> m_changed;
    bool m_indexBroken = false;
};

// The row form of a message, keyed by column name (id, role, content, created_at, reasoning, images,
// tool_calls, tool_call_id, tool_name, origin, incomplete, prompt_tokens, completion_tokens; `seq` is the
// store's own): what the store writes, and what `tavi-cli history --json` prints.
Json messageRowOf(const ChatMessage& message);

} // namespace tavi
