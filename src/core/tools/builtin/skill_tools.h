#pragma once

#include "core/tools/tavi_tool.h"

#include <QDateTime>

#include <functional>

namespace tavi {

// "skill_list": every skill with its one-line purpose.
class SkillListTool : public TaviTool {
public:
    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

// "skill_read": one skill's full manual.
class SkillReadTool : public TaviTool {
public:
    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

} // namespace tavi
