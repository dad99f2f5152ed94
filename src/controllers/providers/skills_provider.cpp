/*
 * Turns the skills held by a SkillsSource into Qt properties and maps. The list is read from the
 * source on demand, while the opened skill is a copy kept here, so reload() has to look it up
 * again after the source has been refreshed. Change signals go out after the member they report
 * has been set.
 */
#include "controllers/providers/skills_provider.h"

#include "controllers/task_owner.h"
#include "core/util/exceptions.h"

#include <QPointer>
#include <QVariantMap>

namespace tavi {

SkillsProvider::SkillsProvider(std::shared_ptr<SkillsSource> source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source)) {}

QVariantMap SkillsProvider::_mapOf(const Skill& skill) const {
    return {{QStringLiteral("name"), skill.name},
            {QStringLiteral("description"), skill.description},
            {QStringLiteral("body"), skill.body},
            {QStringLiteral("path"), pathOf(skill.name)}};
}

QVariantList SkillsProvider::skillList() const {
    QVariantList out;
    for (const Skill& skill : skills())
        out.append(_mapOf(skill));
    return out;
}

QVariantMap SkillsProvider::openSkillMap() const {
    return m_open ? _mapOf(*m_open) : QVariantMap();
}

void SkillsProvider::show(const Skill& skill) {
    m_open = skill;
    Q_EMIT openSkillChanged();
}

void SkillsProvider::showNamed(const QString& name) {
    if (const auto skill = m_source->currentSkills().find(name))
        show(*skill);
}

void SkillsProvider::closeDetail() {
    if (!m_open)
        return;
    m_open.reset();
    Q_EMIT openSkillChanged();
}

QCoro::Task<> SkillsProvider::reload() {
    QPointer<SkillsProvider> self(this);
    if (!std::exchange(m_loading, true))
        Q_EMIT loadingChanged();
    auto source = m_source;
    std::optional<QString> failure;
    try {
        co_await source->reloadSkills();
    } catch (const std::exception& e) {
        // Qualified because the class's own errorText() would hide the namespace function here.
        failure = tavi::errorText(e);
    }
    // The provider may have been destroyed during the await, so no member is touched before this
    // check.
    if (!self)
        co_return;
    const std::optional<QString> error =
        failure ? std::optional<QString>(QStringLiteral("加载技能失败：") + *failure) : std::nullopt;
    if (!failure) {
        // Looked up again by name: an edited skill shows its new text, and a removed one leaves
        // m_open empty, which closes the detail.
        if (m_open)
            m_open = m_source->currentSkills().find(m_open->name);
        Q_EMIT skillsChanged();
        Q_EMIT openSkillChanged();
    }
    if (std::exchange(m_error, error) != error)
        Q_EMIT errorChanged();
    m_loading = false;
    Q_EMIT loadingChanged();
}

} // namespace tavi

#include "moc_skills_provider.cpp"
