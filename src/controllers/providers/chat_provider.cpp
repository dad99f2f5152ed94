/*
 * Runs the turns of a conversation between the page, the store and an agent session. send, retry,
 * regenerate and resend wait for a key, list the user message with _startTurn and hand over to
 * _run, which passes the session's events to the _apply overloads. Those update the list and the
 * recorder until _finish or _finishStopped closes the turn through _endTurn. The list and
 * m_history describe the same conversation and are cut together. Coroutines can resume after a
 * stop or a destruction, so m_turn and a QPointer decide whether a step may still act.
 */
#include "controllers/providers/chat_provider.h"

#include "controllers/task_owner.h"
#include "core/image/image_window.h"
#include "core/util/exceptions.h"
#include "core/util/ids.h"
#include "core/util/log.h"

#include <QVariantMap>

#include <algorithm>

namespace tavi {

ChatProvider::ChatProvider(std::shared_ptr<ChatBackend> backend, std::shared_ptr<MessageStore> store,
                           QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_store(std::move(store))
    , m_items(this)
    , m_recorder(m_store, [this](const QString& failure) { _setError(failure); }) {
    // Only changes in the number of rows move the derived facts; a streamed delta does not.
    connect(&m_items, &QAbstractItemModel::rowsInserted, this, &ChatProvider::_updateDerived);
    connect(&m_items, &QAbstractItemModel::rowsRemoved, this, &ChatProvider::_updateDerived);
    connect(&m_items, &QAbstractItemModel::modelReset, this, &ChatProvider::_updateDerived);
}

ChatProvider::~ChatProvider() {
    dispose();
}

int ChatProvider::_replyRow() const {
    return m_currentReplyId ? m_items.rowOf(*m_currentReplyId) : -1;
}

void ChatProvider::_setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    if (!m_disposed)
        Q_EMIT busyChanged();
    _updateDerived();
}

void ChatProvider::_setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    if (!m_disposed)
        Q_EMIT loadingChanged();
}

void ChatProvider::_setError(std::optional<QString> error) {
    if (m_error == error)
        return;
    m_error = std::move(error);
    if (!m_disposed)
        Q_EMIT errorChanged();
    _updateDerived();
}

// The facts derived from others, re-checked only when a fact they rest on moved.
void ChatProvider::_updateDerived() {
    // When a turn fails, the error is set while m_busy still holds, so canRetry turns true only
    // once _endTurn clears m_busy.
    const bool canRetry = !m_busy && m_error.has_value() && m_items.hasUserItem();
    const bool empty = m_items.rowCount() == 0;
    // The stored values move even after disposal; only the signals are held back.
    const bool canRetryMoved = std::exchange(m_canRetry, canRetry) != canRetry;
    const bool emptyMoved = std::exchange(m_wasEmpty, empty) != empty;
    if (m_disposed)
        return;
    if (canRetryMoved)
        Q_EMIT canRetryChanged();
    if (emptyMoved)
        Q_EMIT isEmptyChanged();
    _updateLastUser();
}

QCoro::Task<> ChatProvider::load() {
    QPointer<ChatProvider> self(this);
    // Nothing below waits and a QCoro task starts running at once, so callers that drop the task
    // find the page already listed when the call returns.
    _setLoading(true);
    try {
        _show(m_store->recent());
        _setViewingPast(false);
        _setError(std::nullopt);
    } catch (const std::exception& e) {
        _setError(QStringLiteral("读取聊天记录失败：") + tavi::errorText(e));
    }
    _setLoading(false);
    co_return;
}

void ChatProvider::_show(const QList<ChatMessage>& messages) {
    // The history goes first: resetting the list reaches _updateLastUser through modelReset, and
    // that looks up reminders in m_history. The other order would judge the new items by the old
    // messages.
    m_history = messages;
    m_items.reset(ChatItemsModel::itemsOf(messages));
}

void ChatProvider::_setViewingPast(bool past) {
    if (m_viewingPast == past)
        return;
    m_viewingPast = past;
    if (!m_disposed)
        Q_EMIT viewingPastChanged();
    _updateLastUser();
}

void ChatProvider::showOpenConversation() {
    if (m_disposed)
        return;
    // The running turn ends before the new page is read, since _keepStoppedTurn and the held
    // reminders add to the history and the list and would otherwise land among the messages just
    // opened.
    stop();
    m_heldReminders.clear();
    (void)load();
    _disposeSession();
}

