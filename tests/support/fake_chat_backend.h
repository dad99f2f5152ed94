#pragma once

// A scripted stand-in for the runtime behind the chat controller: the test decides when the browser look-up
// ends, which events a run yields and when, and sees what each run was given.

#include "controllers/chat/chat_backend.h"

#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace tavi::test {

// Coroutines waiting for the test to change something. Each waiter is resumed exactly once, from the event
// loop, however often it is woken (a queued signal connection would resume it once per emission).
class WaitList {
public:
    struct Awaiter {
        WaitList* list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { list->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return {this}; }
    void wakeAll();
    // Resumes the waiters right here, as an aborted network reply resumes its awaiter inside abort().
    void wakeAllNow();

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};

// The agent's event for a finished call: its result, how long it took, and the tool message that answers the
// call in the history, made as the agent loop makes it.
ToolCallFinished finishedCall(const ToolCall& call, const ToolResult& result,
                              std::chrono::milliseconds elapsed = std::chrono::milliseconds(0));

// One agent run: events queue up until the test ends the run or the consumer cancels it.
struct FakeRun {
    QList<ChatMessage> history;
    ChatMessage userMessage;
    QList<AgentEvent> queue;
    bool ended = false;
    bool cancelled = false;
    bool finishedStreaming = false; // the generator has returned
    bool cancelResumesAtOnce = false;
    WaitList waiters;

    void push(const AgentEvent& event);
    void end();
};

class FakeChatSession : public ChatSession {
public:
    void installBrowserTools() override { ++installCalls; }
    void dispose() override { disposed = true; }
    ChatRun run(QList<ChatMessage> history, ChatMessage userMessage) override;

    // Events every new run starts with; `endScripted` ends such runs on their own.
    QList<AgentEvent> script;
    bool endScripted = false;
    bool cancelResumesAtOnce = false;
    QList<std::shared_ptr<FakeRun>> runs;
    int installCalls = 0;
    bool disposed = false;
};

class FakeChatBackend : public ChatBackend {
public:
    std::optional<QString> sendingBlocked() const override { return blocked; }
    QCoro::Task<std::optional<QString>> loadApiKey() override;
    QCoro::Task<bool> prepareBrowser() override;
    std::shared_ptr<ChatSession> newSession(QString apiKey) override;

    void releaseBrowserLookUp();

    std::optional<QString> key = QStringLiteral("sk-test");
    std::optional<QString> keyFailure;
    std::optional<QString> blocked;
    bool holdBrowserLookUp = false;
    bool browserLookUpWaiting = false;
    QList<std::shared_ptr<FakeChatSession>> sessions;
    QList<QString> sessionKeys;
    // Applied to each new session.
    QList<AgentEvent> script;
    bool endScripted = false;

private:
    WaitList m_browserLookUp;
};

} // namespace tavi::test
