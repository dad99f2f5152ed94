#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace tavi {

// Coroutines waiting for one thing to happen, each resumed once when it does. (A qCoro signal wait is a
// queued connection and resumes its coroutine once per emission when the signal fires twice before the first
// resume; it also never resumes once the sender is gone.)
//
// The object whose news they wait for holds the list through a shared_ptr, and so does every waiting
// coroutine (in its frame, by value): a waiter never needs that object to still be there. When the object
// goes away it hands its waiters to wakeLater(), so none of them runs inside its destructor.
class Waiters {
public:
    struct Awaiter {
        Waiters* waiters;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { waiters->m_handles.push_back(h); }
        void await_resume() const noexcept {}
    };
    // Suspends the caller until the next wake. Keep the list alive in the waiting frame.
    Awaiter wait() { return {this}; }

    bool empty() const { return m_handles.empty(); }

    // Resumes every waiter right here, in the order they came.
    void wakeAll() {
        for (auto h : std::exchange(m_handles, {}))
            h.resume();
    }

    // Resumes them from the event loop instead, once the caller's code has finished; the list stays alive
    // until then. Without an application object there is no event loop to come back to, and they stay
    // suspended.
    static void wakeLater(const std::shared_ptr<Waiters>& waiters) {
        if (!waiters || waiters->empty() || !QCoreApplication::instance())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiters] { waiters->wakeAll(); }, Qt::QueuedConnection);
    }

private:
    std::vector<std::coroutine_handle<>> m_handles;
};

} // namespace tavi
