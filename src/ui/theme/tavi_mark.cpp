#include "tavi_mark.h"

#include <QPainter>

namespace tavi {

// Three fills rather than one path of the united and subtracted curves: those boolean operations cost about
// 0.4 ms a call, and a start paints two marks and the window icon's five sizes.
void FrogShape::paint(QPainter* painter, double s, const QColor& color) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawRoundedRect(QRectF(bodyInset * s, bodyTop * s, bodyWidth * s, bodyHeight * s),
                             bodyRadius * s, bodyRadius * s);
    const QPointF left((0.5 - eyeSpacing / 2) * s, eyeY * s);
    const QPointF right((0.5 + eyeSpacing / 2) * s, eyeY * s);
    painter->drawEllipse(left, eyeRadius * s, eyeRadius * s);
    painter->drawEllipse(right, eyeRadius * s, eyeRadius * s);
    painter->setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter->drawEllipse(left, pupilRadius * s, pupilRadius * s);
    painter->drawEllipse(right, pupilRadius * s, pupilRadius * s);
    painter->restore();
}

TaviMark::TaviMark(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(48, 48);
}

void TaviMark::setColor(const QColor& color) {
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update(); // the one reason to repaint besides a new size
}

void TaviMark::paint(QPainter* painter) {
    const double side = std::min(width(), height());
    if (side <= 0)
        return;
    FrogShape{}.paint(painter, side, color());
}

} // namespace tavi
