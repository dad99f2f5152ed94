/*
 * Builds a registry of skills from texts and renders it as a name-ordered list for a prompt. Names
 * are unique because registerSkill overwrites a match, so of two sources with one name the later
 * wins and keeps the earlier position. Lookup scans the list in order.
 */
#include "core/skills/skill_registry.h"

#include <algorithm>

namespace tavi {

SkillRegistry::Loaded SkillRegistry::fromMarkdown(const QList<std::pair<QString, QString>>& sources) {
    Loaded loaded;
    for (const auto& [label, text] : sources) {
        if (std::optional<Skill> skill = Skill::parse(text))
            loaded.registry.registerSkill(*skill);
        else
            loaded.failed.append(label);
    }
    return loaded;
}

// The returned reference points into m_skills and can dangle once another skill is appended.
const Skill& SkillRegistry::registerSkill(const Skill& skill) {
    for (Skill& existing : m_skills) {
        if (existing.name == skill.name) {
            existing = skill;
            return existing;
        }
    }
    m_skills.append(skill);
    return m_skills.last();
}

QList<Skill> SkillRegistry::all() const {
    // Sorting a copy leaves m_skills in insertion order.
    QList<Skill> sorted = m_skills;
    // QString's operator< compares UTF-16 code units, which is the ordinal order wanted here.
    std::sort(sorted.begin(), sorted.end(), [](const Skill& a, const Skill& b) { return a.name < b.name; });
    return sorted;
}

std::optional<Skill> SkillRegistry::find(const QString& name) const {
    for (const Skill& skill : m_skills) {
        if (skill.name == name)
            return skill;
    }
    return std::nullopt;
}

QString SkillRegistry::toIndexPrompt() const {
    if (m_skills.isEmpty())
        return QStringLiteral("（当前没有可用技能）");
    QStringList lines;
    for (const Skill& skill : all())
        lines.append(QStringLiteral("- ") + skill.name + QStringLiteral(": ") + skill.description);
    return lines.join(QLatin1Char('\n'));
}

} // namespace tavi
