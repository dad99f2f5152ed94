/*
 * Provides the clock tool and the page-fetching tool. The clock is injected, so the time source
 * can be replaced; fetching goes through the context, and tool_texts turns the page into the
 * answer, with the length limit settled before the network is used.
 */
#include "core/tools/builtin/web_tools.h"

#include "core/tools/builtin/tool_texts.h"
#include "core/tools/builtin/web_fetch.h"
#include "core/tools/tool_context.h"

#include <limits>

namespace tavi {

namespace {

QCoro::Task<ToolResult> tellTime(Json, std::shared_ptr<ToolContext>, LocalClock now) {
    co_return ToolResult::success(tool_texts::timeLine(now()));
}

QCoro::Task<ToolResult> fetchUrl(Json arguments, std::shared_ptr<ToolContext> context) {
    const QString url = TaviTool::requireString(arguments, QStringLiteral("url"));
    std::int64_t maxChars =
        TaviTool::optionalInt(arguments, QStringLiteral("max_chars"), kHttpFetchDefaultMaxChars);
    // A negative length means nothing; the default serves the model better than failing after the fetch.
    if (maxChars < 0)
        maxChars = kHttpFetchDefaultMaxChars;
    // Capped before the cast to int below: 5000000000 becomes 2147483647, where a bare cast would
    // give 705032704. Zero passes through unchanged.
    maxChars = std::min<std::int64_t>(maxChars, std::numeric_limits<int>::max());

    // A page with a non-2xx status still arrives here as a result and becomes a failure below; an
    // exception from the fetch leaves through the task.
    const HttpFetchResult page = co_await context->fetch(url);
    const tool_texts::FetchAnswer answer = tool_texts::fetchAnswer(page, int(maxChars));
    if (!answer.ok)
        co_return ToolResult::failure(answer.text);
    // The address is the one requested, even after redirects, while the status belongs to the
    // final response.
    co_return ToolResult::success(answer.text, Json{{"url", toUtf8(url)}, {"status", page.status}});
}

} // namespace

ToolDefinition getTimeTool(LocalClock now) {
    return {.name = QStringLiteral("get_time"),
            .description =
                QStringLiteral("获取当前日期和时间。需要知道\"现在几点\"\"今天几号\"\"星期几\"时使用。"),
            .inputSchema = Json{{"type", "object"}, {"properties", Json::object()}},
            .run =
                [now](Json arguments, std::shared_ptr<ToolContext> context) {
                    // This lambda is not a coroutine itself. It passes the clock by value into
                    // tellTime, whose frame keeps its own copy; a coroutine lambda would read its
                    // capture from the closure, which may be gone by then.
                    return tellTime(std::move(arguments), std::move(context), now);
                },
            .label = QStringLiteral("查看时间"),
            .icon = QStringLiteral("clock")};
}

// The default length is spelled out in the description of max_chars, so it has to be kept in step
// with kHttpFetchDefaultMaxChars.
ToolDefinition httpFetchTool() {
    return {
        .name = QStringLiteral("http_fetch"),
        .description = QStringLiteral(
            "抓取一个已知 URL 的网页内容，返回纯文本。已经知道确切网址时用这个，比开浏览器快得多。"
            "不知道网址、或者页面要靠 JS 渲染才有内容、或者需要点击登录时，改用 browser_* 工具。"),
        .inputSchema =
            Json{{"type", "object"},
                 {"properties",
                  {{"url", {{"type", "string"}, {"description", "完整的网址，要带 http:// 或 https://"}}},
                   {"max_chars", {{"type", "integer"}, {"description", "返回正文的最大字符数，默认 8000"}}}}},
                 {"required", Json::array({"url"})}},
        .run = &fetchUrl,
        .label = QStringLiteral("抓取网页"),
        .icon = QStringLiteral("download")};
}

} // namespace tavi
