#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace tavi {

// A text that only grows, handed to a view as the pieces that extend it. A view that shows a long
// streaming reply takes the whole text once (`text()`) and then each piece as it comes, instead of being
// given the whole, ever longer text after every piece.
class TextFeed : public QObject {
    Q_OBJECT

public:
    // `current` yields the whole text so far; the owner emits `appended` after each piece it adds.
    explicit TextFeed(std::function<QString()> current, QObject* parent = nullptr)
        : QObject(parent)
        , m_current(std::move(current)) {}

    QString text() const { return m_current(); }

Q_SIGNALS:
    void appended(const QString& piece);

private:
    std::function<QString()> m_current;
};

} // namespace tavi
