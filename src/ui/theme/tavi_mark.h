#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavi {

// The mascot's proportions, each a fraction of the drawing's shortest side.
struct FrogShape {
    double bodyTop = 0.405;
    double bodyInset = 0.02;
    double bodyWidth = 0.96;
    double bodyHeight = 0.46;
    double bodyRadius = 0.225;
    double eyeRadius = 0.165;
    double eyeY = 0.3;
    double eyeSpacing = 0.36;
    double pupilRadius = 0.072;

    // Paints the silhouette for side `s` at the top left of a surface of its own: body and both eyes in
    // `color`, the pupils cut out (cleared to transparent, whatever was under them).
    void paint(QPainter* painter, double s, const QColor& color) const;
};

// The frog mark, filled in one colour (the brand green unless `color` is set).
class TaviMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor RESET resetColor NOTIFY colorChanged)

public:
    explicit TaviMark(QQuickItem* parent = nullptr);

    QColor color() const { return m_color.isValid() ? m_color : QColor(0x29, 0x86, 0x43); }
    void setColor(const QColor& color);
    void resetColor() { setColor(QColor()); }
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void colorChanged();

private:
    QColor m_color;
};

} // namespace tavi
