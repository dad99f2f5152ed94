#pragma once

#include "core/tools/tavi_tool.h"

namespace tavi {

// "skill_list": every skill with its one-line purpose.
ToolDefinition skillListTool();

// "skill_read": one skill's full manual.
ToolDefinition skillReadTool();

} // namespace tavi
