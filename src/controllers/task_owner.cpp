/*
 * Logs a task's escaped exception as one line: label, failure marker, error text.
 */
#include "controllers/task_owner.h"

#include "core/util/error_text.h"
#include "core/util/log.h"

namespace tavi {

void logEscapedFailure(const QString& what, const std::exception_ptr& error) {
    debugLog(lcTask, what + QStringLiteral("失败：") + tavi::errorText(error));
}

} // namespace tavi
