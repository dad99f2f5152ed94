#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace tavi {

// A text that only grows, handed to a view as the pieces that extend it. A view that shows a long
// streaming reply takes the text once (`text()`) and then each piece as it comes, instead of being given
// the whole, ever longer text after every piece.
//
// Pieces are handed on at most once per frame interval: the first piece after a quiet spell goes out at
// once, later ones are gathered until the interval has passed. A fast service sends hundreds of pieces a
// second, and laying text out again for each of them cost far more than the screen can show.
class TextFeed : public QObject {
    Q_OBJECT

public:
    static constexpr int intervalMs = 16;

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

    // Hands on what is gathered now (a finished reply, a test).
    void flush() {
        if (m_waiting)
            _handOn();
    }

Q_SIGNALS:
    void appended(const QString& piece);

private:
    void _handOn() {
        m_waiting = false;
        const QString whole = m_current();
        if (whole.size() > m_handedOn) {
            const QString piece = whole.sliced(m_handedOn);
            m_handedOn = whole.size();
            m_timer.start();
            Q_EMIT appended(piece);
        }
    }

    std::function<QString()> m_current;
    qsizetype m_handedOn;
    bool m_waiting = false;
    QTimer m_timer;
};

} // namespace tavi
