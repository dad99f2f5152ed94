#pragma once

#include <QString>

namespace tavi {

// Joins pieces of one text stream as UTF-16: a surrogate pair split across two pieces becomes its character,
// a half that has no partner becomes U+FFFD. What comes out is always well-formed.
class Utf16Joiner {
public:
    // The part of `piece` (after whatever was held back) that can go out now; a trailing high surrogate waits
    // for the next piece.
    QString take(QString piece);
    // The stream ended: a half still waiting becomes U+FFFD (empty when nothing waits).
    QString flush();
    bool holding() const { return m_holding; }

private:
    QChar m_held;
    bool m_holding = false;
};

} // namespace tavi
