#pragma once

#include "core/util/json.h"

#include <QString>

namespace tavi::cli {

// Text to the terminal as UTF-8. Standard output is gathered and written in batches: once the event loop has
// handled what was pending (one batch of streamed pieces), at the latest 50 ms after the oldest unwritten
// byte, before anything goes to standard error, and at exit. Standard error is written at once.
void writeOut(const QString& text);
void writeErr(const QString& text);
// One JSON object per line, on standard output.
void writeJsonLine(const Json& value);
// {"event":<event>,"text":<text>}, byte for byte what writeJsonLine would write, without building a JSON
// value: the line written for every streamed piece.
void writeJsonText(const char* event, const QString& text);
// Writes out whatever standard output still holds.
void flushOutput();

} // namespace tavi::cli
