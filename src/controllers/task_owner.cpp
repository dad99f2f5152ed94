#include "controllers/task_owner.h"

#include "core/util/exceptions.h"
#include "core/util/log.h"

namespace tavi {

QCoro::Task<> reportFailures(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        debugLog(what + QStringLiteral("失败：") + tavi::errorText(e));
    }
}

QCoro::Task<bool> reportFailures(QCoro::Task<bool> task, QString what) {
    try {
        co_return co_await std::move(task);
    } catch (const std::exception& e) {
        debugLog(what + QStringLiteral("失败：") + tavi::errorText(e));
        co_return false;
    }
}

QCoro::Task<QVariantMap> reportFailures(QCoro::Task<QVariantMap> task, QString what) {
    try {
        co_return co_await std::move(task);
    } catch (const std::exception& e) {
        debugLog(what + QStringLiteral("失败：") + tavi::errorText(e));
        co_return QVariantMap{};
    }
}

} // namespace tavi
