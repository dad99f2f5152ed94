#pragma once

// What the seven browser tools tell the model and what they do with the driver, apart from the tool plumbing:
// names, descriptions and schemas, the argument rules of their own, and one run of a tool's driver calls with
// its result text.

#include "core/browser/browser_driver.h"
#include "core/models/chat_message.h"
#include "core/util/json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tavi::browser_tools {

// The seven tools, in the order they are registered.
enum class BrowserToolKind { open, snapshot, click, type, scroll, screenshot, back };
QList<BrowserToolKind> allBrowserTools();

QString toolName(BrowserToolKind kind);
// What the chat shows for a call of it.
QString toolLabel(BrowserToolKind kind);
QString toolIcon(BrowserToolKind kind);
QString toolDescription(BrowserToolKind kind);
Json toolInputSchema(BrowserToolKind kind);
ToolSpec toolSpec(BrowserToolKind kind);

// Every browser tool gets this time limit instead of the registry's default: 60 s for the operation and 30 s
// for starting the browser, which the first call of a browser's life waits for (a start that works is done
// within the 20 s wait for the debugging port plus the 5 s page-list request).
constexpr int kBrowserToolTimeLimitSeconds = 90;

// The argument rules beyond "required text": an error message for the model, or nothing when acceptable.
// `url` is the already trimmed, non-empty argument.
std::optional<QString> urlArgumentError(const QString& url);

// "direction": absent or null means down; otherwise its text form, trimmed and lower-cased, must name a
// direction. `error` is set when it does not.
struct DirectionArgument {
    ScrollDirection direction = ScrollDirection::down;
    std::optional<QString> error;
};
DirectionArgument parseDirection(const Json& arguments);

// The checked arguments of one call.
struct BrowserToolRequest {
    BrowserToolKind kind = BrowserToolKind::snapshot;
    QString url;
    QString ref;
    QString text;
    ScrollDirection direction = ScrollDirection::down;
};

// A tool's outcome, field for field what the tool result carries.
struct BrowserToolAnswer {
    bool ok = false;
    QString content;
    std::optional<Json> data;
};

// Runs the request's driver calls, then (for every call that changes the page) a fresh snapshot. A driver
// that is not ready is warmed up first (the browser starts on first use); one that stays not ready answers
// with its reason; browser failures become failed answers with the driver's message; nothing else is thrown.
// The driver is shared so that a run abandoned by a time limit can still finish safely.
QCoro::Task<BrowserToolAnswer> runBrowserTool(std::shared_ptr<BrowserDriver> driver,
                                              BrowserToolRequest request);

} // namespace tavi::browser_tools
