#pragma once

#include "controllers/chat/chat_backend.h"
#include "controllers/models/chat_items_model.h"
#include "services/message_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace tavi {

// State behind the chat page: the stored conversation as chat items, the live reply of a running turn, the
// notice above the composer, and the session that runs turns (built at the first turn, dropped on reset).
class ChatProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractItemModel* items READ itemsModel CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)

public:
    ChatProvider(std::shared_ptr<ChatBackend> backend, std::shared_ptr<MessageStore> store,
                 QObject* parent = nullptr);
    ~ChatProvider() override;

    ChatItemsModel* itemsModel() { return &m_items; }
    // A copy: callers never change the listed items.
    QList<ChatItem> items() const { return m_items.items(); }
    const QList<ChatMessage>& history() const { return m_history; }
    bool busy() const { return m_busy; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    bool canRetry() const;
    bool hasSession() const { return m_session != nullptr; }

    QCoro::Task<> load();
    // Settles when the turn it started has ended (or at once when nothing was started).
    QCoro::Task<> send(QString text, QList<ImagePart> images = {});
    void stop();
    QCoro::Task<> retry();
    void dismissError();
    QCoro::Task<> clear();
    void resetSession();
    // For the application's quit: a running turn ends as the stop button ends it (what was typed and
    // streamed is stored), then the controller is disposed. dispose() alone keeps the same things.
    void finishOnQuit();
    void dispose();

    static QList<ChatItem> rebuildItems(const QList<ChatMessage>& messages);

    // Fire-and-forget entries for the screens; the page never waits for these.
    Q_INVOKABLE void startLoad() { load(); }
    Q_INVOKABLE void startSend(const QString& text, const QVariantList& images = {});
    Q_INVOKABLE void startRetry() { retry(); }
    Q_INVOKABLE void stopTurn() { stop(); }
    Q_INVOKABLE void dismiss() { dismissError(); }
    Q_INVOKABLE void reset() { resetSession(); }

Q_SIGNALS:
    void changed();
    // Fine-grained news of the live reply, for front ends that print instead of redraw.
    void replyTextAppended(const QString& delta);
    void replyReasoningAppended(const QString& delta);
    void toolCallStarted(const tavi::ToolCall& call);
    void toolCallFinished(const tavi::ToolTrace& trace);
    // A turn came to its end: "stop", "length", "max_turns" or "stopped".
    void turnEnded(const QString& finishReason);

private:
    QCoro::Task<std::optional<QString>> _requireKey();
    QCoro::Task<> _run(ChatMessage userMessage, QString key);
    void _startTurn(const ChatMessage& userMessage);
    void _onEvent(const TurnEvent& event);
    void _applyEvent(const TurnEvent& event);
    void _finish(const QList<ChatMessage>& messages, const QString& finishReason);
    void _fail(const QString& text);
    void _finishStopped();
    QList<ChatMessage> _keepStoppedTurn();
    void _recordStep(const ChatMessage& message);
    void _endTurn();
    void _persist(const QList<ChatMessage>& messages);
    void _dropSessionIfPending();
    void _disposeSession();
    bool _hasUserItem() const;
    int _replyRow() const;
    void _safeNotify();

    std::shared_ptr<ChatBackend> m_backend;
    std::shared_ptr<MessageStore> m_store;
    ChatItemsModel m_items;
    QList<ChatMessage> m_history;
    bool m_busy = false;
    bool m_loading = true;
    std::optional<QString> m_error;
    std::optional<QString> m_currentReplyId;
    std::optional<ChatMessage> m_pendingUser; // the user message of the running turn, as its item shows it
    std::function<void()> m_subscription;     // cancels the running agent run
    std::shared_ptr<ChatSession> m_session;
    bool m_disposed = false;
    bool m_resetPending = false;
    quint64 m_turn = 0; // bumped at every turn start and end, so late steps of an ended turn do nothing
    // The running turn's finished steps (assistant answers with their calls, tool answers), stored as they
    // came; the ids stored so far this turn; the text streamed since the last finished step.
    QList<ChatMessage> m_turnSteps;
    QSet<QString> m_turnStored;
    QString m_roundText;
};

} // namespace tavi
