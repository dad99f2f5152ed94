#pragma once

#include "core/tools/tavi_tool.h"

namespace tavi {

// "memory_save": stores one fact about the user.
ToolDefinition memorySaveTool();

// "memory_search": finds stored memories by keywords.
ToolDefinition memorySearchTool();

} // namespace tavi
