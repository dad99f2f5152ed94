/*
 * Turns the results of the built-in tools into the Chinese text the model reads, and holds the
 * argument rules that go with them. The functions keep no state and do not touch a store: callers
 * pass in the fetched page, the entries, the registry or the current time. Validators return an
 * error text or nothing, and planReminder returns either a finished reminder or an error, so
 * raising the exception is left to the tool callbacks.
 */
#include "core/tools/builtin/tool_texts.h"

#include "core/agent/prompt_builder.h"
#include "core/reminder/reminder_time.h"
#include "core/tools/builtin/web_text.h"

namespace tavi::tool_texts {

namespace {
QString twoDigits(int n) {
    // Pads with zeros to width two: 5 gives "05" and 14 stays "14".
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}
constexpr int kMaxReminderChars = 200;
constexpr int kMaxTags = 6;
} // namespace

// Month and day are left unpadded, while hour and minute go through twoDigits, so 9:05 reads
// "09:05".
QString timeLine(const QDateTime& time) {
    const QDate d = time.date();
    return QString::number(d.year()) + QStringLiteral("年") + QString::number(d.month()) +
           QStringLiteral("月") + QString::number(d.day()) + QStringLiteral("日 星期") +
           weekdayCharacter(d.dayOfWeek()) + QLatin1Char(' ') + twoDigits(time.time().hour()) +
           QLatin1Char(':') + twoDigits(time.time().minute());
}

// Status 200 to 299 counts as success; a 304 or 404 gives a failed answer without the body. For a
// success, the notices come first, one per line, then a blank line and the text.
FetchAnswer fetchAnswer(const HttpFetchResult& result, int maxChars) {
    if (result.status < 200 || result.status > 299)
        return {false, QStringLiteral("HTTP ") + QString::number(result.status) +
                           QStringLiteral("——这个地址抓不到内容。")};
    // HTML is reduced to text before the cut, so maxChars limits readable text and not markup.
    const QString text =
        web_text::isHtml(result.contentType, result.body) ? web_text::htmlToText(result.body) : result.body;
    const QString cut = web_text::truncate(text, maxChars);
    QStringList notices;
    if (result.garbled)
        notices << QStringLiteral(
            "注意：这个页面不是 UTF-8 编码（多半是 GBK），下面内容可能乱码。建议改用 browser_open 打开它。");
    // This flag concerns the download itself. It is separate from the cut to maxChars below, so
    // both notices can appear together.
    if (result.truncated)
        notices << QStringLiteral("（响应过大，只取了前 512KB）");
    // The length compared is that of the uncut text. With maxChars 1000, a text of 1000 gets no
    // notice and one of 1001 does.
    if (maxChars < text.size())
        notices << QStringLiteral("（正文已截断到 ") + QString::number(maxChars) + QStringLiteral(" 字）");
    if (notices.isEmpty())
        return {true, cut};
    return {true, notices.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + cut};
}

std::optional<QString> memoryKindError(const QString& kindText) {
    if (memoryKindNamed(kindText))
        return std::nullopt;
    return QStringLiteral("`kind` 只能是 ") + memoryKindNames().join(QLatin1Char('/')) +
           QStringLiteral("，收到的是 \"") + kindText + QLatin1Char('"');
}

// A text of exactly kMaxMemoryChars is accepted. Content is checked first, so when both are too
// long only the content is reported. Sizes count UTF-16 units, as QString does.
std::optional<QString> memoryLengthError(const QString& content, const std::optional<QString>& subject) {
    auto tooLong = [](const QString& what, qsizetype size) {
        return what + QStringLiteral("太长：最多 ") + QString::number(kMaxMemoryChars) +
               QStringLiteral(" 个字符，这次有 ") + QString::number(size) +
               QStringLiteral(" 个。请精简后再存。");
    };
    if (content.size() > kMaxMemoryChars)
        return tooLong(QStringLiteral("记忆内容"), content.size());
    if (subject && subject->size() > kMaxMemoryChars)
        return tooLong(QStringLiteral("记忆的主题（subject）"), subject->size());
    return std::nullopt;
}

QStringList memoryTags(const Json& value) {
    QStringList tags;
    if (!value.is_array())
        return tags;
    for (const Json& item : value) {
        // Only accepted tags count towards the limit, since items that are not text are skipped:
        // ["a", 1, "b"] gives two tags, and eight texts give the first six.
        if (tags.size() == kMaxTags)
            break;
        if (auto text = jsonString(item))
            tags << *text;
    }
    return tags;
}

// Gives one line per entry in the order received, shaped like "[subject] content  (kind, 重要度 3)".
// The bracketed part is left out when the subject is absent or empty. Subject and content both
// pass through memoryTextForModel on their way out.
QString memorySearchText(const QList<MemoryEntry>& entries) {
    if (entries.isEmpty())
        return QStringLiteral("没找到相关记忆。");
    QStringList lines;
    for (const MemoryEntry& e : entries) {
        QString line;
        if (e.subject && !e.subject->isEmpty())
            line += QLatin1Char('[') + memoryTextForModel(*e.subject) + QStringLiteral("] ");
        line += memoryTextForModel(e.content) + QStringLiteral("  (") + memoryKindName(e.kind) +
                QStringLiteral(", 重要度 ") + QString::number(e.importance) + QLatin1Char(')');
        lines << line;
    }
    QString text = lines.join(QLatin1Char('\n'));
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

// On return, either the reminder is set or the error says why not. The time is parsed first and
// then checked against the allowed window; the message is handled only after both succeed.
ReminderPlan planReminder(const QString& fireAtText, const QString& say, const std::optional<QString>& source,
                          const QDateTime& now) {
    ReminderPlan plan;
    const reminder_time::FireAt parsed = reminder_time::parseFireAt(fireAtText);
    if (!parsed.time) {
        plan.error = parsed.error;
        return plan;
    }
    // An empty string from windowError means the time is acceptable.
    plan.error = reminder_time::windowError(*parsed.time, now, fireAtText);
    if (!plan.error.isEmpty())
        return plan;
    QString message = say;
    // A message of 200 is kept whole, while one of 250 keeps its first 200 and sets the note. The
    // note spells out the number, so it must change together with kMaxReminderChars.
    if (say.size() > kMaxReminderChars) {
        message = say.left(kMaxReminderChars);
        plan.note = QStringLiteral("（原话太长，截到 200 字了）");
    }
    // Without a source text the full `say` is used, not the shortened message, so a 250-character
    // `say` is kept whole there.
    plan.reminder = Reminder::create(*parsed.time, message, now, source.value_or(say));
    return plan;
}

QString reminderCreatedText(const Reminder& reminder, const QString& note) {
    QString text =
        QStringLiteral("设好了：") + reminder_time::friendly(reminder.fireAt) + QStringLiteral("提醒用户。");
    if (!note.isEmpty())
        text += QLatin1Char('\n') + note;
    return text;
}

QString reminderLogLine(const Reminder& reminder) {
    return QStringLiteral("设了提醒 ") + reminder.id + QStringLiteral(" → ") +
           reminder.fireAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Each group gets its heading only when it has entries. includeFired affects just the wording for
// two empty lists: it tells "no reminders at all" from "none pending".
QString reminderListText(const QList<Reminder>& pending, const QList<Reminder>& fired, bool includeFired) {
    if (pending.isEmpty() && fired.isEmpty())
        return includeFired ? QStringLiteral("一条提醒都没有。") : QStringLiteral("现在没有待响的提醒。");
    QString text;
    auto lineOf = [](const Reminder& r) {
        return QStringLiteral("- ") + reminder_time::machineTime(r.fireAt) + QStringLiteral("｜") +
               r.message + QLatin1Char('\n');
    };
    if (!pending.isEmpty()) {
        text += QStringLiteral("还没响的：\n");
        for (const Reminder& r : pending)
            text += lineOf(r);
    }
    if (!fired.isEmpty()) {
        // The blank line separates the two groups, so it is added only when a pending group stands
        // above.
        if (!pending.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("已经响过的：\n");
        for (const Reminder& r : fired)
            text += lineOf(r);
    }
    // Each line ends with a line break, so the last one is removed here, along with any blanks at
    // the end of the last message.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

QString skillListText(const SkillRegistry& registry) {
    if (registry.isEmpty())
        return QStringLiteral("当前没有可用技能。");
    return registry.toIndexPrompt();
}

// The requested name is quoted back and the registry's names are joined with "、"; an empty
// registry gives "（无）" in their place.
QString skillNotFoundText(const SkillRegistry& registry, const QString& name) {
    QStringList names;
    for (const Skill& skill : registry.all())
        names << skill.name;
    return QStringLiteral("没有叫 `") + name + QStringLiteral("` 的技能。可用的是：") +
           (names.isEmpty() ? QStringLiteral("（无）") : names.join(QStringLiteral("、")));
}

QString skillReadText(const Skill& skill) {
    return QStringLiteral("# ") + skill.name + QStringLiteral("\n\n") + skill.body;
}

} // namespace tavi::tool_texts
