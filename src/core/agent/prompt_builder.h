#pragma once

#include "core/memory/memory_store.h"
#include "core/skills/skill_registry.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace tavi {

// Writes the system prompt that opens every request of a run: persona, tool guidance, skills, memories, time.
class PromptBuilder {
public:
    using Clock = std::function<QDateTime()>;

    // The most the memory index may take of the prompt (UTF-16 code units, each line with its line feed),
    // however many memories fit the count limit: it is sent with every request.
    static constexpr qsizetype kMemoryIndexBudget = 8000;

    PromptBuilder(
        QString persona, SkillRegistry skills, std::shared_ptr<MemoryStore> memories, int memoryLimit = 20,
        Clock now = [] { return QDateTime::currentDateTime(); });

    // Fails only when the memory query fails.
    QCoro::Task<QString> build() const;
    // The same text, synchronously (the store is synchronous; the task form is what the agent loop awaits).
    QString buildText() const;

    // "2026 年 3 月 8 日 星期日 09:05".
    static QString clockLine(const QDateTime& time);

    const QString& persona() const { return m_persona; }
    const SkillRegistry& skills() const { return m_skills; }

private:
    void _writeToolGuidance(QString& out) const;
    void _writeSkills(QString& out) const;
    void _writeMemory(QString& out) const;
    void _writeClock(QString& out) const;

    QString m_persona;
    SkillRegistry m_skills;
    std::shared_ptr<MemoryStore> m_memories;
    int m_memoryLimit;
    Clock m_now;
};

// The weekday character for a Qt day of week (Monday 1 … Sunday 7).
QString weekdayCharacter(int dayOfWeek);

} // namespace tavi
