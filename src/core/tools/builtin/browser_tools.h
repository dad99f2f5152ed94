#pragma once

// The seven browser tools as tool definitions over browser_tool_logic, which holds their texts and rules.

#include "core/tools/builtin/browser_tool_logic.h"
#include "core/tools/tavi_tool.h"

namespace tavi {

// The tool of one kind: reads the arguments of its kind, then runs the driver calls through the context's
// browser.
ToolDefinition browserTool(browser_tools::BrowserToolKind kind);

} // namespace tavi
