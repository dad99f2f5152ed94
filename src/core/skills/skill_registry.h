#pragma once

#include "core/skills/skill.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tavi {

// The loaded skills by name. Replaced as a whole on reload; sessions keep the one they were built with.
class SkillRegistry {
public:
    struct Loaded;
    // Parses each (label, text) pair in order; labels of texts that are not skills come back as failures.
    static Loaded fromMarkdown(const QList<std::pair<QString, QString>>& sources);

    // A skill with a name already present replaces it in place.
    const Skill& registerSkill(const Skill& skill);
    // Sorted by name, ordinal (case-sensitive) comparison of UTF-16 code units.
    QList<Skill> all() const;
    bool isEmpty() const { return m_skills.isEmpty(); }
    int size() const { return int(m_skills.size()); }
    std::optional<Skill> find(const QString& name) const;
    // "- name: description" per skill in name order, or "（当前没有可用技能）".
    QString toIndexPrompt() const;

private:
    QList<Skill> m_skills; // insertion order
};

struct SkillRegistry::Loaded {
    SkillRegistry registry;
    QStringList failed;
};

} // namespace tavi
