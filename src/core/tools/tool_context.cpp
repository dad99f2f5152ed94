#include "core/tools/tool_context.h"

#include <QNetworkAccessManager>

namespace tavi {

void ToolContext::HttpDeleter::operator()(QNetworkAccessManager* http) const {
    // Later, not now: dispose() may run inside one of this client's own reply signals.
    if (http)
        http->deleteLater();
}

ToolContext::ToolContext(std::shared_ptr<SqliteMemoryStore> memories, std::shared_ptr<SkillRegistry> skills,
                         std::shared_ptr<BrowserDriver> browser,
                         std::shared_ptr<SqliteReminderStore> reminders, LogFunction onLog)
    : memories(std::move(memories))
    , skills(std::move(skills))
    , browser(std::move(browser))
    , reminders(std::move(reminders))
    , onLog(std::move(onLog))
    , m_http(new QNetworkAccessManager) {}

ToolContext::~ToolContext() = default;

void ToolContext::log(const QString& line) const {
    if (onLog)
        onLog(line);
}

void ToolContext::dispose() {
    m_http.reset();
}

} // namespace tavi
