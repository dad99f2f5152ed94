#pragma once

#include "core/skills/skill_registry.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>

#include <memory>
#include <optional>

namespace tavi {

// Where the skills controller gets its skills: the runtime's current registry, its loader, and a reload.
class SkillsSource {
public:
    virtual ~SkillsSource() = default;
    virtual SkillRegistry currentSkills() const = 0;
    virtual QString skillsDir() const = 0;
    virtual QString fileFor(const QString& name) const = 0;
    // Replaces the current registry with a fresh read of the files; throws on failure.
    virtual QCoro::Task<> reloadSkills() = 0;
};

// State behind the skills page: the runtime's skills, the one shown in detail, and reloading them.
class SkillsProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList skills READ skillList NOTIFY skillsChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY skillsChanged)
    Q_PROPERTY(QString skillsDir READ skillsDir CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QVariantMap openSkill READ openSkillMap NOTIFY openSkillChanged)
    Q_PROPERTY(bool hasOpenSkill READ hasOpenSkill NOTIFY openSkillChanged)

public:
    explicit SkillsProvider(std::shared_ptr<SkillsSource> source, QObject* parent = nullptr);

    QList<Skill> skills() const { return m_source->currentSkills().all(); }
    // {name, description, body, path} per skill, sorted by name.
    QVariantList skillList() const;
    bool isEmpty() const { return m_source->currentSkills().isEmpty(); }
    QString skillsDir() const { return m_source->skillsDir(); }
    Q_INVOKABLE QString pathOf(const QString& name) const { return m_source->fileFor(name); }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    const std::optional<Skill>& openSkill() const { return m_open; }
    QVariantMap openSkillMap() const;
    bool hasOpenSkill() const { return m_open.has_value(); }

    void show(const Skill& skill);
    Q_INVOKABLE void showNamed(const QString& name);
    Q_INVOKABLE void closeDetail();
    QCoro::Task<> reload();

Q_SIGNALS:
    void skillsChanged();
    void loadingChanged();
    void errorChanged();
    void openSkillChanged();

private:
    QVariantMap _mapOf(const Skill& skill) const;

    std::shared_ptr<SkillsSource> m_source;
    bool m_loading = false;
    std::optional<QString> m_error;
    std::optional<Skill> m_open;
};

} // namespace tavi
