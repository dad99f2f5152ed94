#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tavi {

// Some servers cut text between the two halves of a surrogate pair and escape each half on its own
// ("\ud83d" ending one event, "\udc38" starting the next). That is legal JSON text, but a JSON parser cannot
// put half a character into UTF-8. Before parsing, each lone half is rewritten as two characters no reply
// contains: the noncharacter U+FDD0 and a private-use character carrying the half's value (U+E000 + value -
// 0xD800). After parsing, restoreLoneSurrogates turns the pair back into the half, and a Utf16Joiner
// reunites the halves of consecutive pieces.

// Rewrites the lone surrogate escapes of the JSON text `json` into `storage`; false (and `storage` untouched)
// when there are none. Escaped pairs, other escapes and escaped backslashes stay as they are.
bool rewriteLoneSurrogates(QByteArrayView json, QByteArray& storage);

// Turns every marked half in text parsed from a rewritten payload back into the surrogate it stood for.
QString restoreLoneSurrogates(QString text);

} // namespace tavi
