#pragma once

// Every built-in tool, listed in one place. A new tool is a ToolDefinition in its area's file under
// core/tools/builtin and one line here (see docs/tools.md).

#include "core/tools/tool_registry.h"

#include <QList>

#include <memory>

namespace tavi {

// A tool and the time limit it runs under (the registry's default when empty).
struct BuiltinTool {
    std::shared_ptr<TaviTool> tool;
    std::optional<std::chrono::milliseconds> timeLimit;
};

// The eight tools every session has, in registration order: get_time, http_fetch, memory_save,
// memory_search, skill_list, skill_read, reminder_create, reminder_list.
const QList<BuiltinTool>& alwaysOnTools();

// The seven browser tools, added once the browser is ready, each with the 60-second limit: open, snapshot,
// click, type, scroll, screenshot, back.
const QList<BuiltinTool>& browserTools();

// The built-in tool of that name (always-on or browser), or null.
std::shared_ptr<TaviTool> findBuiltinTool(const QString& name);

// Registers each of `tools` with its time limit.
void registerTools(ToolRegistry& registry, const QList<BuiltinTool>& tools);

} // namespace tavi
