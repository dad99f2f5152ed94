#pragma once

#include "core/markdown/markdown_block.h"

namespace tavi::markdown {

// The blocks of a reply that is still arriving. Appending text can only change the block that the last
// line belongs to and the ones whose end was decided by looking at that line, so an append re-parses from
// the first such block and keeps the others; the blocks always equal a full parse of the whole text.
class IncrementalParser {
public:
    // What an update replaced: the blocks from index `first` on are new; `replaced` holds the old ones
    // from that index on (a re-parsed block may well equal its old self).
    struct Update {
        qsizetype first = 0;
        QList<Block> replaced;
    };

    // Takes a new text: an extension of the current one is parsed incrementally, anything else in full.
    Update setSource(const QString& source);
    // Appends a streamed piece.
    Update append(QStringView piece);

    const QString& source() const { return m_source; }
    const QList<Block>& blocks() const { return m_blocks; }

private:
    Update _extend(qsizetype oldSize);
    Update _reparseFrom(qsizetype changedLine);

    QString m_source;
    QStringList m_lines{QString()}; // the source's lines; only the last one is still open
    qsizetype m_lastLineStart = 0;  // where the last line begins in m_source
    QList<Block> m_blocks;
    QList<qsizetype> m_ends; // per block: the line after it (see parseLines)
};

} // namespace tavi::markdown
