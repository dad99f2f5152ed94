/*
 * Sends each diagnostic line to one process-wide sink while one is set, and to qDebug otherwise.
 */
#include "core/util/log.h"

#include <QDebug>

namespace tavi {

namespace {
LogSink& sink() {
    static LogSink current;
    return current;
}
} // namespace

void debugLog(const QString& line) {
    if (sink()) {
        sink()(line);
        return;
    }
    qDebug().noquote() << line;
}

void setLogSink(LogSink s) {
    sink() = std::move(s);
}

} // namespace tavi
