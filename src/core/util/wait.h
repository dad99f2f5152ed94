#pragma once

// Blocking wait for a coroutine, for tests and the command-line front end.
//
// QCoro::waitFor (0.8) never returns when the awaited task throws: its helper coroutine swallows the
// exception and never quits the nested loop. This version hands the exception back to the caller and gives up
// after a time limit, so a broken coroutine fails a test instead of hanging it.

#include "core/util/exceptions.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

namespace tavi {

// Thrown when the awaited coroutine has not finished within the limit.
class WaitTimeoutException : public TaviException {
public:
    WaitTimeoutException()
        : TaviException(QStringLiteral("等待超时")) {}
};

template <typename T>
T waitFor(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        throw WaitTimeoutException();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace tavi
