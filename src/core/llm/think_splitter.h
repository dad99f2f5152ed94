#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tavi {

// Splits reasoning written inline as "<think>…</think>" at the very start of a reply (after white space) from
// the answer, tags split across pieces included. A reply that does not start that way passes unchanged,
// piece for piece. White space right after "</think>" belongs to neither part and is dropped.
class ThinkSplitter {
public:
    struct Piece {
        bool reasoning = false;
        QString text;
        bool operator==(const Piece&) const = default;
    };
    void take(const QString& piece, std::vector<Piece>& out);
    // The reply ended: whatever was held back goes out (as answer text while the start was undecided, as
    // reasoning inside an unclosed block).
    void flush(std::vector<Piece>& out);
    // Past the start and the tags: pieces go out unchanged.
    bool passing() const { return m_state == State::answer && !m_trimAnswer; }

private:
    void _inThink(const QString& text, std::vector<Piece>& out);
    void _answer(QString text, std::vector<Piece>& out);

    enum class State { start, thinking, answer } m_state = State::start;
    QStringList m_heldPieces;  // start: pieces that are white space or the beginning of "<think>"
    QString m_heldTail;        // thinking: an ending that may be the beginning of "</think>"
    bool m_trimAnswer = false; // right after "</think>": white space before the answer is dropped
};

} // namespace tavi
