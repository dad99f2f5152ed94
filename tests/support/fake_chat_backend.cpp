/*
 * Plays the chat runtime from a script. The backend hands its script to each new session, and the
 * session copies it into a FakeRun for each run. The generator and the cancel function share that
 * FakeRun with the test, which can push events, end the run or watch it being cancelled.
 */
#include "support/fake_chat_backend.h"

#include "core/agent/agent_loop.h"
#include "core/util/exceptions.h"

#include <QTimer>

namespace tavi::test {

// The list is emptied before anyone is resumed, so a coroutine that waits again joins a fresh list
// and is not woken twice by one call.
void WaitList::wakeAll() {
    for (auto h : std::exchange(m_waiters, {}))
        QTimer::singleShot(0, [h] { h.resume(); });
}

void WaitList::wakeAllNow() {
    for (auto h : std::exchange(m_waiters, {}))
        h.resume();
}

ToolCallFinished finishedCall(const ToolCall& call, const ToolResult& result,
                              std::chrono::milliseconds elapsed) {
    return ToolCallFinished{ToolInvocation{call, result, elapsed}, AgentLoop::toolMessage(call, result)};
}

void FakeRun::push(const AgentEvent& event) {
    queue.append(event);
    waiters.wakeAll();
}

void FakeRun::end() {
    ended = true;
    waiters.wakeAll();
}

namespace {

QCoro::AsyncGenerator<AgentEvent> events(std::shared_ptr<FakeRun> run) {
    for (;;) {
        // The conditions are checked again after each wake, since a wake says only that something
        // changed.
        while (run->queue.isEmpty() && !run->ended && !run->cancelled)
            co_await run->waiters.wait();
        // Cancelling wins over events still queued, while end() lets the queue drain first.
        if (run->cancelled || run->queue.isEmpty())
            break;
        // A named value: GCC 12 can destroy a temporary in a co_yield expression twice.
        AgentEvent event = run->queue.takeFirst();
        co_yield event;
    }
    // Not reached when the consumer destroys the generator while it is suspended, so the flag then
    // stays false.
    run->finishedStreaming = true;
}

} // namespace

ChatRun FakeChatSession::run(QList<ChatMessage> history, ChatMessage userMessage) {
    auto state = std::make_shared<FakeRun>();
    state->history = history;
    state->userMessage = userMessage;
    state->queue = script;
    state->ended = endScripted;
    state->cancelResumesAtOnce = cancelResumesAtOnce;
    runs.append(state);
    return ChatRun{events(state), [state] {
                       state->cancelled = true;
                       // Read at the moment of cancelling, so a test can still change it on a run
                       // that has started.
                       if (state->cancelResumesAtOnce)
                           state->waiters.wakeAllNow();
                       else
                           state->waiters.wakeAll();
                   }};
}

QCoro::Task<std::optional<QString>> FakeChatBackend::loadApiKey() {
    // Thrown inside a coroutine, so the caller meets it when awaiting the task, not at the call.
    if (keyFailure)
        throw TaviException(*keyFailure);
    // A copy: QCoro 0.8 moves out of a non-const lvalue given to co_return, which would empty the member.
    co_return std::optional<QString>(key);
}

QCoro::Task<bool> FakeChatBackend::prepareBrowser() {
    if (holdBrowserLookUp) {
        browserLookUpWaiting = true;
        co_await m_browserLookUp.wait();
        browserLookUpWaiting = false;
    }
    co_return false;
}

void FakeChatBackend::releaseBrowserLookUp() {
    // Cleared first so that later look-ups do not wait. `browserLookUpWaiting` turns false only
    // once the event loop resumes the waiter.
    holdBrowserLookUp = false;
    m_browserLookUp.wakeAll();
}

std::shared_ptr<ChatSession> FakeChatBackend::newSession(QString apiKey) {
    auto session = std::make_shared<FakeChatSession>();
    session->script = script;
    session->endScripted = endScripted;
    sessions.append(session);
    sessionKeys.append(apiKey);
    return session;
}

} // namespace tavi::test
