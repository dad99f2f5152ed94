/*
 * Gives the skills controller a view of the runtime's skills by asking the runtime on every call,
 * so a reload shows up at the next read.
 */
#pragma once

#include "app/runtime/tavi_runtime.h"
#include "controllers/providers/skills_provider.h"

#include <memory>

namespace tavi {

// The runtime's skill registry and loader, as the skills controller reads them.
class RuntimeSkillsSource : public SkillsSource {
public:
    explicit RuntimeSkillsSource(std::shared_ptr<TaviRuntime> runtime)
        : m_runtime(std::move(runtime)) {}

    SkillRegistry currentSkills() const override { return m_runtime->skills(); }
    QString skillsDir() const override { return m_runtime->loader()->skillsDir(); }
    QString fileFor(const QString& name) const override { return m_runtime->loader()->fileFor(name); }
    // The reload itself is synchronous, so it has finished by the time the caller gets the task.
    QCoro::Task<> reloadSkills() override {
        m_runtime->reloadSkills();
        co_return;
    }

private:
    std::shared_ptr<TaviRuntime> m_runtime;
};

} // namespace tavi
