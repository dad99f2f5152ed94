#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

namespace tavi {

// One conversation of the chat history: its messages live in the message store under its id.
struct Conversation {
    QString id;
    // The user's name for it, or the start of its first user message; empty until there is one.
    QString title;
    std::int64_t createdAt = 0; // epoch milliseconds
    std::int64_t updatedAt = 0; // the time of its last message
    bool pinned = false;

    bool operator==(const Conversation&) const = default;

    // A title made from a user message: on one line, cut to kTitleLength characters with "…".
    static QString titleFrom(const QString& text);
    // The title as shown: "新话题" while there is none.
    QString displayTitle() const;

    static constexpr int kTitleLength = 24;
};

// One message found by the search: where it is, and the piece of its text that shows the match.
struct SearchHit {
    QString conversationId;
    QString conversationTitle; // as shown
    QString messageId;
    QString role; // "user" or "assistant"
    std::int64_t createdAt = 0;
    // About kSnippetLength characters of the text around the first match, on one line; the matched words
    // as (start, length) within it.
    QString snippet;
    QList<std::pair<int, int>> marks;

    bool operator==(const SearchHit&) const = default;

    static constexpr int kSnippetLength = 80;
};

} // namespace tavi
