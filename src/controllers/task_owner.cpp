#include "controllers/task_owner.h"

#include "core/util/exceptions.h"
#include "core/util/log.h"

namespace tavi {

void logEscapedFailure(const QString& what, const std::exception& e) {
    debugLog(what + QStringLiteral("失败：") + tavi::errorText(e));
}

} // namespace tavi
