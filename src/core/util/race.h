#pragma once

// Waiting for work that cannot be interrupted, with a time limit and a stop token. The work runs detached
// and owns (through its parameters) everything it touches; whichever comes first of its result, the time
// limit and the stop wins, and a result arriving after that is dropped. The waiting coroutine is never left
// suspended on something that can disappear: the shared state outlives both sides.

#include "core/util/cancellation.h"
#include "core/util/error_text.h"
#include "core/util/exceptions.h"
#include "core/util/log.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {

enum class RaceOutcome { finished, timedOut, cancelled };

template <typename T>
struct RaceResult {
    RaceOutcome outcome = RaceOutcome::finished;
    std::optional<T> value;   // when finished without an exception
    std::exception_ptr error; // when finished with one
};

namespace detail {

template <typename T>
struct RaceState {
    QObject timers; // timers die with the state
    std::optional<RaceOutcome> outcome;
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    void settle(RaceOutcome o) {
        if (outcome)
            return;
        outcome = o;
        if (waiter)
            std::exchange(waiter, {}).resume();
    }

    struct Awaiter {
        RaceState* state;
        bool await_ready() const noexcept { return state->outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() const noexcept {}
    };
};

template <typename T>
QCoro::Task<> runDetached(std::function<QCoro::Task<T>()> start, std::shared_ptr<RaceState<T>> state) {
    std::optional<T> value;
    std::exception_ptr error;
    try {
        QCoro::Task<T> work = start();
        T result = co_await work;
        value = std::move(result);
    } catch (...) {
        error = std::current_exception();
    }
    if (state->outcome) {
        // Too late: someone else won and the result is dropped; a failure still goes to the log.
        if (error)
            debugLog(lcTask, QStringLiteral("不再等待的后台任务失败了：") + errorText(error));
        co_return;
    }
    state->value = std::move(value);
    state->error = error;
    state->settle(RaceOutcome::finished);
}

} // namespace detail

// Starts `start()` and waits for its result, at most `limit` (no limit when negative), and not past a
// cancellation of `cancel`. `start` should capture by value (shared_ptr) whatever the work needs: the work
// may outlive this call.
template <typename T>
QCoro::Task<RaceResult<T>> raceWork(std::function<QCoro::Task<T>()> start, std::chrono::milliseconds limit,
                                    CancellationToken cancel = {}) {
    auto state = std::make_shared<detail::RaceState<T>>();
    if (limit.count() >= 0) {
        QTimer::singleShot(limit, &state->timers, [s = state.get()] { s->settle(RaceOutcome::timedOut); });
    }
    auto registration = cancel.onCancel([weak = std::weak_ptr(state)] {
        if (auto s = weak.lock())
            s->settle(RaceOutcome::cancelled);
    });
    {
        // Dropping the task detaches it; its frame frees itself when the work ends.
        QCoro::Task<> detached = detail::runDetached<T>(std::move(start), state);
    }
    typename detail::RaceState<T>::Awaiter settled{state.get()};
    co_await settled;
    registration.reset();
    RaceResult<T> result;
    result.outcome = *state->outcome;
    result.value = std::move(state->value);
    result.error = state->error;
    co_return result;
}

} // namespace tavi
