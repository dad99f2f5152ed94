/*
 * Turns a tool call that needs the user's yes into a coroutine that sleeps until an answer comes.
 * Each question gets its own State, and answer, dismiss, a cancelled token or a newer question
 * reach it through _settle, which detaches the State, writes the answer and wakes the sleeper. The
 * destructor does the same by itself, as a refusal.
 */
#include "controllers/chat/approval_prompt.h"

#include "core/util/waiters.h"

#include <QPointer>

namespace tavi {

struct ApprovalPrompt::State {
    std::optional<ApprovalAnswer> answer;
    std::shared_ptr<Waiters> waiters = std::make_shared<Waiters>();
};

ApprovalPrompt::ApprovalPrompt(QObject* parent)
    : QObject(parent) {}

ApprovalPrompt::~ApprovalPrompt() {
    if (m_state) {
        m_state->answer = ApprovalAnswer::refuse;
        Waiters::wakeLater(m_state->waiters);
    }
}

ToolApproval::Asker ApprovalPrompt::asker() {
    QPointer<ApprovalPrompt> self(this);
    return [self](ApprovalRequest request, CancellationToken cancel) -> QCoro::Task<ApprovalAnswer> {
        if (!self)
            return []() -> QCoro::Task<ApprovalAnswer> { co_return ApprovalAnswer::refuse; }();
        return self->_ask(std::move(request), std::move(cancel));
    };
}

QCoro::Task<ApprovalAnswer> ApprovalPrompt::_ask(ApprovalRequest request, CancellationToken cancel) {
    // Only one call waits at a time: the loop runs its calls one after the other.
    if (m_state)
        _settle(ApprovalAnswer::refuse);
    // The coroutine holds its own reference, because _settle and the destructor both let go of
    // m_state. After a wait it touches only locals, so it can finish when the prompt is gone.
    auto state = std::make_shared<State>();
    m_state = state;
    m_request = std::move(request);
    QPointer<ApprovalPrompt> self(this);
    auto registration = cancel.onCancel([self, weak = std::weak_ptr(state)] {
        // A late cancel of an earlier call finds another State in m_state and leaves the newer
        // question alone.
        if (auto s = weak.lock(); s && self && self->m_state == s)
            self->_settle(ApprovalAnswer::refuse);
    });
    Q_EMIT requestChanged();
    Q_EMIT pendingChanged();
    Q_EMIT asked(m_request);
    std::shared_ptr<Waiters> waiters = state->waiters;
    // A slot of asked may have answered already, so the answer is checked before the first wait.
    while (!state->answer)
        co_await waiters->wait();
    registration.reset();
    co_return *state->answer;
}

void ApprovalPrompt::_settle(ApprovalAnswer answer) {
    // Emptying m_state first makes a second answer a no-op and lets pending() read false when
    // pendingChanged goes out.
    std::shared_ptr<State> state = std::exchange(m_state, nullptr);
    if (!state)
        return;
    state->answer = answer;
    // The run goes on from the event loop, never inside the button's handler.
    Waiters::wakeLater(state->waiters);
    Q_EMIT pendingChanged();
}

void ApprovalPrompt::answer(Answer answer) {
    switch (answer) {
    case AllowOnce:
        _settle(ApprovalAnswer::allowOnce);
        break;
    case AllowAlways:
        _settle(ApprovalAnswer::allowAlways);
        break;
    case Refuse:
        _settle(ApprovalAnswer::refuse);
        break;
    }
}

void ApprovalPrompt::dismiss() {
    _settle(ApprovalAnswer::refuse);
}

} // namespace tavi

#include "moc_approval_prompt.cpp"
