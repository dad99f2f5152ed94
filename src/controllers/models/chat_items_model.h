#pragma once

#include "controllers/models/chat_item.h"
#include "controllers/models/text_feed.h"
#include "controllers/models/tool_trace_model.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

namespace tavi {

// The chat items as a list model for the chat page. A streaming reply changes its own row in place
// (dataChanged with just the roles that moved); only a whole reload resets the model. A view that shows a
// reply's text as it grows takes the row's TextFeed rather than the text role, so it is handed each piece
// instead of the whole text after every piece.
class ChatItemsModel : public QAbstractListModel {
    Q_OBJECT

public:
    // What a row shows: a message of the user's or a reply. The chat page's delegates choose by it.
    enum class Kind { User, Assistant };
    Q_ENUM(Kind)

    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole, // Kind
        TextRole,
        ImagesRole, // list of {base64Data, mimeType}
        // The whole reasoning. While a reply streams, its pieces change no role: this one is refreshed when
        // the reply ends, and a view follows the pieces through ReasoningFeedRole.
        ReasoningRole,
        StreamingRole,
        ToolsRole,        // the reply's ToolTraceModel (kept per row; a text delta never touches it)
        FinishReasonRole, // FinishReason; nothing while streaming
        WasTruncatedRole,
        IsEmptyRole,
        HasTextRole,       // an assistant reply whose text is not empty
        TextFeedRole,      // the reply's TextFeed (kept per row, like the tools)
        ReasoningFeedRole, // the same for its reasoning
        HasReasoningRole,  // reasoning with more than white space in it
        // The start of the text on one line, for a row's accessible name. A streaming reply's is refreshed
        // only when its text first appears and when it ends, never per piece.
        PreviewRole,
        UsageTextRole, // "输入 1,234 · 输出 567" for a finished reply whose cost is known; empty otherwise
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ChatItem>& items() const { return m_items; }
    // Kept as rows come and go, so asking needs no scan.
    bool hasUserItem() const { return m_userItems > 0; }
    // Row of the item with this id, searching from the end (live items are at the end); -1 when absent.
    int rowOf(const QString& id) const;

    // The rows stored messages show: each user message, each reply with text, reasoning or calls (its tool
    // traces from the tool answers that follow, a failure by its stored flag); system and tool rows none.
    static QList<ChatItem> itemsOf(const QList<ChatMessage>& messages);
    void reset(const QList<ChatItem>& items);
    void append(const ChatItem& item);
    // Removes `row` and every row after it.
    void truncate(int row);

    // In-place changes of an assistant row; a row that is not an assistant item is left alone.
    void appendText(int row, const QString& delta);
    void appendReasoning(int row, const QString& delta);
    void addTool(int row, const ToolTrace& trace);
    // Finishes the first still-running trace whose call id matches and yields it; nullptr when none does.
    const ToolTrace* finishTool(int row, const QString& callId, const ToolTrace::Result& result,
                                std::optional<std::chrono::milliseconds> elapsed);
    void endReply(int row, FinishReason finishReason);
    // Adds one model call's token counts to a reply (shown once it has ended).
    void addUsage(int row, std::optional<std::int64_t> promptTokens,
                  std::optional<std::int64_t> completionTokens);

    const AssistantItem* assistantAt(int row) const;
    // The whole text of a row (a reply's Markdown source), read once when a view copies it.
    Q_INVOKABLE QString textAt(int row) const;

    static constexpr qsizetype kPreviewLength = 80;
    static QString previewOf(const QString& text);
    static QString usageText(const AssistantItem& reply);

private:
    AssistantItem* _assistant(int row);
    void _changed(int row, const QList<int>& roles);
    ToolTraceModel* _toolsOf(const AssistantItem& reply) const;
    TextFeed* _feedOf(const AssistantItem& reply, QString AssistantItem::*field,
                      QHash<QString, TextFeed*>& feeds) const;
    void _dropRowObjects(int fromRow);
    void _countUsers();

    QList<ChatItem> m_items;
    int m_userItems = 0;
    // Built on first read of a reply's tools, then kept in step by addTool/finishTool.
    mutable QHash<QString, ToolTraceModel*> m_toolModels;
    // Built on first read of a reply's feed; told of every piece appendText adds.
    mutable QHash<QString, TextFeed*> m_textFeeds;
    mutable QHash<QString, TextFeed*> m_reasoningFeeds;
};

} // namespace tavi
