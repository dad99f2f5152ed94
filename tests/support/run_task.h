#pragma once

// The one way a test (or a benchmark) waits for a coroutine: runs it on a nested event loop until it ends and
// hands back its result, or rethrows its exception. (QCoro::waitFor never returns when the task throws.)
//
// A coroutine still running after the limit ends the process with a message instead of returning: it is
// suspended inside this frame's runner and would write into a dead stack when it resumes. A hung test thus
// fails loudly and at once, never later and somewhere else.
//
// The own name keeps calls unambiguous: an unqualified waitFor on a QCoro task also finds QCoro::waitFor by
// ADL.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavi::test {

template <typename Awaitable>
auto runTask(Awaitable&& awaitable, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    using T = QCoro::detail::awaitable_return_type_t<Awaitable>;
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::forward<Awaitable>(awaitable);
            else
                result.emplace(co_await std::forward<Awaitable>(awaitable));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> running = runner();
    if (!done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done) {
        std::fprintf(stderr, "FATAL: a coroutine the test waits for is still running after %lld ms\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace tavi::test
