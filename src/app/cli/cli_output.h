#pragma once

#include "core/util/json.h"

#include <QString>

namespace tavi::cli {

// Text to the terminal as UTF-8. Standard output is gathered and written in batches: once the event loop has
// handled what was pending (one batch of streamed pieces), at the latest 50 ms after the oldest unwritten
// byte, before anything goes to standard error, and at exit. Standard error is written at once.
//
// The text is shown, never obeyed: control characters (C0 but line feed and tab, DEL, C1), a carriage return
// that does not end a line, bidi embeddings, overrides and isolates, and unpaired surrogates are written as
// visible escapes ("\x1b", "\r", "\u009b", "\u202e"); "\r\n" is written as "\n". Each call continues the
// text of the one before on the same stream, so a "\r\n" or a surrogate pair split between two streamed
// pieces comes out as if it had arrived whole.
void writeOut(const QString& text);
void writeErr(const QString& text);
// One JSON object per line, on standard output.
void writeJsonLine(const Json& value);
// Lines of JSON already encoded, each ending in a line feed, as they are.
void writeJsonLines(QByteArray lines);
// {"event":<event>,"text":<text>}, byte for byte what writeJsonLine would write, without building a JSON
// value: the line written for every streamed piece.
void writeJsonText(const char* event, const QString& text);
// Writes out whatever standard output still holds.
void flushOutput();
// The program ends: what was held back on either stream to see the character after it is written as well,
// then everything is flushed. Also run at exit.
void finishOutput();

} // namespace tavi::cli
