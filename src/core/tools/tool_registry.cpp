/*
 * Keeps a session's tools by name and runs the model's calls on them. invoke() looks up the tool,
 * refuses unknown, unoffered or unparsed calls, then races the tool's coroutine against its time
 * limit and the caller's token. Whichever ends first is turned into one ToolInvocation, with
 * exceptions worded as failed results. The offered filter governs both the specs the model sees
 * and the calls that are accepted, so the two agree.
 */
#include "core/tools/tool_registry.h"

#include "core/mcp/mcp_protocol.h"
#include "core/util/race.h"

#include <QElapsedTimer>

#include <algorithm>
#include <typeinfo>

#include <cxxabi.h>

namespace tavi {

namespace {

// The unqualified type name of an exception, for the model ("runtime_error: …").
QString typeNameOf(const std::type_info& type) {
    QString name = QString::fromLatin1(type.name());
    int status = 0;
    // The demangled text is allocated with malloc, hence free. On failure the pointer is null and
    // the mangled name stays.
    if (char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status)) {
        name = QString::fromLatin1(demangled);
        std::free(demangled);
    }
    // "std::runtime_error" becomes "runtime_error"; a name without "::" is kept whole.
    const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
    return colon >= 0 ? name.mid(colon + 2) : name;
}

QString describeError(std::exception_ptr error) {
    // Rethrowing is how the stored exception's type is found. The first matching handler wins, so
    // the specific types must stand before std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const ToolInputException& e) {
        return QStringLiteral("参数错误：") + e.message();
    } catch (const McpException& e) {
        return e.message(); // already names the server and says what went wrong
    } catch (const std::exception& e) {
        return typeNameOf(typeid(e)) + QStringLiteral(": ") + errorText(e);
    } catch (...) {
        return QStringLiteral("unknown: 未知错误");
    }
}

} // namespace

void ToolRegistry::registerTool(std::shared_ptr<TaviTool> tool,
                                std::optional<std::chrono::milliseconds> timeout) {
    const QString name = tool->name();
    // A replaced tool keeps its place in the order, and without a new timeout it also keeps the
    // limit set earlier under that name.
    if (!m_tools.contains(name))
        m_order.append(name);
    m_tools.insert(name, std::move(tool));
    if (timeout)
        m_timeouts.insert(name, *timeout);
}

QList<std::shared_ptr<TaviTool>> ToolRegistry::all() const {
    QStringList names = m_order;
    std::sort(names.begin(), names.end()); // QString's operator< compares UTF-16 code units
    QList<std::shared_ptr<TaviTool>> tools;
    for (const QString& n : names)
        tools.append(m_tools.value(n));
    return tools;
}

void ToolRegistry::unregisterTool(const QString& name) {
    // m_order and m_tools must hold the same names, since all() looks up each ordered name without
    // a null check.
    if (m_tools.remove(name) == 0)
        return;
    m_order.removeAll(name);
    m_timeouts.remove(name);
}

QList<ToolSpec> ToolRegistry::specs() const {
    QList<ToolSpec> out;
    for (const auto& tool : all()) {
        if (!m_offered || m_offered(*tool))
            out.append(tool->spec());
    }
    return out;
}

bool ToolRegistry::isOffered(const QString& name) const {
    const std::shared_ptr<TaviTool> tool = m_tools.value(name);
    return tool && (!m_offered || m_offered(*tool));
}

std::chrono::milliseconds ToolRegistry::timeoutOf(const QString& name) const {
    return m_timeouts.value(name, m_defaultTimeout);
}

QString ToolRegistry::timeoutMessage(std::chrono::milliseconds limit) {
    // Whole seconds, rounded down: 30000 ms shows 30, 1500 ms shows 1.
    return QStringLiteral("超时了（") + QString::number(limit.count() / 1000) + QStringLiteral(" 秒没返回）");
}

QCoro::Task<ToolInvocation> ToolRegistry::invoke(ToolCall call, std::shared_ptr<ToolContext> context,
                                                 CancellationToken cancel) const {
    QElapsedTimer clock;
    clock.start();
    // Everything needed from the registry is taken now: it may be gone by the time the tool answers.
    const std::shared_ptr<TaviTool> tool = m_tools.value(call.name);
    // Locals rather than temporaries around co_await/co_return: GCC 12 mis-destroys some of those.
    ToolInvocation invocation{call, ToolResult{}, std::chrono::microseconds(0)};
    // Both refusals return before any tool code runs and leave `elapsed` at zero. This one lists
    // the offered names so that the model can choose again.
    if (!tool || !isOffered(call.name)) {
        QStringList offered;
        for (const QString& n : m_order) {
            if (isOffered(n))
                offered << n;
        }
        invocation.result =
            ToolResult::failure(QStringLiteral("没有叫 `") + call.name +
                                QStringLiteral("` 的工具。可用的是：") + offered.join(QStringLiteral("、")));
        co_return invocation;
    }
    if (call.arguments.is_object() && call.arguments.contains("__raw")) {
        invocation.result = ToolResult::failure(QStringLiteral("参数不是合法 JSON。请重新按 schema 生成 `") +
                                                call.name + QStringLiteral("` 的参数。"));
        co_return invocation;
    }
    const std::chrono::milliseconds limit = timeoutOf(call.name);

    // The tool hears of a stop and of the time limit through its own token, cancelled once its result is
    // no longer wanted, so a tool that can tell someone to stop (an MCP server) does so.
    CancellationToken unwanted;
    // The closure owns copies of the tool, arguments, context and token and does not capture
    // `this`, so work that outlasts the wait does not depend on the registry.
    std::function<QCoro::Task<ToolResult>()> start = [tool, arguments = call.arguments, context, unwanted]() {
        return tool->callStoppable(arguments, context, unwanted);
    };
    QCoro::Task<RaceResult<ToolResult>> waiting = raceWork<ToolResult>(std::move(start), limit, cancel);
    // From here on only locals and static functions are used; reading a member after this wait
    // could touch a destroyed registry.
    RaceResult<ToolResult> race = co_await waiting;
    if (race.outcome != RaceOutcome::finished)
        unwanted.cancel();

    switch (race.outcome) {
    case RaceOutcome::finished:
        // The value is dereferenced only when no error was stored.
        if (race.error)
            invocation.result = ToolResult::failure(describeError(race.error));
        else
            invocation.result = std::move(*race.value);
        break;
    case RaceOutcome::timedOut:
        invocation.result = ToolResult::failure(timeoutMessage(limit));
        break;
    case RaceOutcome::cancelled:
        invocation.result = ToolResult::failure(QStringLiteral("已停止"));
        break;
    }
    // Nanoseconds to microseconds: 1,500,000 ns gives 1500. Timed-out and stopped calls record how
    // long they were waited for.
    invocation.elapsed = std::chrono::microseconds(clock.nsecsElapsed() / 1000);
    co_return invocation;
}

} // namespace tavi
