#pragma once

// Runs a task to its end for a test and hands back its result or its exception (see core/util/wait.h). The
// own name keeps calls unambiguous: an unqualified waitFor on a QCoro task also finds QCoro::waitFor by ADL.

#include "core/util/wait.h"

namespace tavi::test {

template <typename T>
T runTask(QCoro::Task<T> task) {
    return tavi::waitFor(std::move(task), std::chrono::seconds(90));
}

} // namespace tavi::test
