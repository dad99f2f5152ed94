#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace tavi::tool_policy {
Q_NAMESPACE

// Whether a tool may run when the model asks for it: at once, after the user said yes, or never (then it is
// not even offered to the model). Declared once here; the settings, the approval, the tools page (as
// ToolPolicy.Ask, …) and tavi-cli all read it.
enum class Policy { Always, Ask, Never };
Q_ENUM_NS(Policy)

} // namespace tavi::tool_policy

namespace tavi {

using ToolPolicy = tool_policy::Policy;

// "always", "ask", "never": how the preferences file and tavi-cli write it.
QString toolPolicyKey(ToolPolicy policy);
std::optional<ToolPolicy> toolPolicyFromKey(const QString& key);
// "允许", "询问", "禁用": how the page says it.
QString toolPolicyLabel(ToolPolicy policy);

class TaviTool;
// What applies to `tool`: the user's choice when there is one (`chosen`), otherwise the tool's own default.
ToolPolicy effectivePolicy(const TaviTool& tool, const std::optional<ToolPolicy>& chosen);

} // namespace tavi
