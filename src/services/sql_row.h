#pragma once

#include "core/util/json.h"
#include "services/database.h"

namespace tavi {

// The current row of `statement` as a JSON object keyed by column name (NULL as null).
Json sqlRowJson(const SqlStatement& statement);
// A JSON scalar as a bound value: strings as text, integers as integers, null (and anything else) as NULL.
SqlValue sqlValueOf(const Json& value);

} // namespace tavi
