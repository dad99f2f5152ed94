#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <type_traits>

namespace tavi {

// Writes a failure that escaped a task nobody awaits in C++ to the log under `what`.
void logEscapedFailure(const QString& what, const std::exception_ptr& error);

// The one way a controller starts work that nobody awaits in C++: the task is wrapped so that a failure
// is written to the log instead of vanishing (the result is then a default value). Controllers catch their
// expected failures themselves and show them in their error state; this is the net under that.
template <typename T>
QCoro::Task<T> reportFailures(QCoro::Task<T> task, QString what) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            co_return co_await std::move(task);
    } catch (...) {
        logEscapedFailure(what, std::current_exception());
        if constexpr (!std::is_void_v<T>)
            co_return T{};
    }
}

// Work nobody waits for and nothing needs to hear the end of: it runs on its own (a task let go keeps
// running), and a failure goes to the log under `what`. With an object to report back to, connect the
// reportFailures task to it with QCoro::connect instead, so the report never reaches an object that is gone.
template <typename T>
void detach(QCoro::Task<T> task, QString what) {
    (void)reportFailures(std::move(task), std::move(what));
}

} // namespace tavi
