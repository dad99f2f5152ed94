#pragma once

#include <QString>

#include <optional>

namespace tavi {

// One procedure manual: the name and one-line description from the front matter, then the body.
struct Skill {
    QString name;
    QString description;
    QString body;

    // A SKILL.md text as a skill, or nothing when it is not one. Never throws.
    static std::optional<Skill> parse(const QString& text);

    bool operator==(const Skill&) const = default;
};

} // namespace tavi
