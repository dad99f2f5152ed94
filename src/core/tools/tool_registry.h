#pragma once

#include "core/tools/tavi_tool.h"
#include "core/util/cancellation.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {

// The record of one executed (or refused) call; `elapsed` is zero for refused calls.
struct ToolInvocation {
    ToolCall call;
    ToolResult result;
    std::chrono::microseconds elapsed{0};
};

// The tools of one session: looks calls up by name, refuses arguments that were not JSON, runs each call
// under its time limit and turns every failure into a failed result. Never throws from invoke().
class ToolRegistry {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
    static constexpr std::chrono::milliseconds kBrowserTimeout{60000};

    // Adds the tool under its name, or replaces the tool of that name in its place; `timeout` sets its limit.
    // (Named registerTool because `register` is a C++ keyword.)
    void registerTool(std::shared_ptr<TaviTool> tool, std::optional<std::chrono::milliseconds> timeout = {});

    // Takes the tool of that name away (a call of it already running goes on).
    void unregisterTool(const QString& name);

    // Sorted by name, code unit by code unit.
    QList<std::shared_ptr<TaviTool>> all() const;
    // Specs of the offered tools of all(), in that order: what the model is offered.
    QList<ToolSpec> specs() const;
    // Which tools are offered to the model (all of them unless set); a call of one that is not is refused
    // like a call of an unknown tool.
    void setOfferedFilter(std::function<bool(const TaviTool&)> offered) { m_offered = std::move(offered); }
    bool isOffered(const QString& name) const;
    // Names in registration order.
    QStringList names() const { return m_order; }
    std::shared_ptr<TaviTool> tool(const QString& name) const { return m_tools.value(name); }
    std::chrono::milliseconds timeoutOf(const QString& name) const;

    // The limit of tools registered without one (30 s); tests shorten it.
    void setDefaultTimeout(std::chrono::milliseconds timeout) { m_defaultTimeout = timeout; }

    // Runs the call. A stop of `cancel` ends the wait at once with a failed result that callers are expected
    // to discard; the tool itself, like one past its limit, runs on detached and its result is dropped.
    QCoro::Task<ToolInvocation> invoke(ToolCall call, std::shared_ptr<ToolContext> context,
                                       CancellationToken cancel = {}) const;

    // "超时了（<whole seconds> 秒没返回）"
    static QString timeoutMessage(std::chrono::milliseconds limit);

private:
    QStringList m_order;
    QHash<QString, std::shared_ptr<TaviTool>> m_tools;
    QHash<QString, std::chrono::milliseconds> m_timeouts;
    std::chrono::milliseconds m_defaultTimeout = kDefaultTimeout;
    std::function<bool(const TaviTool&)> m_offered;
};

} // namespace tavi
