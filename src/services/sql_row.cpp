/*
 * Converts between database values and JSON in both directions, so rows can be read out as objects
 * and JSON arguments bound to statements.
 */
#include "services/sql_row.h"

namespace tavi {

Json sqlRowJson(const SqlStatement& statement) {
    Json row = Json::object();
    for (int i = 0; i < statement.columnCount(); ++i) {
        const SqlValue v = statement.value(i);
        // Two columns of the same name share one key, and the later one wins; queries need
        // distinct aliases.
        const std::string key = toUtf8(statement.columnName(i));
        if (auto* n = std::get_if<std::int64_t>(&v))
            row[key] = *n;
        else if (auto* d = std::get_if<double>(&v))
            row[key] = *d;
        else if (auto* t = std::get_if<QString>(&v))
            row[key] = toUtf8(*t);
        else
            row[key] = nullptr;
    }
    return row;
}

SqlValue sqlValueOf(const Json& value) {
    if (value.is_string())
        return fromUtf8(value.get_ref<const std::string&>());
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float())
        return value.get<double>();
    // SQLite has no boolean type, so true is bound as 1 and false as 0.
    if (value.is_boolean())
        return std::int64_t(value.get<bool>() ? 1 : 0);
    return SqlNull{};
}

} // namespace tavi
