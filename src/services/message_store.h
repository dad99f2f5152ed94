#pragma once

#include "core/models/chat_message.h"
#include "core/util/json.h"
#include "services/database.h"

#include <QList>

#include <memory>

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

    static constexpr int kRecentLimit = 200;
};

// The `messages` table over the shared connection, which it does not own.
class SqliteMessageStore : public MessageStore {
public:
    explicit SqliteMessageStore(std::shared_ptr<Database> db);

    static void createSchema(Database& db);

    void append(const QList<ChatMessage>& messages) override;
    QList<ChatMessage> recent() override;
    void remove(const QString& id) override;
    void clear() override;
    void removeAfter(const QString& id) override;
    void replaceFrom(const QString& id, const QList<ChatMessage>& with) override;

    // Stores one message without a transaction of its own, for a caller that already holds one.
    void appendWithinTransaction(const ChatMessage& message) { _upsert(message); }

    // The insert of one row form (named parameters ":id", ":role", …); the sequence number is computed.
    static const QString& upsertSql();

private:
    void _upsert(const ChatMessage& message);
    void _removeTail(const QString& id, bool inclusive);

    std::shared_ptr<Database> m_db;
};

// The row form of a message, keyed by column name (id, role, content, created_at, reasoning, images,
// tool_calls, tool_call_id, tool_name, origin, incomplete, prompt_tokens, completion_tokens; `seq` is the
// store's own): what the store writes, and what `tavi-cli history --json` prints.
Json messageRowOf(const ChatMessage& message);

} // namespace tavi
