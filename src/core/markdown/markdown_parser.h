#pragma once

#include "core/markdown/markdown_block.h"

namespace tavi::markdown {

// The lines the block parser works on: the text split at "\r\n", "\n" and a lone "\r". A "\r" that ends
// the text ends its line but starts no new one (it may be the first half of a "\r\n" still on its way).
// `lastLineStart`, when given, receives where the last line begins in `source`.
QStringList splitLines(QStringView source, qsizetype* lastLineStart = nullptr);

// The blocks of a reply, in source order. Never fails: unclosed markup is shown as it stands.
QList<Block> parse(const QString& source);

// Appends the blocks of lines[from..] to `blocks`, which holds the blocks of the lines before `from` (a list
// item last among them lets the parse continue its list). When `ends` is given, it receives for each block
// the index of the line after the block: the line that ended it, or the next line to look at. Everything the
// parser decided about that block depended on lines up to and including that index only.
void parseLines(const QStringList& lines, qsizetype from, QList<Block>& blocks,
                QList<qsizetype>* ends = nullptr);

} // namespace tavi::markdown
