#pragma once

#include "core/models/chat_message.h"
#include "core/tools/tool_policy.h"
#include "core/util/cancellation.h"
#include "core/util/exceptions.h"
#include "core/util/json.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {

class ToolContext;

// What a tool hands back: `content` goes to the model (the reason, for a failure); `data` is for the user
// interface only (for instance a fetch's URL and status) and never reaches the model.
struct ToolResult {
    bool ok = true;
    QString content;
    std::optional<Json> data; // an object when present

    static ToolResult success(QString content, std::optional<Json> data = std::nullopt) {
        return ToolResult{true, std::move(content), std::move(data)};
    }
    static ToolResult failure(QString content, std::optional<Json> data = std::nullopt) {
        return ToolResult{false, std::move(content), std::move(data)};
    }
    bool operator==(const ToolResult&) const = default;
};

// A bad argument; the registry reports it to the model as "参数错误：" + message.
class ToolInputException : public TaviException {
public:
    using TaviException::TaviException;
};

// What the registry runs. Tools are stateless (at most a clock function), so one instance may serve many
// sessions; the registry holds them by shared_ptr and keeps a tool alive while a call of it runs, even one
// that has outlived its time limit. Built-in tools are not subclasses: each is a ToolDefinition made into a
// tool with makeTool() (see docs/tools.md); subclasses are for test doubles.
class TaviTool {
public:
    virtual ~TaviTool() = default;

    // The name the model uses; unique within a registry.
    virtual QString name() const = 0;
    // The Chinese description sent to the model.
    virtual QString description() const = 0;
    // JSON-schema object of the arguments ("type": "object", "properties", "required").
    virtual Json inputSchema() const = 0;
    // Does the work. May throw ToolInputException (bad arguments) or anything else; the registry turns every
    // failure into a failed result. `context` is shared: a call that runs past its time limit keeps it alive.
    virtual QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) = 0;
    // What the chat shows for a call of it: a short Chinese label and an icon name of the icon set. A tool
    // without its own shows its name and the globe.
    virtual QString label() const { return name(); }
    virtual QString icon() const { return QStringLiteral("globe"); }
    // The same for a caller that may stop waiting: `stop` is cancelled when the result is no longer wanted
    // (the run was stopped, or the time limit passed). Tools that can tell someone to stop override it.
    virtual QCoro::Task<ToolResult> callStoppable(Json arguments, std::shared_ptr<ToolContext> context,
                                                  CancellationToken stop) {
        (void)stop;
        return call(std::move(arguments), std::move(context));
    }

    // The policy in force until the user picks one: built-in tools run unasked.
    virtual ToolPolicy defaultPolicy() const { return ToolPolicy::Always; }
    // For a tool of an MCP server: the server's name and the tool's own name there; empty for built-in ones.
    virtual QString serverName() const { return {}; }
    virtual QString serverToolName() const { return name(); }

    ToolSpec spec() const;

    // Non-blank text, trimmed; otherwise ToolInputException "缺少必填参数 `key`".
    static QString requireString(const Json& arguments, const QString& key);
    // Non-blank text, trimmed; nothing when absent, not text or blank.
    static std::optional<QString> optionalString(const Json& arguments, const QString& key);
    // An integer as is, another number truncated, decimal text parsed; the fallback for anything else
    // (including text that is not a decimal integer). No range is applied here.
    static std::int64_t optionalInt(const Json& arguments, const QString& key, std::int64_t fallback);
};

// The local time as a tool sees it; tests pass a fixed one.
using LocalClock = std::function<QDateTime()>;
LocalClock systemClock();

// The work of a tool: the same contract as TaviTool::call. Parameters are taken by value, because the call
// may outlive the registry that started it.
using ToolRun = std::function<QCoro::Task<ToolResult>(Json arguments, std::shared_ptr<ToolContext> context)>;

// A built-in tool written as data: what the model is told about it, and the function that does the work.
struct ToolDefinition {
    QString name;
    QString description;
    Json inputSchema; // JSON-schema object: "type": "object", "properties", "required"
    ToolRun run;
    // What the chat shows for a call (TaviTool::label, TaviTool::icon); empty: the name and the globe.
    QString label = {};
    QString icon = {};
};

std::shared_ptr<TaviTool> makeTool(ToolDefinition definition);

} // namespace tavi
