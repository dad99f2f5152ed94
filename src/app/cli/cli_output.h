#pragma once

#include "core/util/json.h"

#include <QString>

namespace tavi::cli {

// Text to the terminal as UTF-8, flushed at once so streamed replies show as they arrive.
void writeOut(const QString& text);
void writeErr(const QString& text);
// One JSON object per line.
void writeJsonLine(const Json& value);

} // namespace tavi::cli
