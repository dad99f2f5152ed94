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
    , m_http(std::make_shared<WebFetcher>(fetchTimeout)) {}

ToolContext::~ToolContext() = default;

void ToolContext::log(const QString& line) const {
    if (onLog)
        onLog(line);
}

QCoro::Task<HttpFetchResult> ToolContext::fetch(QString url) {
    // The fetcher outlives this call's frame even if the context is dropped meanwhile.
    std::shared_ptr<WebFetcher> http = m_http;
    HttpFetchResult result = co_await http->fetch(url);
    co_return result;
}

void ToolContext::dispose() {
    m_http->close();
}

} // namespace tavi
