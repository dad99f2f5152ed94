#include "core/tools/tool_policy.h"

#include "core/tools/tavi_tool.h"

namespace tavi {

QString toolPolicyKey(ToolPolicy policy) {
    switch (policy) {
    case ToolPolicy::always:
        return QStringLiteral("always");
    case ToolPolicy::ask:
        return QStringLiteral("ask");
    case ToolPolicy::never:
        return QStringLiteral("never");
    }
    return QStringLiteral("ask");
}

std::optional<ToolPolicy> toolPolicyFromKey(const QString& key) {
    const QString k = key.trimmed().toLower();
    if (k == QLatin1String("always"))
        return ToolPolicy::always;
    if (k == QLatin1String("ask"))
        return ToolPolicy::ask;
    if (k == QLatin1String("never"))
        return ToolPolicy::never;
    return std::nullopt;
}

QString toolPolicyLabel(ToolPolicy policy) {
    switch (policy) {
    case ToolPolicy::always:
        return QStringLiteral("允许");
    case ToolPolicy::ask:
        return QStringLiteral("询问");
    case ToolPolicy::never:
        return QStringLiteral("禁用");
    }
    return QString();
}

ToolPolicy effectivePolicy(const TaviTool& tool, const std::optional<ToolPolicy>& chosen) {
    return chosen.value_or(tool.defaultPolicy());
}

} // namespace tavi
