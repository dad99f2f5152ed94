#include "core/markdown/incremental_parser.h"

#include "core/markdown/markdown_parser.h"

#include <cstring>
#include <utility>

namespace tavi::markdown {

IncrementalParser::Update IncrementalParser::setSource(const QString& source) {
    const qsizetype oldSize = m_source.size();
    // memcmp, not startsWith: only equality matters, and this check is the one cost per piece that grows
    // with the length of the reply.
    if (source.size() >= oldSize &&
        std::memcmp(source.constData(), m_source.constData(), size_t(oldSize) * sizeof(QChar)) == 0) {
        m_source = source; // share the caller's text rather than copying the piece onto ours
        return _extend(oldSize);
    }
    m_source = source;
    m_lines = QStringList{QString()};
    m_lastLineStart = 0;
    QList<Block> old = std::exchange(m_blocks, {});
    m_ends.clear();
    Update update = _extend(0);
    update.first = 0;
    update.replaced = std::move(old);
    return update;
}

IncrementalParser::Update IncrementalParser::append(QStringView piece) {
    const qsizetype oldSize = m_source.size();
    m_source += piece;
    return _extend(oldSize);
}

IncrementalParser::Update IncrementalParser::_extend(qsizetype oldSize) {
    if (m_source.size() == oldSize)
        return {m_blocks.size(), {}};
    const qsizetype changedLine = m_lines.size() - 1;
    // The last line may grow or be split; lines before it ended for good and cannot change. Its start
    // never falls inside a "\r\n": a "\r" at the very end leaves the last line where it was.
    qsizetype tailStart = 0;
    const QStringList tail = splitLines(QStringView(m_source).sliced(m_lastLineStart), &tailStart);
    m_lines.removeLast();
    m_lines.append(tail);
    m_lastLineStart += tailStart;
    return _reparseFrom(changedLine);
}

IncrementalParser::Update IncrementalParser::_reparseFrom(qsizetype changedLine) {
    // Keep the blocks whose decisions only looked at lines before the changed one.
    qsizetype keep = m_blocks.size();
    while (keep > 0 && m_ends[keep - 1] >= changedLine)
        --keep;
    Update update;
    update.first = keep;
    update.replaced = m_blocks.sliced(keep);
    m_blocks.resize(keep);
    m_ends.resize(keep);
    parseLines(m_lines, keep > 0 ? m_ends[keep - 1] : 0, m_blocks, &m_ends);
    return update;
}

} // namespace tavi::markdown
