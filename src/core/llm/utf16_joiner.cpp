/*
 * Repairs each piece in place and carries at most one high surrogate over to the next take, so
 * flush must follow the last piece.
 */
#include "core/llm/utf16_joiner.h"

namespace tavi {

QString Utf16Joiner::take(QString piece) {
    if (m_holding) {
        piece.prepend(m_held);
        m_holding = false;
    }
    const qsizetype n = piece.size();
    QChar* d = piece.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (!QChar::isSurrogate(c))
            continue;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < n && QChar::isLowSurrogate(d[i + 1].unicode())) {
                ++i;
                continue;
            }
            // Only the final unit can still find its partner: a held D83D is prepended to a next
            // piece starting with DE00.
            if (i + 1 == n) {
                m_held = d[i];
                m_holding = true;
                piece.chop(1);
                return piece;
            }
        }
        d[i] = QChar::ReplacementCharacter;
    }
    return piece;
}

QString Utf16Joiner::flush() {
    if (!m_holding)
        return {};
    m_holding = false;
    return QString(QChar::ReplacementCharacter);
}

} // namespace tavi
