#pragma once

#include "core/skills/skill_registry.h"

#include <QString>
#include <QStringList>

namespace tavi {

// Seeds the skills folder with the shipped SKILL.md files (never over a user's copy) and reads them back.
class SkillLoader {
public:
    // The five skills the application knows, in the order they are released and read.
    static const QStringList& skillNames();

    // `assetRoot` holds "<name>/SKILL.md" for each skill; the shipped ones are compiled in.
    explicit SkillLoader(QString skillsDir, QString assetRoot = QStringLiteral(":/assets/skills"));
    // The "skills" folder inside the application-support directory. The folder is not created here.
    static SkillLoader forApp(const QString& appSupportDir);

    const QString& skillsDir() const { return m_skillsDir; }
    QString fileFor(const QString& name) const;

    // Releases missing files, then parses the five files. Never throws: every problem is logged and skipped.
    SkillRegistry load() const;

private:
    void _releaseFromAssets() const;

    QString m_skillsDir;
    QString m_assetRoot;
};

} // namespace tavi
