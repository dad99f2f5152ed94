#pragma once

#include "core/tools/tavi_tool.h"

#include <QDateTime>

#include <functional>

namespace tavi {

using LocalClock = std::function<QDateTime()>;

// "reminder_create": one reminder at an exact local time the model has worked out.
class ReminderCreateTool : public TaviTool {
public:
    explicit ReminderCreateTool(LocalClock now = [] { return QDateTime::currentDateTime(); });
    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

private:
    LocalClock m_now;
};

// "reminder_list": the reminders still to come, and optionally those that fired.
class ReminderListTool : public TaviTool {
public:
    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

} // namespace tavi
