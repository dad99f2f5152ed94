/*
 * Runs a test's lambda as a tool and counts calls at both ends, so a test can tell a call that
 * began from one that completed.
 */
#include "support/fake_tool.h"

#include <qcoro/qcorotimer.h>

#include <QTimer>

namespace tavi::test {

FakeTool::FakeTool(QString name, Behaviour behaviour, Json schema)
    : m_name(std::move(name))
    , m_behaviour(std::move(behaviour))
    , m_schema(std::move(schema)) {}

QCoro::Task<ToolResult> FakeTool::call(Json args, std::shared_ptr<ToolContext> context) {
    ++calls;
    arguments.append(args);
    // No co_await inside a conditional expression: GCC 12 destroys its temporaries twice.
    ToolResult result = ToolResult::success(m_name + QStringLiteral(" ok"));
    if (m_behaviour) {
        QCoro::Task<ToolResult> running = m_behaviour(args, context);
        result = co_await running;
    }
    // Skipped when the behaviour throws or the call is dropped while suspended; `calls` then stays
    // ahead of `finished`.
    ++finished;
    co_return result;
}

FakeTool::Behaviour FakeTool::immediate(const QString& content) {
    return [content](Json, std::shared_ptr<ToolContext>) -> QCoro::Task<ToolResult> {
        co_return ToolResult::success(content);
    };
}

FakeTool::Behaviour FakeTool::delayed(int ms, const QString& content) {
    // The captures live in the lambda object, not in the coroutine, so the tool holding it must
    // outlive the call.
    return [ms, content](Json, std::shared_ptr<ToolContext> context) -> QCoro::Task<ToolResult> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(ms);
        // Needs a running event loop; the timer itself lives in the suspended coroutine.
        co_await qCoro(timer).waitForTimeout();
        if (context)
            context->log(content + QStringLiteral(" done"));
        co_return ToolResult::success(content);
    };
}

} // namespace tavi::test
