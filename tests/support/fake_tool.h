#pragma once

// A tool whose behaviour a test writes as a lambda; counts its calls and remembers their arguments.

#include "core/tools/tavi_tool.h"
#include "core/tools/tool_context.h"

#include <QList>

#include <functional>

namespace tavi::test {

class FakeTool : public TaviTool {
public:
    using Behaviour =
        std::function<QCoro::Task<ToolResult>(Json arguments, std::shared_ptr<ToolContext> context)>;

    explicit FakeTool(QString name, Behaviour behaviour = {}, Json schema = Json::object());

    QString name() const override { return m_name; }
    QString description() const override { return QStringLiteral("测试工具 ") + m_name; }
    Json inputSchema() const override { return m_schema; }
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

    int calls = 0;
    int finished = 0; // calls whose behaviour ran to its end
    QList<Json> arguments;

    // Answers "<name> ok" at once.
    static Behaviour immediate(const QString& content);
    // Waits `ms` on a timer, then logs "<name> done" through the context and answers `content`.
    static Behaviour delayed(int ms, const QString& content);

private:
    QString m_name;
    Behaviour m_behaviour;
    Json m_schema;
};

} // namespace tavi::test
