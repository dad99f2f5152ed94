#include "core/tools/builtin/browser_tools.h"

#include "core/tools/tool_context.h"

namespace tavi {

using browser_tools::BrowserToolKind;

BrowserTool::BrowserTool(BrowserToolKind kind)
    : m_kind(kind) {}

QString BrowserTool::name() const {
    return browser_tools::toolName(m_kind);
}

QString BrowserTool::description() const {
    return browser_tools::toolDescription(m_kind);
}

Json BrowserTool::inputSchema() const {
    return browser_tools::toolInputSchema(m_kind);
}

QCoro::Task<ToolResult> BrowserTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
    // Arguments are checked before the driver is looked at, so a bad one is reported even without a browser.
    browser_tools::BrowserToolRequest request;
    request.kind = m_kind;
    switch (m_kind) {
    case BrowserToolKind::open:
        request.url = requireString(arguments, QStringLiteral("url"));
        if (const std::optional<QString> error = browser_tools::urlArgumentError(request.url))
            throw ToolInputException(*error);
        break;
    case BrowserToolKind::click:
        request.ref = requireString(arguments, QStringLiteral("ref"));
        break;
    case BrowserToolKind::type:
        request.ref = requireString(arguments, QStringLiteral("ref"));
        request.text = requireString(arguments, QStringLiteral("text"));
        break;
    case BrowserToolKind::scroll: {
        const browser_tools::DirectionArgument direction = browser_tools::parseDirection(arguments);
        if (direction.error)
            throw ToolInputException(*direction.error);
        request.direction = direction.direction;
        break;
    }
    case BrowserToolKind::snapshot:
    case BrowserToolKind::screenshot:
    case BrowserToolKind::back:
        break;
    }
    const browser_tools::BrowserToolAnswer answer =
        co_await browser_tools::runBrowserTool(context->browser, request);
    co_return ToolResult{answer.ok, answer.content, answer.data};
}

const QList<std::shared_ptr<TaviTool>>& browserToolSet() {
    static const QList<std::shared_ptr<TaviTool>> tools{
        std::make_shared<BrowserOpenTool>(),   std::make_shared<BrowserSnapshotTool>(),
        std::make_shared<BrowserClickTool>(),  std::make_shared<BrowserTypeTool>(),
        std::make_shared<BrowserScrollTool>(), std::make_shared<BrowserScreenshotTool>(),
        std::make_shared<BrowserBackTool>()};
    return tools;
}

} // namespace tavi
