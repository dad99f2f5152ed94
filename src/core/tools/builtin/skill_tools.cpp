/*
 * Lets the model first list the skills in the context's registry, then read one in full by name.
 * Both coroutines only read the registry and leave the wording to tool_texts; the definitions
 * below attach them to their schemas.
 */
#include "core/tools/builtin/skill_tools.h"

#include "core/skills/skill_registry.h"
#include "core/tools/builtin/tool_texts.h"
#include "core/tools/tool_context.h"

namespace tavi {

namespace {

QCoro::Task<ToolResult> listSkills(Json, std::shared_ptr<ToolContext> context) {
    co_return ToolResult::success(tool_texts::skillListText(context->skills));
}

QCoro::Task<ToolResult> readSkill(Json arguments, std::shared_ptr<ToolContext> context) {
    const QString name = TaviTool::requireString(arguments, QStringLiteral("name"));
    const SkillRegistry& registry = context->skills;
    const std::optional<Skill> skill = registry.find(name);
    // An unknown name is an ordinary failed result, not an exception, and its text names the
    // available skills so the model can choose again.
    if (!skill)
        co_return ToolResult::failure(tool_texts::skillNotFoundText(registry, name));
    // The metadata carries the name stored in the skill found, not the argument as typed.
    co_return ToolResult::success(tool_texts::skillReadText(*skill), Json{{"skill", toUtf8(skill->name)}});
}

} // namespace

// The empty properties object declares no arguments, and listSkills ignores whatever is passed.
ToolDefinition skillListTool() {
    return {.name = QStringLiteral("skill_list"),
            .description = QStringLiteral("列出当前可用的全部技能及其用途。"),
            .inputSchema = Json{{"type", "object"}, {"properties", Json::object()}},
            .run = &listSkills,
            .label = QStringLiteral("翻技能"),
            .icon = QStringLiteral("skills")};
}

ToolDefinition skillReadTool() {
    return {
        .name = QStringLiteral("skill_read"),
        .description = QStringLiteral(
            "读取某个技能的完整说明（操作流程、注意事项）。决定用某个技能之后，先读它再照着做，"
            "不要凭名字猜流程。"),
        .inputSchema =
            Json{{"type", "object"},
                 {"properties", {{"name", {{"type", "string"}, {"description", "技能名，如 web-research"}}}}},
                 {"required", Json::array({"name"})}},
        .run = &readSkill,
        .label = QStringLiteral("读技能"),
        .icon = QStringLiteral("skills")};
}

} // namespace tavi
