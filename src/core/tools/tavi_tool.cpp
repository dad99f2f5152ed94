/*
 * Turns a ToolDefinition into a runnable TaviTool and reads tool arguments out of the model's
 * JSON. makeTool wraps the definition in one class that answers each query from the stored data
 * and hands a call to its run function. The argument readers share one lookup; wrong types end in
 * a fallback, in no value or, for a required string, in ToolInputException.
 */
#include "core/tools/tavi_tool.h"

#include <cmath>
#include <limits>

namespace tavi {

namespace {
// The pointer leads into `arguments`, so it is good only while that object lives unchanged. A key
// holding JSON null gives a non-null pointer, which the readers' type checks then turn down.
const Json* member(const Json& arguments, const QString& key) {
    if (!arguments.is_object())
        return nullptr;
    auto it = arguments.find(toUtf8(key));
    return it == arguments.end() ? nullptr : &*it;
}

// The one TaviTool behind every ToolDefinition.
class DefinedTool final : public TaviTool {
public:
    explicit DefinedTool(ToolDefinition definition)
        : m_definition(std::move(definition)) {}
    QString name() const override { return m_definition.name; }
    QString description() const override { return m_definition.description; }
    Json inputSchema() const override { return m_definition.inputSchema; }
    QString label() const override {
        return m_definition.label.isEmpty() ? TaviTool::label() : m_definition.label;
    }
    QString icon() const override {
        return m_definition.icon.isEmpty() ? TaviTool::icon() : m_definition.icon;
    }
    QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override {
        return m_definition.run(std::move(arguments), std::move(context));
    }

private:
    const ToolDefinition m_definition;
};

} // namespace

ToolSpec TaviTool::spec() const {
    return ToolSpec{name(), description(), inputSchema()};
}

LocalClock systemClock() {
    return [] { return QDateTime::currentDateTime(); };
}

std::shared_ptr<TaviTool> makeTool(ToolDefinition definition) {
    return std::make_shared<DefinedTool>(std::move(definition));
}

QString TaviTool::requireString(const Json& arguments, const QString& key) {
    if (auto value = optionalString(arguments, key))
        return *value;
    throw ToolInputException(QStringLiteral("缺少必填参数 `") + key + QStringLiteral("`"));
}

std::optional<QString> TaviTool::optionalString(const Json& arguments, const QString& key) {
    const Json* value = member(arguments, key);
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = fromUtf8(value->get_ref<const std::string&>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::int64_t TaviTool::optionalInt(const Json& arguments, const QString& key, std::int64_t fallback) {
    const Json* value = member(arguments, key);
    if (!value)
        return fallback;
    // Tested before is_number_integer, which is also true for unsigned values: 2^63 read as signed
    // would come out negative, so it is clamped to the maximum here.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : std::int64_t(u);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double d = std::trunc(value->get<double>());
        if (!std::isfinite(d))
            return fallback;
        // Converting a double beyond the int64 range is undefined. The bound lies a little under
        // 2^63 (about 9.223e18), so 9.21e18 already becomes the maximum.
        if (d >= 9.2e18)
            return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<std::int64_t>::min();
        return std::int64_t(d);
    }
    if (value->is_string()) {
        bool ok = false;
        // " 42 " gives 42, while "4.5" and digits too large for 64 bits give the fallback, not a
        // clamped value.
        const qlonglong parsed = fromUtf8(value->get_ref<const std::string&>()).trimmed().toLongLong(&ok, 10);
        return ok ? std::int64_t(parsed) : fallback;
    }
    return fallback;
}

} // namespace tavi
