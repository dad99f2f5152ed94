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
    return QString::number(s, 'f', 1) + QStringLiteral("s");
}

QString ChatText::toolLabel(const QString& name) {
    const std::shared_ptr<TaviTool> tool = findBuiltinTool(name);
    return tool ? tool->label() : name;
}

QString ChatText::toolIcon(const QString& name) {
    const std::shared_ptr<TaviTool> tool = findBuiltinTool(name);
    return tool ? tool->icon() : QStringLiteral("globe");
}

} // namespace tavi
