#pragma once

// Turning fetched bytes into text for the model: charset, the garbled-text test, HTML to text and the cut.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavi::web_text {

// The charset a page declares: the "charset" parameter of the content type, else a <meta> charset near the
// start of an HTML body. Lower case; nothing when none is declared.
std::optional<QString> declaredCharset(const std::optional<QString>& contentType, const QByteArray& body);

// Bytes as text: UTF-8 when they are valid UTF-8; else the declared charset when Qt can decode it; else UTF-8
// with malformed sequences replaced by U+FFFD.
QString decodeBody(const QByteArray& body, const std::optional<QString>& contentType);

// More than 2 % of the text's UTF-16 length is U+FFFD (counted by code point); never for an empty body.
bool looksGarbled(const QString& text, qsizetype byteCount);

// Whether a response is HTML: the content type mentions "html", or the body opens like an HTML document.
bool isHtml(const std::optional<QString>& contentType, const QString& body);

// Readable text of an HTML page: scripts, styles, head, nav, footer and the like dropped, one line break
// around block elements, blanks collapsed, at most one empty line in a row.
QString htmlToText(const QString& html);

// The first `maxChars` UTF-16 code units and "…" when the text is longer; unchanged otherwise.
QString truncate(const QString& text, int maxChars);

} // namespace tavi::web_text