void ChatProvider::showAround(const QString& messageId) {
    if (m_disposed)
        return;
    stop();
    m_heldReminders.clear();
    _disposeSession();
    try {
        QList<ChatMessage> page = m_store->recent();
        const bool inPage =
            std::any_of(page.cbegin(), page.cend(), [&](const ChatMessage& m) { return m.id == messageId; });
        // A hit on the newest page leaves viewingPast false, so retrying and editing stay
        // available there.
        if (!inPage)
            page = m_store->around(messageId, kAroundBefore, kAroundAfter);
        _show(page);
        _setViewingPast(!inPage);
        _setError(std::nullopt);
    } catch (const std::exception& e) {
        _setError(QStringLiteral("读取聊天记录失败：") + tavi::errorText(e));
        return;
    }
    _setLoading(false);
    // A message that is not shown (a tool's answer) leads to the nearest shown one before it: the answer that
    // holds its call.
    const auto at = std::find_if(m_history.crbegin(), m_history.crend(),
                                 [&](const ChatMessage& m) { return m.id == messageId; });
    // With history u1, a1, t1 and t1 wanted but not listed, the walk fails on t1 and takes the row
    // of a1. An id absent from the page leaves the iterator at the end, so row stays -1 and the
    // last row is revealed.
    int row = -1;
    for (auto it = at; row < 0 && it != m_history.crend(); ++it)
        row = m_items.rowOf(it->id);
    if (m_items.rowCount() > 0)
        Q_EMIT revealRequested(row >= 0 ? row : m_items.rowCount() - 1);
}

void ChatProvider::showLatest() {
    if (!m_viewingPast || m_busy)
        return;
    (void)load();
}

QCoro::Task<std::optional<QString>> ChatProvider::_requireKey() {
    QPointer<ChatProvider> self(this);
    // The local copy keeps the backend alive while the key is read, even if the provider is
    // destroyed meanwhile.
    auto backend = m_backend;
    if (const std::optional<QString> blocked = backend->sendingBlocked()) {
        _setError(*blocked);
        co_return std::nullopt;
    }
    std::optional<QString> key;
    // Kept aside instead of reported in the catch block, because the provider may be gone by then
    // and _setError may run only after the check of self.
    std::optional<QString> failure;
    try {
        key = co_await backend->loadApiKey();
    } catch (const std::exception& e) {
        failure = tavi::errorText(e);
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        _setError(QStringLiteral("读不到 API Key（") + *failure +
                  QStringLiteral("）。去「设置」里重新填一次。"));
        co_return std::nullopt;
    }
    if (!key || key->isEmpty()) {
        _setError(QStringLiteral("还没设置 API Key。去「设置」里填一个就能开始聊了。"));
        co_return std::nullopt;
    }
    // Another turn may have started, or the provider been disposed, while the key was read.
    if (m_busy || m_disposed)
        co_return std::nullopt;
    co_return key;
}

void ChatProvider::_startTurn(const ChatMessage& userMessage) {
    // Only the list takes the message here. m_history stays without it, so _run can give the
    // session the earlier messages and the new one separately.
    m_pendingUser = userMessage;
    m_items.append(UserItem{userMessage.id, userMessage.content, userMessage.images});
    _setError(std::nullopt);
}

QCoro::Task<> ChatProvider::send(QString text, QList<ImagePart> images) {
    // Blanks alone count as no text, so a message of spaces is dropped unless an image comes with
    // it.
    const QString trimmed = text.trimmed();
    if ((trimmed.isEmpty() && images.isEmpty()) || m_busy || m_disposed)
        co_return;
    // A provider destroyed during this wait also yields no key, so returning then keeps the code
    // below from touching its members.
    const std::optional<QString> key = co_await _requireKey();
    if (!key)
        co_return;
    // A turn continues the conversation where it ends, so the newest page comes back first.
    if (m_viewingPast)
        co_await load();
    const ChatMessage message = ChatMessage::user(trimmed, images);
    _startTurn(message);
    co_await _run(message, *key);
}

