/*
 * Saves and searches long-term memories through the store held by the tool context. Each
 * definition at the end binds a schema to its coroutine through the run field, and the coroutine
 * reads its arguments by the property names written in that schema, so a rename has to be made in
 * both places. Arguments are checked or brought into range before the store is touched.
 */
#include "core/tools/builtin/memory_tools.h"

#include "core/memory/memory_store.h"
#include "core/tools/builtin/tool_texts.h"
#include "core/tools/tool_context.h"

#include <algorithm>

namespace tavi {

namespace {

QCoro::Task<ToolResult> saveMemory(Json arguments, std::shared_ptr<ToolContext> context) {
    const QString content = TaviTool::requireString(arguments, QStringLiteral("content"));
    const QString kindText = TaviTool::requireString(arguments, QStringLiteral("kind"));
    const std::optional<QString> subject = TaviTool::optionalString(arguments, QStringLiteral("subject"));
    const std::int64_t importance = TaviTool::optionalInt(arguments, QStringLiteral("importance"), 3);
    // Length is tested before kind, so a call that breaks both rules reports only the length
    // error. Either throw leaves before anything is stored.
    if (const std::optional<QString> error = tool_texts::memoryLengthError(content, subject))
        throw ToolInputException(*error);
    // This has to stay ahead of the memoryKindNamed call below, whose result is dereferenced
    // without a test of its own.
    if (const std::optional<QString> error = tool_texts::memoryKindError(kindText))
        throw ToolInputException(*error);
    // Tags are optional and lenient: a missing key becomes a null value, which yields no tags, so
    // badly shaped tags do not stop the memory from being saved.
    const QStringList tags = tool_texts::memoryTags(
        arguments.is_object() && arguments.contains("tags") ? arguments["tags"] : Json());
    // Importance is clamped while still 64 bits wide: 9 becomes 5, 0 becomes 1, and a missing
    // value is 3. Narrowing first could wrap a huge number into the valid range, turning
    // 4294967298 into 2 instead of 5.
    const MemoryEntry entry = MemoryEntry::create(content, int(std::clamp<std::int64_t>(importance, 1, 5)),
                                                  *memoryKindNamed(kindText), subject, tags);
    context->memories->save(entry);
    co_return ToolResult::success(QStringLiteral("已记住。"), Json{{"memory_id", toUtf8(entry.id)}});
}

// The schema marks the query as required, yet an absent or null one is accepted here and searched
// as an empty string. A query of blanks ends up the same after trimming, while a number or a list
// is refused with an error that quotes it.
QCoro::Task<ToolResult> searchMemories(Json arguments, std::shared_ptr<ToolContext> context) {
    QString query;
    if (arguments.is_object() && arguments.contains("query") && !arguments["query"].is_null()) {
        const std::optional<QString> text = jsonString(arguments["query"]);
        if (!text)
            throw TaviException(QStringLiteral("query 必须是文本，收到的是 ") +
                                dumpJsonText(arguments["query"]));
        query = text->trimmed();
    }
    // The result count stays within 1 to 30: 100 gives 30, 0 gives 1, and no limit gives 8.
    const int limit =
        int(std::clamp<std::int64_t>(TaviTool::optionalInt(arguments, QStringLiteral("limit"), 8), 1, 30));
    co_return ToolResult::success(tool_texts::memorySearchText(context->memories->search(query, limit)));
}

} // namespace

// The kind names in the enum need to agree with those memoryKindError accepts. The 1 to 5 range of
// importance is only told to the model in words; saveMemory enforces it.
ToolDefinition memorySaveTool() {
    return {
        .name = QStringLiteral("memory_save"),
        .description = QStringLiteral(
            "把值得长期记住的信息存进记忆。用户提到自己的偏好、习惯、身份、在做的项目、重要日期，或者明确说"
            "\"记住\"时使用。一次只记一件事，用一句话写清。判断标准：这条信息两周后、在另一场对话里还有用吗"
            "？"),
        .inputSchema =
            Json{{"type", "object"},
                 {"properties",
                  {{"content",
                    {{"type", "string"},
                     {"description",
                      "一句话说清这件事。写\"用户不吃香菜\"，不要写\"用户说他不喜欢吃香菜\"。"}}},
                   {"kind",
                    {{"type", "string"},
                     {"enum", Json::array({"fact", "preference", "event", "relation", "summary"})},
                     {"description", "fact=客观事实, preference=偏好, event=发生过的事, relation=人际关系, "
                                     "summary=会话摘要"}}},
                   {"subject",
                    {{"type", "string"},
                     {"description", "关于谁/关于什么。如\"用户本人\"\"用户的猫\"\"用户的考研计划\""}}},
                   {"importance",
                    {{"type", "integer"},
                     {"description", "重要度 1-5。日常偏好 2-3，重要身份或长期计划 4，用户强调的 5"}}},
                   {"tags",
                    {{"type", "array"},
                     {"items", {{"type", "string"}}},
                     {"description", "关键词标签，方便以后检索"}}}}},
                 {"required", Json::array({"content", "kind"})}},
        .run = &saveMemory,
        .label = QStringLiteral("记下来"),
        .icon = QStringLiteral("bookmark")};
}

// The default of 8 in the limit's description repeats the fallback in searchMemories, so the two
// change together.
ToolDefinition memorySearchTool() {
    return {
        .name = QStringLiteral("memory_search"),
        .description = QStringLiteral(
            "在长期记忆里搜索细节。system prompt 里只有记忆的摘要索引，需要更完整的内容、或者想确认某件事之前"
            "是否聊过时用这个。"),
        .inputSchema =
            Json{{"type", "object"},
                 {"properties",
                  {{"query", {{"type", "string"}, {"description", "搜索关键词。留空则返回最重要的若干条。"}}},
                   {"limit", {{"type", "integer"}, {"description", "最多返回几条，默认 8"}}}}},
                 {"required", Json::array({"query"})}},
        .run = &searchMemories,
        .label = QStringLiteral("回忆"),
        .icon = QStringLiteral("search")};
}

} // namespace tavi
