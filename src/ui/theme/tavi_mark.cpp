#include "tavi_mark.h"

#include <QPainter>
#include <QTransform>

namespace tavi {

namespace {

// The side the usual silhouette is built at, once, before it is scaled: the largest the app draws (the window
// icon), so no size is scaled up from fewer curve points than it would have had.
constexpr double kBuiltSide = 256;

} // namespace

QPainterPath FrogShape::path(double s) const {
    // The boolean operations cost about 0.4 ms a call, and a start paints the icon in five sizes and the
    // window two marks: the usual proportions are built once and scaled.
    if (*this == FrogShape{}) {
        static const QPainterPath built = _built(kBuiltSide);
        return QTransform::fromScale(s / kBuiltSide, s / kBuiltSide).map(built);
    }
    return _built(s);
}

QPainterPath FrogShape::_built(double s) const {
    QPainterPath body;
    body.addRoundedRect(QRectF(bodyInset * s, bodyTop * s, bodyWidth * s, bodyHeight * s), bodyRadius * s,
                        bodyRadius * s);
    const QPointF left((0.5 - eyeSpacing / 2) * s, eyeY * s);
    const QPointF right((0.5 + eyeSpacing / 2) * s, eyeY * s);
    QPainterPath eyes;
    eyes.addEllipse(left, eyeRadius * s, eyeRadius * s);
    eyes.addEllipse(right, eyeRadius * s, eyeRadius * s);
    QPainterPath pupils;
    pupils.addEllipse(left, pupilRadius * s, pupilRadius * s);
    pupils.addEllipse(right, pupilRadius * s, pupilRadius * s);
    return body.united(eyes).subtracted(pupils);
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
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(FrogShape{}.path(side), color());
}

} // namespace tavi
