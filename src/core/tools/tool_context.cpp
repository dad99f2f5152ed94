#include "core/tools/tool_context.h"

#include "core/tools/builtin/web_fetch.h"

namespace tavi {

ToolContext::ToolContext(std::shared_ptr<MemoryStore> memories, SkillRegistry skills,
                         std::shared_ptr<BrowserDriver> browser, std::shared_ptr<ReminderStore> reminders,
                         LogFunction onLog, std::chrono::milliseconds fetchTimeout)
    : memories(std::move(memories))
    , skills(std::move(skills))
    , browser(std::move(browser))
    , reminders(std::move(reminders))
    , fetchTimeout(fetchTimeout)
    , onLog(std::move(onLog))
    , m_http(new QNetworkAccessManager) {}

ToolContext::~ToolContext() {
    dispose();
}

void ToolContext::log(const QString& line) const {
    if (onLog)
        onLog(line);
}

QCoro::Task<HttpFetchResult> ToolContext::fetch(QString url) {
    // fetchPage watches the client itself, so a context dropped or disposed meanwhile fails the fetch
    // cleanly.
    QCoro::Task<HttpFetchResult> fetching = fetchPage(m_http.data(), url, fetchTimeout);
    HttpFetchResult result = co_await fetching;
    co_return result;
}

void ToolContext::dispose() {
    // Later, not now: this may run inside one of the client's own reply signals.
    if (m_http)
        m_http->deleteLater();
    m_http = nullptr;
}

} // namespace tavi
