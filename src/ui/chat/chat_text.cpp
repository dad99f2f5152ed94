/*
 * Turns a tool's name or a call's duration into the short text or icon name the chat views show. A
 * built-in tool supplies its own; other names are judged by where "__" stands.
 */
#include "chat_text.h"

#include "core/tools/builtin/builtin_tools.h"

#include <cmath>

namespace tavi {

QString ChatText::formatDuration(qint64 ms) {
    if (ms < 100)
        return QString::number(ms) + QStringLiteral("ms");
    const double s = double(ms) / 1000.0;
    if (s >= 10)
        return QString::number(qint64(std::round(s))) + QStringLiteral("s");
    // 9960 ms is 9.96, under 10, and rounds to "10.0s"; 10000 ms reads "10s".
    return QString::number(s, 'f', 1) + QStringLiteral("s");
}

QString ChatText::toolLabel(const QString& name) {
    if (const std::shared_ptr<TaviTool> tool = findBuiltinTool(name))
        return tool->label();
    // A tool of an MCP server: "<server>__<tool>" reads as "server · tool".
    const qsizetype cut = name.indexOf(QLatin1String("__"));
    // A leading "__" leaves no server part. The first "__" splits: "a__b__c" gives "a · b__c".
    if (cut > 0)
        return name.left(cut) + QStringLiteral(" · ") + name.mid(cut + 2);
    return name;
}

QString ChatText::toolIcon(const QString& name) {
    if (const std::shared_ptr<TaviTool> tool = findBuiltinTool(name))
        return tool->icon();
    return name.indexOf(QLatin1String("__")) > 0 ? QStringLiteral("plug") : QStringLiteral("globe");
}

} // namespace tavi
