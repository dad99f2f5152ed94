#pragma once

#include "core/tools/tavi_tool.h"

namespace tavi {

// "reminder_create": one reminder at an exact local time the model has worked out.
ToolDefinition reminderCreateTool(LocalClock now = systemClock());

// "reminder_list": the reminders still to come, and optionally those that fired.
ToolDefinition reminderListTool();

} // namespace tavi
