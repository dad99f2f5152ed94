/*
 * Joins the browser tool logic to the tool interface. browserTool builds a definition whose run
 * function is bound to one kind; when called, it starts runBrowser, which turns the JSON arguments
 * into a checked request, awaits the shared logic with the context's driver and copies the answer
 * into a ToolResult. Bad arguments leave as a ToolInputException, whereas browser failures come
 * back as a result with ok false.
 */
#include "core/tools/builtin/browser_tools.h"

#include "core/tools/tool_context.h"

namespace tavi {

using browser_tools::BrowserToolKind;

namespace {

QCoro::Task<ToolResult> runBrowser(BrowserToolKind kind, Json arguments,
                                   std::shared_ptr<ToolContext> context) {
    // Arguments are checked before the driver is looked at, so a bad one is reported even without a browser.
    browser_tools::BrowserToolRequest request;
    request.kind = kind;
    switch (kind) {
    case BrowserToolKind::open:
        request.url = TaviTool::requireString(arguments, QStringLiteral("url"));
        // Relies on requireString having run first, as the check expects trimmed, non-empty text.
        if (const std::optional<QString> error = browser_tools::urlArgumentError(request.url))
            throw ToolInputException(*error);
        break;
    case BrowserToolKind::click:
        request.ref = TaviTool::requireString(arguments, QStringLiteral("ref"));
        break;
    case BrowserToolKind::type:
        request.ref = TaviTool::requireString(arguments, QStringLiteral("ref"));
        request.text = TaviTool::requireString(arguments, QStringLiteral("text"));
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
    // The context parameter lives in this coroutine's frame, so it outlasts the wait.
    const browser_tools::BrowserToolAnswer answer =
        co_await browser_tools::runBrowserTool(context->browser, request);
    co_return ToolResult{answer.ok, answer.content, answer.data};
}

} // namespace

ToolDefinition browserTool(BrowserToolKind kind) {
    return {.name = browser_tools::toolName(kind),
            .description = browser_tools::toolDescription(kind),
            .inputSchema = browser_tools::toolInputSchema(kind),
            .run =
                [kind](Json arguments, std::shared_ptr<ToolContext> context) {
                    // The lambda is no coroutine itself: it passes kind by value into runBrowser,
                    // so the running task does not depend on the lambda's capture staying alive.
                    return runBrowser(kind, std::move(arguments), std::move(context));
                },
            .label = browser_tools::toolLabel(kind),
            .icon = browser_tools::toolIcon(kind)};
}

} // namespace tavi
