#pragma once

#include "controllers/chat/approval_prompt.h"
#include "controllers/chat/chat_backend.h"
#include "controllers/chat/turn_recorder.h"
#include "controllers/models/chat_items_model.h"
#include "core/util/secret_mask.h"
#include "services/storage/message_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {

// State behind the chat page: the stored conversation as chat items, the live reply of a running turn, the
// notice above the composer, and the session that runs turns (built at the first turn, dropped on reset).
class ChatProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* items READ itemsModel CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY canRetryChanged)
    // The id of the last user item listed (the message "改一改" offers to edit, and "重新生成" answers
    // again); empty when there is none, or when a reminder came after it.
    Q_PROPERTY(QString lastUserId READ lastUserId NOTIFY lastUserIdChanged)
    // The list shows earlier messages around a search hit, not the newest page; sending goes back first.
    Q_PROPERTY(bool viewingPast READ viewingPast NOTIFY viewingPastChanged)
    // The tool call of the running turn that waits for the user's yes, if any.
    Q_PROPERTY(tavi::ApprovalPrompt* approval READ approval CONSTANT)

public:
    ChatProvider(std::shared_ptr<ChatBackend> backend, std::shared_ptr<MessageStore> store,
                 QObject* parent = nullptr);
    ~ChatProvider() override;

    ChatItemsModel* itemsModel() { return &m_items; }
    ApprovalPrompt* approval() { return &m_approval; }
    // A copy: callers never change the listed items.
    QList<ChatItem> items() const { return m_items.items(); }
    const QList<ChatMessage>& history() const { return m_history; }
    bool isEmpty() const { return m_items.rowCount() == 0; }
    bool busy() const { return m_busy; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    bool canRetry() const { return m_canRetry; }
    bool hasSession() const { return m_session != nullptr; }
    QString lastUserId() const { return m_lastUserId; }
    bool viewingPast() const { return m_viewingPast; }

    QCoro::Task<> load();
    // Settles when the turn it started has ended (or at once when nothing was started).
    QCoro::Task<> send(QString text, QList<ImagePart> images = {});
    Q_INVOKABLE void stop();
    QCoro::Task<> retry();
    // Asks again: everything after the last user message (the reply, its tool calls and answers) leaves the
    // list, the history and the store (one transaction), and a new run answers the same message.
    QCoro::Task<> regenerate();
    // Sends `text` and `images` in place of the last user message (`id`): it and everything after it leave
    // the list, the history and the store, and the new message is stored, in one transaction; then it runs
    // as a new turn. Does nothing when `id` is not the last user message.
    QCoro::Task<> resend(QString id, QString text, QList<ImagePart> images = {});
    Q_INVOKABLE void dismissError();
    QCoro::Task<> clear();
    Q_INVOKABLE void resetSession();
    void dispose();
    // A reminder's message, already stored when it fired: appended to the history and as a finished reply at
    // the end of the list; while a turn runs, it waits until that turn has ended.
    void deliverReminder(const ChatMessage& message);
    // Asks the chat page to bring this message into view (its reminder's notification was clicked). A
    // reminder still waiting for the running turn shows at the end, so the end is shown then.
    void reveal(const QString& messageId);

    // The store opened another conversation: a running turn stops (what streamed is kept where it was
    // said), its newest page is shown, and the next message starts a fresh session.
    void showOpenConversation();
    // Shows the messages around this one of the open conversation (the newest page when it is among them)
    // and asks the page to bring it into view.
    void showAround(const QString& messageId);
    // Back to the newest page from earlier messages.
    Q_INVOKABLE void showLatest();

    // How many messages around a search hit are read when it lies before the newest page.
    static constexpr int kAroundBefore = 60;
    static constexpr int kAroundAfter = 140;

Q_SIGNALS:
    void isEmptyChanged();
    void busyChanged();
    void loadingChanged();
    void errorChanged();
    void canRetryChanged();
    void lastUserIdChanged();
    void viewingPastChanged();
    // Fine-grained news of the live reply, for front ends that print instead of redraw.
    void replyTextAppended(const QString& delta);
    void replyReasoningAppended(const QString& delta);
    void toolCallStarted(const tavi::ToolCall& call);
    void toolCallFinished(const tavi::ToolTrace& trace);
    // A turn came to its end, and how.
    void turnEnded(tavi::FinishReason finishReason);
    // The chat page scrolls to this row and goes back to the chat.
    void revealRequested(int row);

private:
    // The key for a new turn, or nullopt with the reason in the error state: sending is blocked, there is no
    // key, or it cannot be read. Also nullopt (and nothing touched) when the provider went away meanwhile,
    // and when it was disposed or another turn started while the key was read.
    QCoro::Task<std::optional<QString>> _requireKey();
    QCoro::Task<> _run(ChatMessage userMessage, QString key);
    void _startTurn(const ChatMessage& userMessage);
    void _onEvent(const AgentEvent& event);
    // One per event the chat page shows; turn starts and usage reports change nothing here.
    void _apply(const TextDelta& e);
    void _apply(const ReasoningDelta& e);
    void _apply(const ToolCallStarted& e);
    void _apply(const ToolCallFinished& e);
    void _apply(const TurnComplete& e);
    void _apply(const RunComplete& e);
    void _apply(const AgentFailed& e);
    void _apply(const TurnStarted& e);
    void _apply(const UsageReported& e);
    void _finish(const QList<ChatMessage>& messages, FinishReason finishReason);
    void _fail(const QString& text);
    void _finishStopped();
    // Keeps what the stopped turn had said: in the store (the recorder) and in the history.
    void _keepStoppedTurn();
    void _endTurn();
    void _dropSessionIfPending();
    void _disposeSession();
    int _replyRow() const;
    void _showReminder(const ChatMessage& message);
    void _setBusy(bool busy);
    void _setLoading(bool loading);
    void _setError(std::optional<QString> error);
    void _setViewingPast(bool past);
    // Replaces the list and the history with `messages`.
    void _show(const QList<ChatMessage>& messages);
    void _updateDerived();
    void _updateLastUser();
    std::optional<ChatMessage> _lastUserMessage() const;
    // Takes the turn that starts with the user message `id` off the list and out of the history; the message
    // itself too when `inclusive`. False when the message is not in both.
    bool _cutFrom(const QString& id, bool inclusive);

    std::shared_ptr<ChatBackend> m_backend;
    std::shared_ptr<MessageStore> m_store;
    ChatItemsModel m_items;
    ApprovalPrompt m_approval;
    QList<ChatMessage> m_history;
    bool m_busy = false;
    bool m_loading = true;
    bool m_canRetry = false;
    bool m_viewingPast = false;
    QString m_lastUserId;
    bool m_wasEmpty = true;
    std::optional<QString> m_error;
    std::optional<QString> m_currentReplyId;
    std::optional<ChatMessage> m_pendingUser; // the user message of the running turn, as its item shows it
    std::function<void()> m_subscription;     // cancels the running agent run
    std::shared_ptr<ChatSession> m_session;
    bool m_disposed = false;
    bool m_resetPending = false;
    quint64 m_turn = 0; // bumped at every turn start and end, so late steps of an ended turn do nothing
    QList<ChatMessage> m_heldReminders; // fired during a turn, shown once it ends
    // The stored copy of the running turn.
    TurnRecorder m_recorder;
    // The key of the running turn: a failure's text is shown with it hidden, whichever layer wrote the text.
    SecretMask m_secrets;
};

} // namespace tavi