QCoro::Task<> ChatProvider::retry() {
    if (m_busy || m_disposed || m_viewingPast)
        co_return;
    // A copy, since the list may be reset or cut during the wait for the key and a pointer into it
    // would dangle.
    std::optional<UserItem> last;
    const QList<ChatItem>& listed = m_items.items();
    for (auto it = listed.crbegin(); it != listed.crend() && !last; ++it) {
        if (const auto* user = std::get_if<UserItem>(&*it))
            last = *user;
    }
    if (!last)
        co_return;
    const std::optional<QString> key = co_await _requireKey();
    if (!key)
        co_return;
    // The listing may have changed while the key was read; find the item again by id.
    const int row = m_items.rowOf(last->id);
    if (row < 0)
        co_return;
    m_items.truncate(row);
    // List rows are no positions in the history, which also holds messages that are not listed, so
    // the place to cut is searched by id.
    for (int i = 0; i < m_history.size(); ++i) {
        if (m_history.at(i).id == last->id) {
            m_history.erase(m_history.begin() + i, m_history.end());
            break;
        }
    }
    const ChatMessage message = ChatMessage::user(last->text, last->images);
    _startTurn(message);
    co_await _run(message, *key);
}

void ChatProvider::_updateLastUser() {
    if (m_viewingPast) {
        // Earlier messages are only read: neither asked again nor edited.
        if (std::exchange(m_lastUserId, QString()) != QString() && !m_disposed)
            Q_EMIT lastUserIdChanged();
        return;
    }
    // A reminder's item carries the id of its message and is found here. A reply streamed in this
    // session has an id made for the list only, matches nothing and counts as no reminder.
    const auto isReminder = [this](const QString& itemId) {
        for (auto it = m_history.crbegin(); it != m_history.crend(); ++it) {
            if (it->id == itemId)
                return it->origin == MessageOrigin::reminder;
        }
        return false;
    };
    QString id;
    // Walking back over u1, a1 gives u1; over u1, a1, r1 with r1 a reminder it stops at r1 and the
    // id stays empty.
    const QList<ChatItem>& listed = m_items.items();
    for (auto it = listed.crbegin(); it != listed.crend(); ++it) {
        if (const auto* user = std::get_if<UserItem>(&*it)) {
            id = user->id;
            break;
        }
        // A reminder that came after the last message is no part of its turn: asking again or editing
        // would remove it, so neither is offered then.
        if (isReminder(chatItemId(*it)))
            break;
    }
    if (std::exchange(m_lastUserId, id) != id && !m_disposed)
        Q_EMIT lastUserIdChanged();
}

std::optional<ChatMessage> ChatProvider::_lastUserMessage() const {
    for (auto it = m_history.crbegin(); it != m_history.crend(); ++it) {
        // The newest user message decides alone: if it is not the one the list offers, the search
        // does not go on to an older one. This is how a later reminder or a page of earlier
        // messages also blocks regenerate and resend.
        if (it->role == Role::user)
            return it->id == m_lastUserId ? std::optional<ChatMessage>(*it) : std::nullopt;
    }
    return std::nullopt;
}

bool ChatProvider::_cutFrom(const QString& id, bool inclusive) {
    // Both places are found before either side is cut, so a false return leaves list and history
    // as they were. With history u1, a1, u2, a2 and id u2, at is 2: inclusive leaves u1, a1,
    // otherwise u2 stays too.
    const int row = m_items.rowOf(id);
    qsizetype at = -1;
    for (qsizetype i = m_history.size() - 1; i >= 0 && at < 0; --i) {
        if (m_history.at(i).id == id)
            at = i;
    }
    if (row < 0 || at < 0)
        return false;
    m_items.truncate(inclusive ? row : row + 1);
    m_history.erase(m_history.begin() + (inclusive ? at : at + 1), m_history.end());
    return true;
}

QCoro::Task<> ChatProvider::regenerate() {
    if (m_busy || m_disposed || !_lastUserMessage())
        co_return;
    const std::optional<QString> key = co_await _requireKey();
    if (!key)
        co_return;
    // Looked up again: the conversation may have moved while the key was read.
    const std::optional<ChatMessage> user = _lastUserMessage();
    if (!user)
        co_return;
    try {
        // The store goes first: if it throws, the old reply is still listed and in the history,
        // and no turn starts.
        m_store->removeAfter(user->id);
    } catch (const std::exception& e) {
        debugLog(lcChat, QStringLiteral("[chat] 删掉旧回复失败：") + tavi::errorText(e));
        _setError(QStringLiteral("旧的回复没能删掉：") + tavi::errorText(e));
        co_return;
    }
    // The user's item goes too and comes back as the new turn's, so the turn looks like any other.
    _cutFrom(user->id, true);
    _startTurn(*user);
    co_await _run(*user, *key);
}

