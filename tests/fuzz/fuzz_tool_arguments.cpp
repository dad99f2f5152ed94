// A tool call's argument text as the model streams it: decoded to an object (or the refusal marker), then
// read by the argument helpers every built-in tool uses. An object that decodes is written back and read
// again unchanged.

#include "fuzz_support.h"

#include "core/models/chat_message.h"
#include "core/tools/builtin/browser_tool_logic.h"
#include "core/tools/builtin/tool_texts.h"
#include "core/tools/tavi_tool.h"

#include <QDateTime>

using namespace tavi;
using namespace tavi::tool_texts;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::text(data, size);
    const Json arguments = ToolCall::decodeArguments(text);
    // Refused text yields an object too, one that carries "__raw", so what follows can iterate
    // without checking for a refusal.
    FUZZ_CHECK(arguments.is_object(), text);
    // The same text wrapped as a JSON string value must give the same object as the bare text.
    FUZZ_CHECK(ToolCall::decodeArguments(Json(toUtf8(text))) == arguments, text);
    // A refused text skips the round trip, and so does an object that happens to have a "__raw"
    // key of its own.
    if (!arguments.contains("__raw")) {
        const std::optional<Json> again = parseJson(dumpJson(arguments));
        FUZZ_CHECK(again && *again == arguments, text);
    }

    for (const auto& [key, value] : arguments.items()) {
        const QString name = fromUtf8(key);
        // A ToolInputException is a permitted answer here. Any other exception leaves the function
        // and ends the run.
        try {
            const QString required = TaviTool::requireString(arguments, name);
            FUZZ_CHECK(!required.isEmpty() && required == required.trimmed(), required);
        } catch (const ToolInputException&) {
        }
        if (const std::optional<QString> optional = TaviTool::optionalString(arguments, name))
            FUZZ_CHECK(!optional->isEmpty() && *optional == optional->trimmed(), *optional);
        // The result is dropped on purpose: the call just has to return for whatever type the
        // value has.
        TaviTool::optionalInt(arguments, name, -1);
        FUZZ_CHECK(memoryTags(value).size() <= 6, name);
    }
    if (const std::optional<QString> kind = TaviTool::optionalString(arguments, QStringLiteral("kind")))
        memoryKindError(*kind);
    browser_tools::parseDirection(arguments);
    if (const std::optional<QString> url = TaviTool::optionalString(arguments, QStringLiteral("url")))
        browser_tools::urlArgumentError(*url);

    // A fixed clock keeps the plan for one input the same on each run, so a finding can be
    // replayed.
    const QDateTime now(QDate(2026, 9, 26), QTime(15, 0), Qt::UTC);
    const ReminderPlan plan =
        planReminder(TaviTool::optionalString(arguments, QStringLiteral("fire_at")).value_or(QString()),
                     TaviTool::optionalString(arguments, QStringLiteral("say")).value_or(QString()),
                     TaviTool::optionalString(arguments, QStringLiteral("source")), now);
    // Comparing the two flags with != is an exclusive or: a plan has either a reminder or an error
    // text, not both and not neither.
    FUZZ_CHECK(plan.reminder.has_value() != !plan.error.isEmpty(), plan.error);
    return 0;
}
