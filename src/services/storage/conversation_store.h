#pragma once

#include "core/models/conversation.h"
#include "services/storage/database.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavi {

// The `conversations` table and the search across every message said in them, over the shared connection.
// The messages themselves are the message store's.
class SqliteConversationStore {
public:
    explicit SqliteConversationStore(std::shared_ptr<Database> db);

    static void createSchema(Database& db);

    // Pinned ones first, then the one with the newest message first.
    QList<Conversation> list();
    std::optional<Conversation> find(const QString& id);
    // A blank title goes back to the start of the first user message.
    void rename(const QString& id, const QString& title);
    void setPinned(const QString& id, bool pinned);
    // The conversation and its messages, in one transaction.
    void remove(const QString& id);

    // Messages (the user's and Tavi's text) that contain every word of `query` (split at blanks; ASCII
    // letters in any case), newest first, at most `limit`. Through the search index; exactly what
    // searchByScan finds.
    QList<SearchHit> search(const QString& query, int limit = kSearchLimit);
    // The same by reading every message.
    QList<SearchHit> searchByScan(const QString& query, int limit = kSearchLimit);

    // The words searched for in `query`; at most kMaxWords.
    static QStringList words(const QString& query);
    // The snippet of `text` around the first place where a word is found, the words marked.
    static SearchHit snippetOf(const QString& text, const QStringList& words);

    static constexpr int kSearchLimit = 50;
    static constexpr int kMaxWords = 8;
    // From this many messages that may hold the words, reading the newest messages in order finds the
    // newest hits sooner than the index.
    static constexpr int kManyCandidates = 3000;

private:
    QList<SearchHit> _search(const QStringList& words, const std::optional<QString>& match, int limit);
    void _prepareIndex();

    std::shared_ptr<Database> m_db;
    bool m_indexChecked = false;
    bool m_indexBroken = false;
};

} // namespace tavi