QCoro::Task<> ChatProvider::resend(QString id, QString text, QList<ImagePart> images) {
    const QString trimmed = text.trimmed();
    if ((trimmed.isEmpty() && images.isEmpty()) || m_busy || m_disposed)
        co_return;
    const std::optional<QString> key = co_await _requireKey();
    if (!key)
        co_return;
    const std::optional<ChatMessage> old = _lastUserMessage();
    // The wait for the key may have brought a reminder or another page, so the message must still
    // be the last one before it is replaced.
    if (!old || old->id != id)
        co_return;
    const ChatMessage message = ChatMessage::user(trimmed, images);
    try {
        m_store->replaceFrom(id, {message});
    } catch (const std::exception& e) {
        debugLog(lcChat, QStringLiteral("[chat] 替换上一条消息失败：") + tavi::errorText(e));
        _setError(QStringLiteral("上一条消息没能改掉：") + tavi::errorText(e));
        co_return;
    }
    _cutFrom(id, true);
    _startTurn(message);
    co_await _run(message, *key);
}

QCoro::Task<> ChatProvider::_run(ChatMessage userMessage, QString key) {
    QPointer<ChatProvider> self(this);
    // Set before the first step that can fail, because _fail passes its text through this mask.
    m_secrets = SecretMask({key});
    // Busy before the first wait, so a second send is refused while the browser is looked up.
    _setBusy(true);
    // The number marks this turn for every later check. From 0 the first turn takes 1 and its end
    // moves the counter to 2, so a late step still holding 1 no longer matches, even after the
    // next turn has taken 3.
    const quint64 turnId = ++m_turn;
    // Begun before the wait, so that a stop during the look-up can already keep the user's message
    // through the recorder.
    m_recorder.begin(userMessage);

    auto backend = m_backend;
    try {
        co_await backend->prepareBrowser();
    } catch (...) {
        // Its outcome does not matter here: without a browser the session simply lacks the browser tools.
    }
    // Stopped (or disposed) during the browser look-up: the turn never starts.
    if (!self || m_disposed || !m_busy || m_turn != turnId)
        co_return;

    std::shared_ptr<ChatSession> session;
    try {
        // A session is reused across turns until _disposeSession drops it; the tools are brought
        // up to date each time.
        if (!m_session) {
            m_session = backend->newSession(key);
            m_session->setAsker(m_approval.asker());
        }
        m_session->installBrowserTools();
        m_session->refreshTools();
        // The loop below holds its own reference, because a stop or a destruction may drop
        // m_session while the run is suspended.
        session = m_session;
    } catch (const std::exception& e) {
        // No reply is listed yet, so _replyRow gives -1 and the turn closes without touching one.
        _fail(QStringLiteral("出了点问题：") + tavi::errorText(e));
        co_return;
    }

    AssistantItem reply;
    reply.id = newId(QStringLiteral("ui"));
    m_currentReplyId = reply.id;
    m_items.append(reply);

    const QList<ChatMessage> window = pruneOldImages(m_history);
    // Counts messages, not images: one message with three images adds 1.
    qsizetype withImages = 0;
    for (const ChatMessage& m : window)
        withImages += m.images.isEmpty() ? 0 : 1;
    debugLog(lcChat, QStringLiteral("[chat] 发出历史 ") + QString::number(window.size()) +
                         QStringLiteral(" 条，其中带图 ") + QString::number(withImages) +
                         QStringLiteral(" 条"));

    try {
        ChatRun run = session->run(window, userMessage);
        m_subscription = run.cancel;
        auto it = co_await run.events.begin();
        while (it != run.events.end()) {
            // self is tested first, as m_turn is a member and cannot be read once the provider is
            // gone.
            if (!self || m_turn != turnId)
                break;
            _onEvent(*it);
            // Checked again because handling the event emits signals, and a receiver may stop the
            // turn or delete the provider. RunComplete and AgentFailed also leave the loop here,
            // since _endTurn has raised m_turn.
            if (!self || m_turn != turnId)
                break;
            co_await ++it;
        }
    } catch (const std::exception& e) {
        // An error that arrives after the turn was stopped is dropped, or it would end the turn
        // that came next.
        if (self && m_turn == turnId)
            _fail(QStringLiteral("出了点问题：") + tavi::errorText(e));
    }
    // A sequence that ends without its closing event still ends the turn, keeping what was typed and
    // streamed.
    if (self && m_turn == turnId && m_busy) {
        m_subscription = nullptr;
        _finishStopped();
    }
}

