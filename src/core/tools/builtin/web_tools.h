#pragma once

// The clock and web-page tools.

#include "core/tools/tavi_tool.h"

namespace tavi {

// "get_time": the local date, weekday and time in one Chinese line.
ToolDefinition getTimeTool(LocalClock now = systemClock());

// "http_fetch": one page by URL as readable text, with notices for size, cut and encoding.
ToolDefinition httpFetchTool();
// The length of the text it returns when the model gives none.
constexpr int kHttpFetchDefaultMaxChars = 8000;

} // namespace tavi
