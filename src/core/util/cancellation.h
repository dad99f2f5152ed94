#pragma once

#include <functional>
#include <memory>

namespace tavi {

// Shared stop flag between the consumer of an event sequence and the code producing it. The consumer calls
// cancel(); the producer checks isCancelled() at every delivery point, and whatever it is waiting on (an HTTP
// reply, a tool) registers a callback that cuts that wait short at once. Copies share one state; a
// default-constructed token is live and simply never cancelled unless someone holding a copy cancels it.
class CancellationToken {
public:
    CancellationToken();

    // Marks the token at once; the registered callbacks run on the next turn of the event loop (in
    // registration order, those still registered then), so the caller of cancel() never finds the producer's
    // or its own consumer's code running inside this call. Idempotent.
    void cancel() const;
    bool isCancelled() const;

    // Keeps a callback registered while alive; removing it is automatic on destruction.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();
        void reset();

    private:
        friend class CancellationToken;
        struct State;
        Registration(std::weak_ptr<State> state, int id);
        std::weak_ptr<State> m_state;
        int m_id = 0;
    };

    // Runs `callback` after cancel(), or right here when the token is already cancelled.
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

private:
    std::shared_ptr<Registration::State> m_state;
};

} // namespace tavi