void ChatProvider::_onEvent(const AgentEvent& event) {
    if (m_disposed)
        return;
    try {
        std::visit([this](const auto& e) { _apply(e); }, event);
    } catch (const std::exception& e) {
        // An event whose handling throws is logged and the loop goes on, so one bad step does not
        // end the turn.
        debugLog(lcChat, QStringLiteral("[chat] 处理 ") + agentEventName(event) +
                             QStringLiteral(" 时出错：") + tavi::errorText(e));
    }
}

void ChatProvider::_apply(const TurnStarted& e) {
    m_recorder.answerStarted(e.answerId);
}

void ChatProvider::_apply(const TextDelta& e) {
    // The recorder takes the text whether or not the reply has a row, so what is kept does not
    // depend on the list.
    m_recorder.textArrived(e.text);
    if (const int row = _replyRow(); row >= 0) {
        m_items.appendText(row, e.text);
        Q_EMIT replyTextAppended(e.text);
    }
}

void ChatProvider::_apply(const ReasoningDelta& e) {
    m_recorder.reasoningArrived(e.text);
    if (const int row = _replyRow(); row >= 0) {
        m_items.appendReasoning(row, e.text);
        Q_EMIT replyReasoningAppended(e.text);
    }
}

void ChatProvider::_apply(const ToolCallStarted& e) {
    if (const int row = _replyRow(); row >= 0) {
        // The two empty optionals stand for the result and the time, which are known only when the
        // call finishes.
        m_items.addTool(row, ToolTrace{e.call, std::nullopt, std::nullopt});
        Q_EMIT toolCallStarted(e.call);
    }
}

void ChatProvider::_apply(const ToolCallFinished& e) {
    m_recorder.stepFinished(e.message);
    if (const int row = _replyRow(); row >= 0) {
        // The cast cuts toward zero, so 1.9 ms is shown as 1.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(e.invocation.elapsed);
        if (const ToolTrace* trace = m_items.finishTool(row, e.invocation.call.id,
                                                        ToolTrace::Result::of(e.invocation.result), took)) {
            // The receivers get a copy, so one that changes the list cannot take the trace away
            // from the next.
            const ToolTrace done = *trace;
            Q_EMIT toolCallFinished(done);
        }
    }
}

void ChatProvider::_apply(const UsageReported& e) {
    m_recorder.usageReported(e.usage);
}

void ChatProvider::_apply(const TurnComplete& e) {
    const ChatMessage stored = m_recorder.answerFinished(e.message);
    if (stored.promptTokens || stored.completionTokens)
        m_items.addUsage(_replyRow(), stored.promptTokens, stored.completionTokens);
}

void ChatProvider::_apply(const RunComplete& e) {
    _finish(e.messages, e.finishReason);
}

void ChatProvider::_apply(const AgentFailed& e) {
    _fail(e.message);
}

void ChatProvider::_endTurn() {
    m_recorder.end();
    m_approval.dismiss();
    m_pendingUser.reset();
    m_currentReplyId.reset();
    _setBusy(false);
    m_subscription = nullptr;
    // Raised before the session is dropped and the reminders are shown, so a coroutine resumed by
    // either finds its turn over.
    ++m_turn;
    _dropSessionIfPending();
    // Reminders come last, after the callers have added the turn's messages to the history. The
    // list is emptied before the loop, so each is shown once.
    for (const ChatMessage& message : std::exchange(m_heldReminders, {}))
        _showReminder(message);
}

void ChatProvider::_finish(const QList<ChatMessage>& messages, FinishReason finishReason) {
    const int row = _replyRow();
    if (row >= 0)
        m_items.endReply(row, finishReason);
    // The recorder hands over the messages before _endTurn closes it.
    m_history.append(m_recorder.complete(messages, finishReason));
    _endTurn();
    // Emitted last, so a receiver finds the provider idle with the history complete and may start
    // another turn.
    Q_EMIT turnEnded(finishReason);
}

void ChatProvider::_fail(const QString& text) {
    if (!m_busy)
        return;
    // A failed turn closes the way a stopped one does and turnEnded reports Stopped for it too;
    // the reason is found in the error.
    _setError(m_secrets.apply(text));
    _finishStopped();
}

void ChatProvider::stop() {
    if (!m_busy)
        return;
    // End the turn first: aborting the request can resume the run's coroutine right here, and it must
    // find the turn already over.
    auto cancel = std::move(m_subscription);
    m_subscription = nullptr;
    _finishStopped();
    // During the browser look-up there is no run to cancel yet. Ending the turn is enough then, as
    // _run compares m_turn after the wait and returns.
    if (cancel)
        cancel();
}

