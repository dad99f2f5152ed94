/*
 * Gives the model one tool that sets a one-time reminder and one that lists reminders. Creation
 * hands the raw texts and the current time to tool_texts::planReminder, which decides whether they
 * are acceptable, and only an accepted plan reaches the store and the log. Listing reads the store
 * and leaves the wording to tool_texts. The clock is passed in, so the time that creation works
 * with can be replaced by the caller.
 */
#include "core/tools/builtin/reminder_tools.h"

#include "core/reminder/reminder_store.h"
#include "core/tools/builtin/tool_texts.h"
#include "core/tools/tool_context.h"

namespace tavi {

namespace {

QCoro::Task<ToolResult> createReminder(Json arguments, std::shared_ptr<ToolContext> context, LocalClock now) {
    const QString fireAt = TaviTool::requireString(arguments, QStringLiteral("fire_at"));
    const QString say = TaviTool::requireString(arguments, QStringLiteral("say"));
    const std::optional<QString> source = TaviTool::optionalString(arguments, QStringLiteral("source_text"));
    // The clock is read once, so the window check and the new reminder's creation use the same
    // moment.
    const tool_texts::ReminderPlan plan = tool_texts::planReminder(fireAt, say, source, now());
    // A plan without a reminder carries the reason in its error, which goes to the model as an
    // argument error.
    if (!plan.reminder)
        throw ToolInputException(plan.error);
    // Saving comes first, so if it throws, neither the log line nor the success text claims a
    // reminder that was not stored.
    context->reminders->save(*plan.reminder);
    context->log(tool_texts::reminderLogLine(*plan.reminder));
    co_return ToolResult::success(tool_texts::reminderCreatedText(*plan.reminder, plan.note),
                                  Json{{"reminder_id", toUtf8(plan.reminder->id)}});
}

QCoro::Task<ToolResult> listReminders(Json arguments, std::shared_ptr<ToolContext> context) {
    // Only a real JSON true counts. The text "true", the number 1 or a missing key means false and
    // raises no error.
    const bool include = arguments.is_object() && arguments.contains("include_fired") &&
                         arguments["include_fired"].is_boolean() && arguments["include_fired"].get<bool>();
    const QList<Reminder> pending = context->reminders->pending();
    // The fired list is fetched only on request. The flag is still passed on, because the text for
    // an empty result depends on it.
    const QList<Reminder> fired = include ? context->reminders->fired() : QList<Reminder>();
    co_return ToolResult::success(tool_texts::reminderListText(pending, fired, include));
}

} // namespace

ToolDefinition reminderCreateTool(LocalClock now) {
    return {
        .name = QStringLiteral("reminder_create"),
        .description = QStringLiteral(
            "给用户设一条定时提醒。到点会弹通知，通知里就是你说的那句话。\n\n"
            "**什么时候用**"
            "：用户明确让你提醒，而且说清了具体时间点。「明天下午三点提醒我交作业」「一小时后叫我」都算。\n\n"
            "**什么时候别用**：\n"
            "- "
            "用户没给时间，或者时间含糊（「晚点提醒我」「过会儿」）——先问清楚是几点，**"
            "不要自己猜一个时间塞进去**"
            "。"
            "猜错比不设更烦人\n"
            "- 用户要的是「每天提醒我」这种重复的——现在只支持一次性，如实说明，并问要不要先设最近的那一次\n"
            "- **绝对不要主动给用户设提醒。** 只能是用户要求的\n\n"
            "`say` 要**现在就写好**，写得像人说话，一两句就够。不要写成「提醒：交作业」这种机器口气。"),
        .inputSchema =
            Json{{"type", "object"},
                 {"properties",
                  {{"fire_at",
                    {{"type", "string"},
                     {"description",
                      "什么时候响。绝对时间，格式 `YYYY-MM-DD HH:MM`（本地时间），比如 2026-09-26 15:00。"
                      "别传「明天下午三点」这种自然语言，自己换算好再传。"}}},
                   {"say", {{"type", "string"}, {"description", "到点要说的那句话。一两句，像人说话。"}}},
                   {"source_text",
                    {{"type", "string"},
                     {"description",
                      "用户的原话，用来在提醒列表里显示「你当时是这么说的」。不给就用 say 兜底。"}}}}},
                 {"required", Json::array({"fire_at", "say"})}},
        .run = [now](Json arguments, std::shared_ptr<ToolContext> context) {
            // The clock is copied into the coroutine's own parameter, so the task does not refer
            // back to this lambda while it runs.
            return createReminder(std::move(arguments), std::move(context), now);
        }};
}

ToolDefinition reminderListTool() {
    return {.name = QStringLiteral("reminder_list"),
            .description = QStringLiteral("看看给用户设了哪些提醒。用户问「我设了什么提醒」「那个提醒还在吗」"
                                          "，或者你想确认某件事之前有没有设过"
                                          "时，用它。"),
            .inputSchema =
                Json{{"type", "object"},
                     {"properties",
                      {{"include_fired",
                        {{"type", "boolean"},
                         {"description", "连已经响过的也一起列出来。默认 false，只列还没响的。"}}}}}},
            .run = &listReminders};
}

} // namespace tavi
