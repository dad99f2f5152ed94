#pragma once

// What the companion's built-in tools (clock, web page, memory, reminders, skills) say to the model, kept
// apart from the tool plumbing so each rule can be checked on its own.

#include "core/memory/memory_entry.h"
#include "core/reminder/reminder.h"
#include "core/skills/skill_registry.h"
#include "core/tools/builtin/web_fetch.h"
#include "core/util/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavi::tool_texts {

// --- get_time
// "2025年3月7日 星期五 14:05" (no blanks around 年/月, unlike the prompt's clock line).
QString timeLine(const QDateTime& time);

// --- http_fetch
struct FetchAnswer {
    bool ok = false;
    QString text;
};
// The tool's answer for a fetched page: the failure for non-2xx, else notices and the cut text.
FetchAnswer fetchAnswer(const HttpFetchResult& result, int maxChars);

// --- memory_save / memory_search
// Nothing for a valid kind name; otherwise the argument error for the model.
std::optional<QString> memoryKindError(const QString& kindText);
// Nothing while content and subject are within kMaxMemoryChars; otherwise the argument error for the model.
std::optional<QString> memoryLengthError(const QString& content, const std::optional<QString>& subject);
// The text items of a list, at most six; anything else gives no tags.
QStringList memoryTags(const Json& value);
QString memorySearchText(const QList<MemoryEntry>& entries);

// --- reminder_create / reminder_list
struct ReminderPlan {
    std::optional<Reminder> reminder; // set when the arguments are acceptable
    QString error;                    // the argument error otherwise
    QString note;                     // "（原话太长，截到 200 字了）" when the message was cut
};
ReminderPlan planReminder(const QString& fireAtText, const QString& say, const std::optional<QString>& source,
                          const QDateTime& now);
QString reminderCreatedText(const Reminder& reminder, const QString& note);
// "设了提醒 <id> → 2026-09-26 15:00:00.000" for the debug log.
QString reminderLogLine(const Reminder& reminder);
QString reminderListText(const QList<Reminder>& pending, const QList<Reminder>& fired, bool includeFired);

// --- skill_list / skill_read
QString skillListText(const SkillRegistry& registry);
// "没有叫 `x` 的技能。可用的是：a、b" (or "（无）").
QString skillNotFoundText(const SkillRegistry& registry, const QString& name);
QString skillReadText(const Skill& skill);

} // namespace tavi::tool_texts
