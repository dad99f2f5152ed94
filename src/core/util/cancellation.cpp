/*
 * Copies of a token share one State holding the flag, an id counter and the callbacks keyed by id,
 * while a Registration keeps only a weak pointer and its id, so it may outlive every token.
 * onCancel() files a callback, cancel() sets the flag and has the filed ones run, and reset()
 * takes a single entry out.
 */
#include "core/util/cancellation.h"

#include <QCoreApplication>

#include <map>

namespace tavi {

struct CancellationToken::Registration::State {
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> callbacks;
};

CancellationToken::CancellationToken()
    : m_state(std::make_shared<Registration::State>()) {}

void CancellationToken::cancel() const {
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // The lambda holds its own reference to the state, so a queued run still finds it after the
    // last token is gone.
    auto run = [state = m_state] {
        // A callback may drop registrations, so take them out first.
        const auto callbacks = std::move(state->callbacks);
        state->callbacks.clear();
        for (const auto& [id, callback] : callbacks)
            callback();
    };
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, run, Qt::QueuedConnection);
    else
        run();
}

bool CancellationToken::isCancelled() const {
    return m_state->cancelled;
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> callback) const {
    // A callback registered after cancel() but before the queued run is called here, ahead of
    // those still queued.
    if (m_state->cancelled) {
        callback();
        return {};
    }
    // Ids grow from 1, so map order is registration order and 0 can mean "nothing registered".
    const int id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return Registration(m_state, id);
}

CancellationToken::Registration::Registration(std::weak_ptr<State> state, int id)
    : m_state(std::move(state))
    , m_id(id) {}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(other.m_id) {
    other.m_id = 0;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

CancellationToken::Registration::~Registration() {
    reset();
}

void CancellationToken::Registration::reset() {
    if (auto state = m_state.lock(); state && m_id != 0)
        state->callbacks.erase(m_id);
    m_state.reset();
    m_id = 0;
}

} // namespace tavi
