/*
 * Builds two fixed lists of shared tool instances, each on first use, and keeps them until the
 * program ends. Lookup by name and registration work on the same entries, so a registry is handed
 * the very instances that a lookup returns.
 */
#include "core/tools/builtin/builtin_tools.h"

#include "core/tools/builtin/browser_tools.h"
#include "core/tools/builtin/memory_tools.h"
#include "core/tools/builtin/reminder_tools.h"
#include "core/tools/builtin/skill_tools.h"
#include "core/tools/builtin/web_tools.h"

namespace tavi {

const QList<BuiltinTool>& alwaysOnTools() {
    // Stateless, so one instance of each serves every session.
    static const QList<BuiltinTool> tools{
        {makeTool(getTimeTool()), {}},        {makeTool(httpFetchTool()), {}},
        {makeTool(memorySaveTool()), {}},     {makeTool(memorySearchTool()), {}},
        {makeTool(skillListTool()), {}},      {makeTool(skillReadTool()), {}},
        {makeTool(reminderCreateTool()), {}}, {makeTool(reminderListTool()), {}},
    };
    return tools;
}

const QList<BuiltinTool>& browserTools() {
    // The lambda runs once, on the first call; later calls return the same list.
    static const QList<BuiltinTool> tools = [] {
        QList<BuiltinTool> list;
        for (const browser_tools::BrowserToolKind kind : browser_tools::allBrowserTools())
            list.append({makeTool(browserTool(kind)),
                         std::chrono::seconds(browser_tools::kBrowserToolTimeLimitSeconds)});
        return list;
    }();
    return tools;
}

std::shared_ptr<TaviTool> findBuiltinTool(const QString& name) {
    // Always-on tools are searched first, so they would win a name clash. The match is exact and
    // case-sensitive. Any lookup also builds the browser list, even when no browser tool is
    // registered.
    for (const QList<BuiltinTool>* tools : {&alwaysOnTools(), &browserTools()})
        for (const BuiltinTool& t : *tools)
            if (t.tool->name() == name)
                return t.tool;
    return nullptr;
}

void registerTools(ToolRegistry& registry, const QList<BuiltinTool>& tools) {
    for (const BuiltinTool& t : tools)
        registry.registerTool(t.tool, t.timeLimit);
}

} // namespace tavi
