#pragma once

#include "controllers/models/conversation_list_model.h"
#include "controllers/models/search_hit_model.h"
#include "core/models/conversation_export.h"
#include "services/storage/conversation_store.h"
#include "services/storage/message_store.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace tavi {

class ChatProvider;

// The conversations beside the chat: the list, which one is open, a new one, renaming, pinning, deleting,
// the search across all of them, and export and import. Opening one tells the chat controller to show it.
class ConversationsProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* conversations READ conversationsModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel* hits READ hitsModel CONSTANT)
    // The open conversation; empty while it is a new one with nothing said yet.
    Q_PROPERTY(QString currentId READ currentId NOTIFY currentIdChanged)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY currentTitleChanged)
    // The text searched for last; empty when the list shows the conversations.
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)

public:
    enum class Format { Markdown, Json };
    Q_ENUM(Format)

    ConversationsProvider(std::shared_ptr<SqliteMessageStore> messages,
                          std::shared_ptr<SqliteConversationStore> conversations, ChatProvider* chat,
                          QObject* parent = nullptr);
    ~ConversationsProvider() override;

    ConversationListModel* conversationsModel() { return &m_list; }
    SearchHitModel* hitsModel() { return &m_hits; }
    QString currentId() const { return m_currentId; }
    QString currentTitle() const { return m_currentTitle; }
    QString query() const { return m_query; }

    // Reads the list again (and the open conversation's id and title).
    Q_INVOKABLE void refresh();
    // Starts a new conversation; the open one is kept. Nothing happens while the open one is still empty.
    Q_INVOKABLE void newConversation();
    Q_INVOKABLE void open(const QString& id);
    // Opens the conversation and shows the message there.
    Q_INVOKABLE void openHit(const QString& conversationId, const QString& messageId);
    Q_INVOKABLE void rename(const QString& id, const QString& title);
    Q_INVOKABLE void setPinned(const QString& id, bool pinned);
    // Deletes it for good; when it was open, the most recent other one opens (or a new one).
    Q_INVOKABLE void remove(const QString& id);
    // Fills `hits`; a blank text clears them.
    Q_INVOKABLE void search(const QString& text);
    // Writes the conversation to a file the user picked. Returns the notice the page shows.
    Q_INVOKABLE QString exportTo(const QString& id, const QUrl& file,
                                 tavi::ConversationsProvider::Format format);
    // Imports a JSON export as a new conversation and opens it. Returns the notice the page shows.
    Q_INVOKABLE QString importFrom(const QUrl& file);
    // A file name for the save dialog: the title, made safe, with the format's extension.
    Q_INVOKABLE QString suggestedFileName(const QString& id,
                                          tavi::ConversationsProvider::Format format) const;

    // The export as text (also what tavi-cli prints). Throws TaviException when there is no such
    // conversation.
    QString exportText(const QString& id, Format format);
    // Reads a JSON export and stores it as a new conversation; its id. Throws TaviException with the reason.
    QString importText(const QByteArray& bytes);

Q_SIGNALS:
    void currentIdChanged();
    void currentTitleChanged();
    void queryChanged();
    // Something failed; the text is for a notice.
    void failed(const QString& text);

private:
    void _afterSwitch();
    void _updateCurrent();
    void _fail(const QString& what, const std::exception& e);

    std::shared_ptr<SqliteMessageStore> m_messages;
    std::shared_ptr<SqliteConversationStore> m_store;
    ChatProvider* m_chat;
    ConversationListModel m_list;
    SearchHitModel m_hits;
    QString m_currentId;
    QString m_currentTitle;
    QString m_query;
    // Many writes in a row (a streaming answer) read the list once.
    QTimer m_refresh;
};

} // namespace tavi
