/*
 * Converts a tool policy to and from its stored key, gives its page label, and picks between the
 * user's choice and the tool's default.
 */
#include "core/tools/tool_policy.h"

#include "core/tools/tavi_tool.h"

namespace tavi {

QString toolPolicyKey(ToolPolicy policy) {
    switch (policy) {
    case ToolPolicy::Always:
        return QStringLiteral("always");
    case ToolPolicy::Ask:
        return QStringLiteral("ask");
    case ToolPolicy::Never:
        return QStringLiteral("never");
    }
    // Reached only by a value outside the enum; it is written as the key that makes the user
    // decide.
    return QStringLiteral("ask");
}

std::optional<ToolPolicy> toolPolicyFromKey(const QString& key) {
    // " Always " reads as Always; an unknown or empty key gives nothing, so the caller picks the
    // substitute.
    const QString k = key.trimmed().toLower();
    if (k == QLatin1String("always"))
        return ToolPolicy::Always;
    if (k == QLatin1String("ask"))
        return ToolPolicy::Ask;
    if (k == QLatin1String("never"))
        return ToolPolicy::Never;
    return std::nullopt;
}

QString toolPolicyLabel(ToolPolicy policy) {
    switch (policy) {
    case ToolPolicy::Always:
        return QStringLiteral("允许");
    case ToolPolicy::Ask:
        return QStringLiteral("询问");
    case ToolPolicy::Never:
        return QStringLiteral("禁用");
    }
    return QString();
}

ToolPolicy effectivePolicy(const TaviTool& tool, const std::optional<ToolPolicy>& chosen) {
    return chosen.value_or(tool.defaultPolicy());
}

} // namespace tavi

#include "moc_tool_policy.cpp"
