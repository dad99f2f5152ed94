#pragma once

// The seven browser tools the model uses to drive the real browser. Each reads its arguments (bad ones are
// reported even while the browser is unavailable), then runs through the session's browser driver and, for
// every call that changes the page, answers with a fresh snapshot so the model always holds current numbers.

#include "core/tools/builtin/browser_tool_logic.h"
#include "core/tools/tavi_tool.h"

#include <QList>

#include <memory>

namespace tavi {

class ToolRegistry;

// Shared base of the browser tools: name, description and schema come from the tool's kind.
class BrowserTool : public TaviTool {
public:
    explicit BrowserTool(browser_tools::BrowserToolKind kind)
        : m_kind(kind) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

protected:
    // The checked arguments of one call; throws ToolInputException.
    virtual browser_tools::BrowserToolRequest readArguments(const Json& arguments) const;

    // Runs the request on the context's driver; a driver that is not ready answers with its reason.
    static QCoro::Task<ToolResult> withDriver(std::shared_ptr<ToolContext> context,
                                              browser_tools::BrowserToolRequest request);

    browser_tools::BrowserToolKind kind() const { return m_kind; }

private:
    browser_tools::BrowserToolKind m_kind;
};

class BrowserOpenTool : public BrowserTool {
public:
    BrowserOpenTool()
        : BrowserTool(browser_tools::BrowserToolKind::open) {}

protected:
    browser_tools::BrowserToolRequest readArguments(const Json& arguments) const override;
};

class BrowserSnapshotTool : public BrowserTool {
public:
    BrowserSnapshotTool()
        : BrowserTool(browser_tools::BrowserToolKind::snapshot) {}
};

class BrowserClickTool : public BrowserTool {
public:
    BrowserClickTool()
        : BrowserTool(browser_tools::BrowserToolKind::click) {}

protected:
    browser_tools::BrowserToolRequest readArguments(const Json& arguments) const override;
};

class BrowserTypeTool : public BrowserTool {
public:
    BrowserTypeTool()
        : BrowserTool(browser_tools::BrowserToolKind::type) {}

protected:
    browser_tools::BrowserToolRequest readArguments(const Json& arguments) const override;
};

class BrowserScrollTool : public BrowserTool {
public:
    BrowserScrollTool()
        : BrowserTool(browser_tools::BrowserToolKind::scroll) {}

    // Absent or null means down; otherwise the trimmed, lower-cased text must name a direction.
    static ScrollDirection parseDirection(const Json& arguments);

protected:
    browser_tools::BrowserToolRequest readArguments(const Json& arguments) const override;
};

class BrowserScreenshotTool : public BrowserTool {
public:
    BrowserScreenshotTool()
        : BrowserTool(browser_tools::BrowserToolKind::screenshot) {}
};

class BrowserBackTool : public BrowserTool {
public:
    BrowserBackTool()
        : BrowserTool(browser_tools::BrowserToolKind::back) {}
};

// The seven tools, one shared constant instance each, in registration order.
QList<std::shared_ptr<TaviTool>> browserTools();

// Registers all seven, each with the browser time limit (60 s) instead of the registry's default.
void installBrowserTools(ToolRegistry& registry);

} // namespace tavi
