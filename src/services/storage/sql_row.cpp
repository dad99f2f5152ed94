/*
 * Translates between JSON objects and SQLite rows by column name. upsertSql writes one `:name`
 * parameter per column, bindRow fills them from an object with the same keys, and sqlRowJson
 * builds such an object from a result row. Both directions rest on the two scalar converters at
 * the end.
 */
#include "services/storage/sql_row.h"

namespace tavi {

// The separators before the extra parts are added here, so a caller passes `seq`, not `, seq`.
// Columns a and b with the extras `seq` and `1` give `(a, b, seq) VALUES (:a, :b, 1)`. Give both
// extras or neither, or the two lists differ in length.
QString upsertSql(const QString& table, const QStringList& columns, const QString& extraColumn,
                  const QString& extraValue) {
    QStringList parameters;
    parameters.reserve(columns.size());
    for (const QString& column : columns)
        parameters << QLatin1Char(':') + column;
    QString sql = QStringLiteral("INSERT OR REPLACE INTO ") + table + QStringLiteral(" (") +
                  columns.join(QStringLiteral(", "));
    if (!extraColumn.isEmpty())
        sql += QStringLiteral(", ") + extraColumn;
    sql += QStringLiteral(") VALUES (") + parameters.join(QStringLiteral(", "));
    if (!extraValue.isEmpty())
        sql += QStringLiteral(", ") + extraValue;
    return sql + QLatin1Char(')');
}

void bindRow(SqlStatement& statement, const Json& row) {
    int bound = 0;
    for (const auto& [key, value] : row.items()) {
        const std::string name = ':' + key;
        const int index = statement.parameterIndex(name.c_str());
        // SQLite numbers parameters from 1, so 0 means that the name isn't in the statement.
        if (index == 0)
            throw DatabaseException(QStringLiteral("数据库出错：语句里没有列 ") + fromUtf8(key) +
                                    QStringLiteral(" 的位置。"));
        statement.bind(index, sqlValueOf(value));
        ++bound;
    }
    // Named parameters are counted once however often they occur, so every one must have had its member.
    if (bound != statement.parameterCount())
        throw DatabaseException(QStringLiteral("数据库出错：要写入的行缺了列（给了 ") +
                                QString::number(bound) + QStringLiteral(" 列，语句要 ") +
                                QString::number(statement.parameterCount()) + QStringLiteral(" 列）。"));
}

// Needs a statement whose last step() returned a row. If two result columns share a name, the
// later one overwrites the earlier.
Json sqlRowJson(const SqlStatement& statement) {
    Json row = Json::object();
    for (int i = 0; i < statement.columnCount(); ++i)
        row[toUtf8(statement.columnName(i))] = jsonOfSqlValue(statement.value(i));
    return row;
}

Json jsonOfSqlValue(const SqlValue& value) {
    if (const auto* n = std::get_if<std::int64_t>(&value))
        return *n;
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* t = std::get_if<QString>(&value))
        return toUtf8(*t);
    return nullptr;
}

// The round trip isn't exact for every type: true is stored as 1 and comes back as the integer 1.
// Arrays and objects become NULL, so a caller must turn them into text first to keep them.
SqlValue sqlValueOf(const Json& value) {
    if (value.is_string())
        return fromUtf8(value.get_ref<const std::string&>());
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_boolean())
        return std::int64_t(value.get<bool>() ? 1 : 0);
    return SqlNull{};
}

} // namespace tavi
