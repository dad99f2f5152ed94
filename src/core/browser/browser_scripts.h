#pragma once

// The page scripts (kept as JavaScript resources beside this file) and the decoding of what they return.

#include "core/browser/browser_snapshot.h"
#include "core/util/json.h"

#include <QString>

#include <optional>

namespace tavi {

// The element number of a snapshot line; a text that is not a decimal integer fails with a BrowserException.
int parseBrowserRef(const QString& ref);

// A script's JSON payload as an object, tolerating a payload serialised twice or wrapped in quotes.
std::optional<Json> decodeScriptPayload(const QString& text);

// Succeeds on status "ok"; every other outcome fails with a BrowserException the model can act on.
void ensureBrowserScriptOk(const QString& result);

// A JSON value as plain text: strings as they are, null as empty, everything else in its JSON form.
QString jsonValueText(const Json& value);

QString browserSnapshotJs();
QString browserClickJs(int ref);
QString browserTypeJs(int ref, const QString& text);
QString browserScrollJs(ScrollDirection direction, double amount = 0.8);

// A script string literal for any text, safe to splice into script source.
QString jsStringLiteral(const QString& text);

} // namespace tavi
