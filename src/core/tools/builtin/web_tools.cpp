#include "core/tools/builtin/web_tools.h"

#include "core/tools/builtin/tool_texts.h"
#include "core/tools/builtin/web_fetch.h"
#include "core/tools/tool_context.h"

#include <limits>

namespace tavi {

GetTimeTool::GetTimeTool(LocalClock now)
    : m_now(std::move(now)) {}

QString GetTimeTool::name() const {
    return QStringLiteral("get_time");
}

QString GetTimeTool::description() const {
    return QStringLiteral("获取当前日期和时间。需要知道\"现在几点\"\"今天几号\"\"星期几\"时使用。");
}

Json GetTimeTool::inputSchema() const {
    return Json{{"type", "object"}, {"properties", Json::object()}};
}

QCoro::Task<ToolResult> GetTimeTool::call(Json, std::shared_ptr<ToolContext>) {
    co_return ToolResult::success(tool_texts::timeLine(m_now()));
}

QString HttpFetchTool::name() const {
    return QStringLiteral("http_fetch");
}

QString HttpFetchTool::description() const {
    return QStringLiteral(
        "抓取一个已知 URL 的网页内容，返回纯文本。已经知道确切网址时用这个，比开浏览器快得多。"
        "不知道网址、或者页面要靠 JS 渲染才有内容、或者需要点击登录时，改用 browser_* 工具。");
}

Json HttpFetchTool::inputSchema() const {
    return Json{{"type", "object"},
                {"properties",
                 {{"url", {{"type", "string"}, {"description", "完整的网址，要带 http:// 或 https://"}}},
                  {"max_chars", {{"type", "integer"}, {"description", "返回正文的最大字符数，默认 8000"}}}}},
                {"required", Json::array({"url"})}};
}

QCoro::Task<ToolResult> HttpFetchTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
    const QString url = requireString(arguments, QStringLiteral("url"));
    std::int64_t maxChars = optionalInt(arguments, QStringLiteral("max_chars"), kDefaultMaxChars);
    // A negative length means nothing; the default serves the model better than failing after the fetch.
    if (maxChars < 0)
        maxChars = kDefaultMaxChars;
    maxChars = std::min<std::int64_t>(maxChars, std::numeric_limits<int>::max());

    const HttpFetchResult page = co_await context->fetch(url);
    const tool_texts::FetchAnswer answer = tool_texts::fetchAnswer(page, int(maxChars));
    if (!answer.ok)
        co_return ToolResult::failure(answer.text);
    co_return ToolResult::success(answer.text, Json{{"url", toUtf8(url)}, {"status", page.status}});
}

} // namespace tavi
