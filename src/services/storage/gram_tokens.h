#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavi::gram_tokens {

// The tokens of the search indexes (memories, messages): every single character and every pair of
// neighbouring characters of a text, one FTS5 token each, so that a two-character Chinese word is found as
// one pair and an ASCII word as the chain of its pairs. An index of these tokens only narrows the rows that a
// search then checks exactly (as a plain LIKE scan would), so it must never miss a row that contains a
// searched text; an extra row costs time, never a wrong result.
//
// ASCII letters are folded to lower case (as LIKE folds them), other ASCII punctuation is moved into the
// private-use area so the `ascii` tokenizer keeps it, blanks and control characters end a run (no gram spans
// them).

// The space-separated tokens of a row made of `texts`: sorted and unique, so the same row always gives the
// same text (removing a row from an index that keeps no text means handing it exactly the tokens it was
// given).
QString documentTokens(const QStringList& texts);
// An FTS5 query matching every row that may contain any of `texts` (each one as a whole); nothing when some
// text has no gram, so the index cannot narrow the search.
std::optional<QString> anyOf(const QStringList& texts);
// An FTS5 query matching every row that may contain all of `texts`; nothing when some text has no gram.
std::optional<QString> allOf(const QStringList& texts);

} // namespace tavi::gram_tokens
