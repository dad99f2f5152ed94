#pragma once

#include <QString>

#include <functional>

namespace tavi {

// The one diagnostic channel: single lines, tagged by area ("[chat] ", "[tool] ", "[browser] ", "[pick] ").
// Never pass a key or other secret.
void debugLog(const QString& line);

// Tests capture the lines; passing an empty function restores the default (qDebug).
using LogSink = std::function<void(const QString&)>;
void setLogSink(LogSink sink);

} // namespace tavi
