#pragma once

#include "core/tools/tavi_tool.h"

#include <QDateTime>

#include <functional>

namespace tavi {

// The clock and web-page tools.

using LocalClock = std::function<QDateTime()>;

// "get_time": the local date, weekday and time in one Chinese line.
class GetTimeTool : public TaviTool {
public:
    explicit GetTimeTool(LocalClock now = [] { return QDateTime::currentDateTime(); });
    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

private:
    LocalClock m_now;
};

// "http_fetch": one page by URL as readable text, with notices for size, cut and encoding.
class HttpFetchTool : public TaviTool {
public:
    static constexpr int kDefaultMaxChars = 8000;
    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

} // namespace tavi
