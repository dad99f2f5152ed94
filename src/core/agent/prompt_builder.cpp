/*
 * Assembles the system prompt as one text that is passed by reference through a fixed chain of
 * section writers: persona, tool guidance, skills, memories, clock. The writers append whole
 * lines, so sections need no knowledge of each other, and the trailing blank lines are cut once at
 * the end. Memories and time are read on each build, while the persona and the skill registry are
 * the ones given at construction.
 */
#include "core/agent/prompt_builder.h"

#include <utility>

namespace tavi {

namespace {

void line(QString& out, const QString& text) {
    out += text;
    out += QLatin1Char('\n');
}

void emptyLine(QString& out) {
    out += QLatin1Char('\n');
}

// Pads with a leading zero to two places: 5 gives "05", 12 stays "12".
QString twoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString weekdayCharacter(int dayOfWeek) {
    static const QString days[] = {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"),
                                   QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六"),
                                   QStringLiteral("日")};
    // Qt reports day 0 for an invalid date; without this check it would index days[-1].
    if (dayOfWeek < 1 || dayOfWeek > 7)
        return QString();
    return days[dayOfWeek - 1];
}

PromptBuilder::PromptBuilder(QString persona, SkillRegistry skills, std::shared_ptr<MemoryStore> memories,
                             int memoryLimit, Clock now)
    : m_persona(std::move(persona))
    , m_skills(std::move(skills))
    , m_memories(std::move(memories))
    , m_memoryLimit(memoryLimit)
    , m_now(std::move(now)) {}

QCoro::Task<QString> PromptBuilder::build() const {
    // Nothing is awaited, so the memory query runs on the caller's thread, and an exception from
    // it surfaces when the task is awaited.
    co_return buildText();
}

QString PromptBuilder::buildText() const {
    QString out;
    // Only the end of the prompt is trimmed later, so a blank persona still leaves an empty first
    // line.
    line(out, m_persona.trimmed());
    emptyLine(out);
    line(out, QStringLiteral("---"));
    emptyLine(out);
    _writeToolGuidance(out);
    _writeSkills(out);
    _writeMemory(out);
    _writeClock(out);
    qsizetype end = out.size();
    while (end > 0 && out.at(end - 1).isSpace())
        --end;
    out.truncate(end);
    return out;
}

void PromptBuilder::_writeToolGuidance(QString& out) const {
    line(out, QStringLiteral("# 关于工具"));
    emptyLine(out);
    line(out, QStringLiteral("你能调用工具。几个要点："));
    emptyLine(out);
    line(out,
         QStringLiteral(
             "- 需要外部信息、需要在网页上操作、需要记住事情的时候，直接调工具，别跟用户说\"我做不到\"。"));
    line(out, QStringLiteral("- 工具返回失败就换条路，或者如实告诉用户卡在哪。别反复重试同一个调用。"));
    line(out, QStringLiteral("- 涉及付款、提交表单、删除数据、输入真实身份信息的操作，一律先问用户。"));
    line(out, QStringLiteral(
                  "- **别跟用户报工具名和参数**（\"我正在调用 browser_open\"这种）。但要说人话讲你在干什么——"
                  "\"我去开下那个页面\"，别闷头搞。"));
    emptyLine(out);
}

void PromptBuilder::_writeSkills(QString& out) const {
    line(out, QStringLiteral("# 你可以用的技能"));
    emptyLine(out);
    line(out, m_skills.toIndexPrompt());
    emptyLine(out);
    line(out, QStringLiteral(
                  "技能是干活的流程手册。决定用某个技能时，先 `skill_read` 把它的完整内容读出来，再照着做——"
                  "不要凭名字猜流程。"));
    emptyLine(out);
    line(out, QStringLiteral(
                  "比如用户说\"帮我查查 XX 手机到底怎么样\"。看一眼上面的索引，`web-research` 那条对得上，"
                  "就先 `skill_read(\"web-research\")` 把流程读出来再动手，而不是凭印象直接开始搜。"));
    emptyLine(out);
}

void PromptBuilder::_writeMemory(QString& out) const {
    // A null store reads as no memories, which gives the same text as an empty one.
    const QList<MemoryEntry> entries = m_memories ? m_memories->index(m_memoryLimit) : QList<MemoryEntry>();
    line(out, QStringLiteral("# 你记得的事"));
    emptyLine(out);
    if (entries.isEmpty()) {
        line(out, QStringLiteral("（还没有。这是刚开始，慢慢会有的。）"));
    } else {
        line(out, QStringLiteral("这些是你们之前聊到的，自然地在对话里用，别像念档案一样复述："));
        emptyLine(out);
        // Most important first, whole lines only, until the next would not fit. An index line is never
        // longer than about one memory's bound (rows stored before it are cut there), so one old
        // over-long memory shows its beginning and leaves room for the rest rather than taking the whole
        // budget or being dropped.
        qsizetype used = 0;
        for (const MemoryEntry& entry : entries) {
            const QString text = entry.toIndexLine();
            // The added 1 is the line feed that line() writes. With 7990 used, a line of 9 units
            // reaches exactly 8000 and is kept; one of 10 reaches 8001 and ends the loop, even if
            // a shorter entry follows.
            used += text.size() + 1;
            if (used > kMemoryIndexBudget)
                break;
            line(out, text);
        }
        emptyLine(out);
        line(out,
             QStringLiteral("这里只有摘要。想起更多细节用 `memory_search`。发现新的、值得长期记住的事，用 "
                            "`memory_save` 记下来。"));
    }
    emptyLine(out);
}

QString PromptBuilder::clockLine(const QDateTime& time) {
    const QDate d = time.date();
    return QString::number(d.year()) + QStringLiteral(" 年 ") + QString::number(d.month()) +
           QStringLiteral(" 月 ") + QString::number(d.day()) + QStringLiteral(" 日 星期") +
           weekdayCharacter(d.dayOfWeek()) + QLatin1Char(' ') + twoDigits(time.time().hour()) +
           QLatin1Char(':') + twoDigits(time.time().minute());
}

void PromptBuilder::_writeClock(QString& out) const {
    line(out, QStringLiteral("# 现在"));
    emptyLine(out);
    // The clock is called on each build, so m_now must hold a function; an empty one would throw
    // here.
    line(out, clockLine(m_now()));
}

} // namespace tavi
