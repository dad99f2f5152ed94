/*
 * Moves a reply through the states start, thinking and answer, never backwards. While the start is
 * undecided, take holds whole pieces; the decision either sends them on to _inThink as one text or
 * lets them out one by one. _inThink holds back a possible partial closing tag and passes whatever
 * follows the full tag to _answer. flush has to come after the last take, or text still held is
 * lost.
 */
#include "core/llm/think_splitter.h"

#include <algorithm>
#include <utility>

namespace tavi {

namespace {

const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkClose = QStringLiteral("</think>");

qsizetype leadingSpace(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    return i;
}

} // namespace

void ThinkSplitter::take(const QString& piece, std::vector<Piece>& out) {
    if (piece.isEmpty())
        return;
    switch (m_state) {
    case State::answer:
        _answer(piece, out);
        return;
    case State::thinking:
        _inThink(piece, out);
        return;
    case State::start:
        break;
    }
    m_heldPieces.append(piece);
    const QString so = m_heldPieces.join(QString());
    const QStringView s = QStringView(so).sliced(leadingSpace(so));
    // White space alone or "<thi" stays undecided; "<b" fails the prefix test and is an ordinary
    // reply.
    if (s.isEmpty() || (s.size() < kThinkOpen.size() && kThinkOpen.startsWith(s)))
        return; // not decided yet
    if (s.startsWith(kThinkOpen)) {
        m_state = State::thinking;
        const QString rest = s.sliced(kThinkOpen.size()).toString();
        m_heldPieces.clear();
        _inThink(rest, out);
        return;
    }
    // An ordinary reply: the pieces go out as they came.
    m_state = State::answer;
    for (const QString& p : std::as_const(m_heldPieces))
        out.push_back(Piece{false, p});
    m_heldPieces.clear();
}

void ThinkSplitter::_inThink(const QString& text, std::vector<Piece>& out) {
    // The held tail goes in front, so "</th" followed by "ink>ok" is found as one tag.
    const QString all = m_heldTail + text;
    m_heldTail.clear();
    const qsizetype close = all.indexOf(kThinkClose);
    if (close >= 0) {
        if (close > 0)
            out.push_back(Piece{true, all.left(close)});
        m_state = State::answer;
        // Set before _answer runs, so that text following the tag in this same piece is trimmed
        // too.
        m_trimAnswer = true;
        _answer(all.mid(close + kThinkClose.size()), out);
        return;
    }
    // Keep back an ending that could be the start of the closing tag.
    qsizetype keep = std::min<qsizetype>(all.size(), kThinkClose.size() - 1);
    // The longest candidate is tried first: "ab</th" starts at 6, stops at 4, sends out "ab" and
    // holds "</th".
    while (keep > 0 && !kThinkClose.startsWith(QStringView(all).right(keep)))
        --keep;
    m_heldTail = all.right(keep);
    if (all.size() > keep)
        out.push_back(Piece{true, all.left(all.size() - keep)});
}

void ThinkSplitter::_answer(QString text, std::vector<Piece>& out) {
    if (m_trimAnswer) {
        // The blank lines a model writes after "</think>" belong to neither part.
        text.remove(0, leadingSpace(text));
        // A piece of white space alone leaves the flag set, so the next piece is trimmed as well.
        if (text.isEmpty())
            return;
        m_trimAnswer = false;
    }
    if (!text.isEmpty())
        out.push_back(Piece{false, std::move(text)});
}

void ThinkSplitter::flush(std::vector<Piece>& out) {
    if (m_state == State::start) {
        for (const QString& p : std::as_const(m_heldPieces))
            out.push_back(Piece{false, p});
        m_heldPieces.clear();
    } else if (m_state == State::thinking && !m_heldTail.isEmpty()) {
        out.push_back(Piece{true, m_heldTail});
        m_heldTail.clear();
    }
}

} // namespace tavi
