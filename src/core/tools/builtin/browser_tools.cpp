#include "core/tools/builtin/browser_tools.h"

#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"

namespace tavi {

using namespace browser_tools;

QString BrowserTool::name() const {
    return toolName(m_kind);
}

QString BrowserTool::description() const {
    return toolDescription(m_kind);
}

Json BrowserTool::inputSchema() const {
    return toolInputSchema(m_kind);
}

BrowserToolRequest BrowserTool::readArguments(const Json&) const {
    BrowserToolRequest request;
    request.kind = m_kind;
    return request;
}

QCoro::Task<ToolResult> BrowserTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
    // Arguments first: a bad one is reported even when the browser is not available.
    BrowserToolRequest request = readArguments(arguments);
    co_return co_await withDriver(std::move(context), std::move(request));
}

QCoro::Task<ToolResult> BrowserTool::withDriver(std::shared_ptr<ToolContext> context,
                                                BrowserToolRequest request) {
    std::shared_ptr<BrowserDriver> driver = context ? context->browser : nullptr;
    const BrowserToolAnswer answer = co_await runBrowserTool(std::move(driver), std::move(request));
    co_return ToolResult{answer.ok, answer.content, answer.data};
}

BrowserToolRequest BrowserOpenTool::readArguments(const Json& arguments) const {
    BrowserToolRequest request = BrowserTool::readArguments(arguments);
    request.url = requireString(arguments, QStringLiteral("url"));
    if (const auto error = urlArgumentError(request.url))
        throw ToolInputException(*error);
    return request;
}

BrowserToolRequest BrowserClickTool::readArguments(const Json& arguments) const {
    BrowserToolRequest request = BrowserTool::readArguments(arguments);
    request.ref = requireString(arguments, QStringLiteral("ref"));
    return request;
}

BrowserToolRequest BrowserTypeTool::readArguments(const Json& arguments) const {
    BrowserToolRequest request = BrowserTool::readArguments(arguments);
    request.ref = requireString(arguments, QStringLiteral("ref"));
    request.text = requireString(arguments, QStringLiteral("text"));
    return request;
}

ScrollDirection BrowserScrollTool::parseDirection(const Json& arguments) {
    const DirectionArgument parsed = browser_tools::parseDirection(arguments);
    if (parsed.error)
        throw ToolInputException(*parsed.error);
    return parsed.direction;
}

BrowserToolRequest BrowserScrollTool::readArguments(const Json& arguments) const {
    BrowserToolRequest request = BrowserTool::readArguments(arguments);
    request.direction = parseDirection(arguments);
    return request;
}

QList<std::shared_ptr<TaviTool>> browserTools() {
    static const QList<std::shared_ptr<TaviTool>> tools = {
        std::make_shared<BrowserOpenTool>(),   std::make_shared<BrowserSnapshotTool>(),
        std::make_shared<BrowserClickTool>(),  std::make_shared<BrowserTypeTool>(),
        std::make_shared<BrowserScrollTool>(), std::make_shared<BrowserScreenshotTool>(),
        std::make_shared<BrowserBackTool>(),
    };
    return tools;
}

void installBrowserTools(ToolRegistry& registry) {
    for (const auto& tool : browserTools())
        registry.registerTool(tool, std::chrono::seconds(kBrowserToolTimeLimitSeconds));
}

} // namespace tavi