void ChatProvider::_finishStopped() {
    const int row = _replyRow();
    if (row >= 0)
        m_items.endReply(row, FinishReason::Stopped);
    // Must come before _endTurn, which ends the recorder and forgets m_pendingUser.
    _keepStoppedTurn();
    _endTurn();
    Q_EMIT turnEnded(FinishReason::Stopped);
}

void ChatProvider::_keepStoppedTurn() {
    std::optional<ChatMessage> user;
    if (m_pendingUser) {
        // Same id as the listed item, so a retry finds and replaces this turn.
        for (auto it = m_history.crbegin(); it != m_history.crend(); ++it) {
            if (it->id == m_pendingUser->id) {
                user = *it;
                break;
            }
        }
        if (!user) {
            user = *m_pendingUser;
            // The question enters the history ahead of what was streamed, so the two stay in the
            // order they were said.
            m_history.append(*user);
        }
    }
    m_history.append(m_recorder.keepStopped(user));
}

void ChatProvider::dismissError() {
    if (!m_error)
        return;
    // Also withdraws the offer to retry, which needs an error.
    _setError(std::nullopt);
}

QCoro::Task<> ChatProvider::clear() {
    // Stopping keeps what was streamed, so it has to happen before the wipe; afterwards it would
    // put messages back.
    if (m_busy)
        stop();
    m_items.reset({});
    m_history.clear();
    _setViewingPast(false);
    _setError(std::nullopt);
    try {
        m_store->clear();
    } catch (const std::exception& e) {
        debugLog(lcChat, QStringLiteral("清空聊天记录失败：") + tavi::errorText(e));
        _setError(QStringLiteral("聊天记录没能清空：") + tavi::errorText(e));
    }
    co_return;
}

void ChatProvider::resetSession() {
    if (m_busy) {
        // The running turn still uses the session, so the reset waits for _endTurn. Several
        // requests during one turn become a single reset.
        m_resetPending = true;
        return;
    }
    _disposeSession();
}

void ChatProvider::_dropSessionIfPending() {
    if (!m_resetPending)
        return;
    m_resetPending = false;
    _disposeSession();
}

void ChatProvider::_disposeSession() {
    // m_session is null before dispose runs, so a nested call finds nothing to do and the next
    // turn builds a new session.
    if (auto session = std::exchange(m_session, nullptr))
        session->dispose();
}

void ChatProvider::deliverReminder(const ChatMessage& message) {
    // Earlier messages on screen: the reminder is stored at the end and shows with the newest page.
    if (m_disposed || m_viewingPast)
        return;
    if (m_busy) {
        // Held reminders keep the order in which they arrived.
        m_heldReminders.append(message);
        return;
    }
    _showReminder(message);
}

void ChatProvider::reveal(const QString& messageId) {
    if (m_disposed || m_items.rowCount() == 0)
        return;
    const int row = m_items.rowOf(messageId);
    Q_EMIT revealRequested(row >= 0 ? row : m_items.rowCount() - 1);
}

void ChatProvider::_showReminder(const ChatMessage& message) {
    // A load that ran after the reminder was stored already lists it.
    for (const ChatMessage& m : std::as_const(m_history)) {
        if (m.id == message.id)
            return;
    }
    // The history goes first: adding the item makes _updateLastUser run, and it recognises a
    // reminder only by finding its message in m_history.
    m_history.append(message);
    AssistantItem item;
    item.id = message.id;
    item.text = message.content;
    item.streaming = false;
    m_items.append(item);
}

void ChatProvider::dispose() {
    if (m_disposed)
        return;
    // Set first, so the setters reached from here emit nothing.
    m_disposed = true;
    // Going away mid-reply ends the turn as the stop button does: what was typed and streamed is kept. Only
    // the store is touched here; the screens may already be gone.
    if (m_busy) {
        _keepStoppedTurn();
        m_busy = false;
    }
    // Raised before cancelling, which can resume _run right here. When this runs from the
    // destructor the QPointer is still set, as QObject's own destructor clears it, so only m_turn
    // tells the coroutine to leave.
    ++m_turn;
    if (auto cancel = std::exchange(m_subscription, nullptr))
        cancel();
    _disposeSession();
}

} // namespace tavi

#include "moc_chat_provider.cpp"
