#pragma once

#include "core/tools/tavi_tool.h"

#include <QDateTime>

#include <functional>

namespace tavi {

// "memory_save": stores one fact about the user.
class MemorySaveTool : public TaviTool {
public:
    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

// "memory_search": finds stored memories by keywords.
class MemorySearchTool : public TaviTool {
public:
    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

} // namespace tavi
