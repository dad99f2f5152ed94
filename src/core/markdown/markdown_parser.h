#pragma once

#include "core/markdown/markdown_block.h"

namespace tavi::markdown {

// The lines the block parser works on: every "\r\n" becomes "\n", then the text is split at "\n".
QStringList splitLines(const QString& source);

// The blocks of a reply, in source order. Never fails: unclosed markup is shown as it stands.
QList<Block> parse(const QString& source);

// Appends the blocks of lines[from..] to `blocks`. When `ends` is given, it receives for each block the
// index of the line after the block: the line that ended it, or the next line to look at. Everything the
// parser decided about that block depended on lines up to and including that index only.
void parseLines(const QStringList& lines, qsizetype from, QList<Block>& blocks,
                QList<qsizetype>* ends = nullptr);

} // namespace tavi::markdown
