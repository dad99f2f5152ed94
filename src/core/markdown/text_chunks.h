#pragma once

#include <QList>
#include <QStringView>

namespace tavi::markdown {

// How a long text is cut into pieces that are laid out one by one, so that a text still growing costs
// the layout of its last piece, not of the whole text. A piece ends after `lines` line breaks (0: not by
// lines), or else at the first line break, then the first white space or full-width stop, at or after
// `target` characters, and at `max` characters when there is none. Where a piece ends depends only on its
// own first `max` characters, so the pieces before the last never change as the text grows.
struct ChunkRule {
    qsizetype lines = 0;
    qsizetype target = 1200;
    qsizetype max = 2400;

    static ChunkRule prose() { return {0, 1200, 2400}; }
    static ChunkRule code() { return {40, 2000, 4000}; }
};

// Where the piece that begins at `start` ends, or -1 when the rest of the text is that piece and may still
// grow. Never ends between the halves of a surrogate pair.
qsizetype chunkEnd(QStringView text, qsizetype start, const ChunkRule& rule);

// The start of every piece of `text` (0 first), from `from` on, which must itself be a start.
QList<qsizetype> chunkStarts(QStringView text, const ChunkRule& rule, qsizetype from = 0);

} // namespace tavi::markdown
