/*
 * Cuts a growing text into pieces for layout: chunkStarts steps from start to start through
 * chunkEnd, which reads nothing before its start, so a walk can resume at a known start.
 */
#include "core/markdown/text_chunks.h"

#include "core/markdown/markdown_text.h"

namespace tavi::markdown {

namespace {

bool breaksProse(char16_t c) {
    return isTrimSpace(c) || c == u'。' || c == u'，' || c == u'；' || c == u'！' || c == u'？' || c == u'、';
}

} // namespace

qsizetype chunkEnd(QStringView text, qsizetype start, const ChunkRule& rule) {
    const qsizetype rest = text.size() - start;
    const qsizetype window = std::min(rest, rule.max);
    // Tested before the length check, so a piece whose lines are full closes even when little text
    // remains.
    if (rule.lines > 0) {
        qsizetype seen = 0;
        for (qsizetype i = 0; i < window; ++i) {
            if (text[start + i] == u'\n' && ++seen == rule.lines)
                return start + i + 1;
        }
    }
    if (rest <= rule.max)
        return -1;
    for (qsizetype i = rule.target; i < rule.max; ++i) {
        if (text[start + i] == u'\n')
            return start + i + 1;
    }
    for (qsizetype i = rule.target; i < rule.max; ++i) {
        if (breaksProse(text[start + i].unicode()))
            return start + i + 1;
    }
    // text[end] exists here because rest is greater than max.
    qsizetype end = start + rule.max;
    if (text[end - 1].isHighSurrogate() && text[end].isLowSurrogate())
        --end;
    return end;
}

QList<qsizetype> chunkStarts(QStringView text, const ChunkRule& rule, qsizetype from) {
    QList<qsizetype> starts{from};
    // An end at text.size() closes a piece with nothing after it, so no empty piece is started
    // there.
    for (qsizetype end = chunkEnd(text, from, rule); end >= 0 && end < text.size();
         end = chunkEnd(text, end, rule))
        starts.append(end);
    return starts;
}

} // namespace tavi::markdown
