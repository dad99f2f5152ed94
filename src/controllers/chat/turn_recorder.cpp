#include "controllers/chat/turn_recorder.h"

#include "core/util/error_text.h"
#include "core/util/log.h"
#include "services/storage/message_store.h"

namespace tavi {

TurnRecorder::TurnRecorder(std::shared_ptr<MessageStore> store,
                           std::function<void(const QString&)> onStoreFailed, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_onStoreFailed(std::move(onStoreFailed)) {
    // One write per interval however fast the pieces come (hundreds a second): the timer starts at the first
    // piece not yet stored and is left alone by the ones that follow.
    m_interimSave.setSingleShot(true);
    m_interimSave.setInterval(kInterimSaveInterval);
    connect(&m_interimSave, &QTimer::timeout, this, &TurnRecorder::_storeInterim);
}

void TurnRecorder::begin(const ChatMessage& user) {
    end();
    m_recording = true;
    // What was typed is kept from the first moment: a turn killed at any point leaves at least this.
    _store({user});
}

void TurnRecorder::answerStarted(const QString& answerId) {
    m_answerId = answerId;
    m_interimStored = false;
}

void TurnRecorder::textArrived(const QString& delta) {
    m_text += delta;
    if (m_recording && !m_answerId.isEmpty() && !m_interimSave.isActive())
        m_interimSave.start();
}

void TurnRecorder::reasoningArrived(const QString& delta) {
    m_reasoning += delta;
    if (m_recording && !m_answerId.isEmpty() && !m_interimSave.isActive())
        m_interimSave.start();
}

ChatMessage TurnRecorder::answerFinished(ChatMessage message) {
    // The answer's own write replaces its interim row (same id); no interim write may follow it, or it would
    // turn the finished answer back into a partial one next to its tool rows.
    m_interimSave.stop();
    if (const std::optional<UsageChunk> usage = std::exchange(m_roundUsage, std::nullopt)) {
        message.promptTokens = usage->promptTokens;
        message.completionTokens = usage->completionTokens;
    }
    stepFinished(message);
    if (m_interimStored && message.id != m_answerId)
        _dropInterim();
    m_text.clear();
    m_reasoning.clear();
    m_answerId.clear();
    m_interimStored = false;
    return message;
}

void TurnRecorder::stepFinished(const ChatMessage& message) {
    m_steps.append(message);
    _store({message});
}

QList<ChatMessage> TurnRecorder::complete(QList<ChatMessage> messages, FinishReason reason) {
    if (reason == FinishReason::Incomplete) {
        // Cut off by the service: its stored row says so too, so a restart shows it as the page does now.
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->role == Role::assistant) {
                it->incomplete = true;
                m_stored.remove(it->id);
                break;
            }
        }
    }
    // Most of the turn is stored already, step by step; what is left is the final answer (and anything
    // whose storing failed on the way).
    QList<ChatMessage> turn;
    for (const ChatMessage& m : std::as_const(messages)) {
        if (m.role != Role::system)
            turn.append(m);
    }
    _storeInOrder(turn);
    end();
    return messages;
}

QList<ChatMessage> TurnRecorder::keepStopped(const std::optional<ChatMessage>& user) {
    m_interimSave.stop();
    QList<ChatMessage> kept;
    if (user)
        kept.append(*user);
    // The steps that finished before the stop are stored already; the history keeps them too, so the next
    // turn sees what was done (an unanswered call is dropped when the history is sent).
    QList<ChatMessage> forHistory = m_steps;
    kept.append(m_steps);
    // Only the text of the unfinished answer: earlier answers' text is in their stored steps.
    const QString text = m_text.trimmed();
    if (!text.isEmpty()) {
        ChatMessage partial = ChatMessage::assistant(text);
        // Under the id the streaming answer was stored with, so it takes that row's place.
        if (!m_answerId.isEmpty())
            partial.id = m_answerId;
        forHistory.append(partial);
        kept.append(partial);
    } else if (m_interimStored) {
        _dropInterim(); // only blanks or reasoning came: nothing of the answer is kept, as on the page
    }
    _storeInOrder(kept);
    end();
    return forHistory;
}

void TurnRecorder::end() {
    m_interimSave.stop();
    m_recording = false;
    m_steps.clear();
    m_stored.clear();
    m_answerId.clear();
    m_text.clear();
    m_reasoning.clear();
    m_interimStored = false;
    m_roundUsage.reset();
}

void TurnRecorder::_storeInOrder(const QList<ChatMessage>& turn) {
    qsizetype gap = 0;
    while (gap < turn.size() && m_stored.contains(turn.at(gap).id))
        ++gap;
    if (gap == turn.size())
        return;
    // A write that failed on the way left a gap: what was stored after it goes again behind it, so the
    // stored turn keeps the order it was said in (a row stored again would keep its old place).
    const QList<ChatMessage> rest = turn.mid(gap);
    try {
        for (const ChatMessage& m : rest) {
            if (m_stored.contains(m.id))
                m_store->remove(m.id);
        }
    } catch (const std::exception& e) {
        debugLog(lcChat, QStringLiteral("聊天记录落库失败：") + errorText(e));
    }
    _store(rest);
}

void TurnRecorder::_store(const QList<ChatMessage>& messages) {
    if (messages.isEmpty())
        return;
    try {
        m_store->append(messages);
        for (const ChatMessage& m : messages)
            m_stored.insert(m.id);
    } catch (const std::exception& e) {
        debugLog(lcChat, QStringLiteral("聊天记录落库失败：") + errorText(e));
        if (m_onStoreFailed)
            m_onStoreFailed(QStringLiteral("聊天记录没能保存，重启后这一段会丢。"));
    }
}

// The answer so far, under the id its message will have, marked incomplete: a process killed mid-answer
// loses at most the last interval of it. A failure is only logged; the answer's own write reports.
void TurnRecorder::_storeInterim() {
    if (!m_recording || m_answerId.isEmpty() || (m_text.isEmpty() && m_reasoning.isEmpty()))
        return;
    ChatMessage partial = ChatMessage::assistant(
        m_text, m_reasoning.isEmpty() ? std::nullopt : std::optional<QString>(m_reasoning));
    partial.id = m_answerId;
    partial.incomplete = true;
    try {
        m_store->append({partial});
        m_interimStored = true;
    } catch (const std::exception& e) {
        debugLog(lcChat, QStringLiteral("[chat] 回答暂存失败：") + errorText(e));
    }
}

void TurnRecorder::_dropInterim() {
    try {
        m_store->remove(m_answerId);
    } catch (const std::exception& e) {
        debugLog(lcChat, QStringLiteral("[chat] 删除暂存的回答失败：") + errorText(e));
    }
    m_interimStored = false;
}

} // namespace tavi

#include "moc_turn_recorder.cpp"
