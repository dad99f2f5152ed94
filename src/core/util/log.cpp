/*
 * Defines the log categories and sends each line of an enabled category either to a replaceable
 * sink or, when none is set, to Qt's debug output.
 */
#include "core/util/log.h"

#include <QDebug>

namespace tavi {

Q_LOGGING_CATEGORY(lcApp, "tavi.app")
Q_LOGGING_CATEGORY(lcChat, "tavi.chat")
Q_LOGGING_CATEGORY(lcPick, "tavi.pick")
Q_LOGGING_CATEGORY(lcTool, "tavi.tool")
Q_LOGGING_CATEGORY(lcBrowser, "tavi.browser")
Q_LOGGING_CATEGORY(lcReminder, "tavi.reminder")
Q_LOGGING_CATEGORY(lcMemory, "tavi.memory")
Q_LOGGING_CATEGORY(lcStorage, "tavi.storage")
Q_LOGGING_CATEGORY(lcConversations, "tavi.conversations")
Q_LOGGING_CATEGORY(lcSettings, "tavi.settings")
Q_LOGGING_CATEGORY(lcSkills, "tavi.skills")
Q_LOGGING_CATEGORY(lcTask, "tavi.task")

namespace {
// A function-local static is built on first use, so logging during another file's static
// initialisation still finds a constructed, empty sink.
LogSink& sink() {
    static LogSink current;
    return current;
}
} // namespace

void debugLog(LogArea area, const QString& line) {
    const QLoggingCategory& category = area();
    if (!category.isDebugEnabled()) {
        return;
    }
    if (sink()) {
        sink()(line);
        return;
    }
    QMessageLogger(nullptr, 0, nullptr, category.categoryName()).debug().noquote() << line;
}

void setLogSink(LogSink s) {
    sink() = std::move(s);
}

} // namespace tavi
