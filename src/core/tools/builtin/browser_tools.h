#pragma once

// The seven browser tools: thin tool classes over browser_tool_logic, which holds their texts and rules.

#include "core/tools/builtin/browser_tool_logic.h"
#include "core/tools/tavi_tool.h"

#include <QList>

#include <memory>

namespace tavi {

// Shared base: reads the arguments of its kind, then runs the driver calls through the context's browser.
class BrowserTool : public TaviTool {
public:
    explicit BrowserTool(browser_tools::BrowserToolKind kind);
    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

private:
    browser_tools::BrowserToolKind m_kind;
};

class BrowserOpenTool : public BrowserTool {
public:
    BrowserOpenTool()
        : BrowserTool(browser_tools::BrowserToolKind::open) {}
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
};
class BrowserTypeTool : public BrowserTool {
public:
    BrowserTypeTool()
        : BrowserTool(browser_tools::BrowserToolKind::type) {}
};
class BrowserScrollTool : public BrowserTool {
public:
    BrowserScrollTool()
        : BrowserTool(browser_tools::BrowserToolKind::scroll) {}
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

// One shared instance of each, in registration order (open, snapshot, click, type, scroll, screenshot, back).
const QList<std::shared_ptr<TaviTool>>& browserToolSet();

} // namespace tavi
