#pragma once

#include "core/agent/finish_reason.h"
#include "core/llm/llm_client.h"
#include "core/models/chat_message.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {

class MessageStore;

// Keeps the stored copy of a running turn in step with it, so that a turn cut short at any point (stopped,
// failed, the process killed) leaves what was said: the user message when the turn starts, each finished
// step (an answer with its calls, a tool's answer) as it comes, the answer being streamed at most once per
// interval under its final id and marked incomplete, and at the end whatever is still missing. It knows
// nothing of the screen; a failed write is reported through `onStoreFailed` (the controller's error text).
class TurnRecorder : public QObject {
    Q_OBJECT

public:
    // How far the stored copy of a streaming answer may fall behind what is shown.
    static constexpr std::chrono::milliseconds kInterimSaveInterval{1000};

    TurnRecorder(std::shared_ptr<MessageStore> store, std::function<void(const QString&)> onStoreFailed,
                 QObject* parent = nullptr);

    // A turn starts with this message, stored at once.
    void begin(const ChatMessage& user);
    bool isRecording() const { return m_recording; }

    // The model starts an answer that will be stored under `answerId`.
    void answerStarted(const QString& answerId);
    void textArrived(const QString& delta);
    void reasoningArrived(const QString& delta);
    // Some services repeat running totals on every chunk: the last report of a call is its cost.
    void usageReported(const UsageChunk& usage) { m_roundUsage = usage; }
    // The answer is whole: stored (in place of its interim copy) with what its call cost, which it also
    // returns; the round's text starts again.
    ChatMessage answerFinished(ChatMessage message);
    // A tool's answer came.
    void stepFinished(const ChatMessage& message);

    // The run completed with `messages` (the user message first): an answer the service cut off is marked
    // as such, and what is not stored yet is. Returns the messages as stored, for the history. Ends the turn.
    QList<ChatMessage> complete(QList<ChatMessage> messages, FinishReason reason);
    // The turn ends early (stop, failure, going away): `user` (when it is still unstored), the finished steps
    // and the text of the unfinished answer are kept. Returns the steps and that answer, for the history.
    // Ends the turn.
    QList<ChatMessage> keepStopped(const std::optional<ChatMessage>& user);
    // Forgets the turn without writing anything more.
    void end();

private:
    void _store(const QList<ChatMessage>& messages);
    // Stores what of `turn` is not stored yet, keeping the turn's order in the store.
    void _storeInOrder(const QList<ChatMessage>& turn);
    void _storeInterim();
    void _dropInterim();

    std::shared_ptr<MessageStore> m_store;
    std::function<void(const QString&)> m_onStoreFailed;
    bool m_recording = false;
    // The turn's finished steps and the ids stored so far this turn.
    QList<ChatMessage> m_steps;
    QSet<QString> m_stored;
    // The answer streaming now: the id its message will have, its text and reasoning so far, whether its
    // interim copy is in the store, and the last counts its model call reported.
    QString m_answerId;
    QString m_text;
    QString m_reasoning;
    bool m_interimStored = false;
    std::optional<UsageChunk> m_roundUsage;
    QTimer m_interimSave;
};

} // namespace tavi
