#pragma once

#include "core/util/json.h"
#include "services/storage/database.h"

#include <QStringList>

namespace tavi {

// How the stores map rows: a row is a JSON object keyed by column name, written through named parameters and
// read back by column name, so no column is ever addressed by its position.

// "INSERT OR REPLACE INTO <table> (a, b, …) VALUES (:a, :b, …)"; `extra` is appended inside both lists
// unchanged (a computed column such as ", seq" / ", (SELECT …)") when given.
QString upsertSql(const QString& table, const QStringList& columns, const QString& extraColumn = {},
                  const QString& extraValue = {});
// Binds every member of `row` to the statement's parameter of the same name (":" + key). Throws
// DatabaseException for a member the statement has no parameter for, and for a parameter left without a
// value, so a renamed or forgotten column fails loudly instead of writing NULL or into another column.
void bindRow(SqlStatement& statement, const Json& row);

// The current row of `statement` as a JSON object keyed by column name (NULL as null).
Json sqlRowJson(const SqlStatement& statement);
// A JSON scalar as a bound value: strings as text, integers as integers, null (and anything else) as NULL.
SqlValue sqlValueOf(const Json& value);
// A column value as JSON: the inverse of sqlValueOf.
Json jsonOfSqlValue(const SqlValue& value);

} // namespace tavi
