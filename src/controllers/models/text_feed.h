#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace tavi {

// A text that only grows, handed to a view as the pieces that extend it. A view that shows a long
// streaming reply takes the text once (`text()`) and then each piece as it comes, instead of being given
// the whole, ever longer text after every piece.
//
// Pieces are handed on at most once per frame interval: the first piece after a quiet spell goes out at
// once, later ones are gathered until the interval has passed. A fast service sends hundreds of pieces a
// second, and laying text out again for each of them cost far more than the screen can show.
//
// While text waits, only so much goes out at a time: text that arrives faster than the window can lay it
// out (a burst after a stall, a fast local model, a hostile server) is shown a little later instead of in
// frames that freeze the window. The amount adapts: halved when hand-ons come late (the loop was busy with
// the last one), grown by half again when they come on time.
class TextFeed : public QObject {
    Q_OBJECT

public:
    static constexpr int intervalMs = 16;
    static constexpr qsizetype minPerHandOn = 256;
    static constexpr qsizetype maxPerHandOn = 16 * 1024;

    // `current` yields the whole text so far; the owner calls grew() after each piece it adds.
    explicit TextFeed(std::function<QString()> current, QObject* parent = nullptr)
        : QObject(parent)
        , m_current(std::move(current))
        , m_handedOn(m_current().size()) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(intervalMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_waiting)
                _handOn();
        });
    }

    // The text the views have been handed so far: the start of the whole text, up to the pieces still
    // gathered.
    QString text() const { return m_current().left(m_handedOn); }

    void grew() {
        if (m_timer.isActive()) {
            m_waiting = true;
            return;
        }
        _handOn();
    }

    // Hands on everything gathered now, whatever its size (a test, a view that must be complete).
    void flush() {
        if (m_waiting || m_current().size() > m_handedOn)
            _handOn(-1);
    }

Q_SIGNALS:
    void appended(const QString& piece);

private:
    void _handOn(qsizetype limit = -2) {
        if (limit == -2) {
            if (m_backlog && m_since.isValid()) {
                const qint64 took = m_since.elapsed();
                if (took > intervalMs * 3 / 2)
                    m_limit = std::max(minPerHandOn, m_limit / 2);
                else if (took < intervalMs * 5 / 4)
                    m_limit = std::min(maxPerHandOn, m_limit * 3 / 2);
            }
            limit = m_limit;
        }
        m_since.start();
        m_backlog = false;
        m_waiting = false;
        const QString whole = m_current();
        if (whole.size() <= m_handedOn)
            return;
        qsizetype end = whole.size();
        if (limit >= 0 && end - m_handedOn > limit) {
            end = m_handedOn + limit;
            if (whole[end - 1].isHighSurrogate())
                --end;        // never between the halves of a pair
            m_waiting = true; // the rest goes out at the next interval
            m_backlog = true;
        }
        const QString piece = whole.sliced(m_handedOn, end - m_handedOn);
        m_handedOn = end;
        m_timer.start();
        Q_EMIT appended(piece);
    }

    std::function<QString()> m_current;
    qsizetype m_handedOn;
    bool m_waiting = false;
    bool m_backlog = false; // the last hand-on left text waiting
    qsizetype m_limit = 512;
    QElapsedTimer m_since;
    QTimer m_timer;
};

} // namespace tavi
