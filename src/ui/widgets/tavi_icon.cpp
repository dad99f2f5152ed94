/*
 * Draws a set of small icons by name, without image files. The setters store name, colour and fill
 * state and schedule a repaint; paint() then centres a 24-unit square in the item, scales it to
 * fit and runs the branch whose string equals the name. Outlines that need curves, a union or a
 * fill come from the path helpers at the top, while simpler icons are stroked straight onto the
 * painter. A name that matches no branch leaves the item blank.
 */
#include "tavi_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tavi {

namespace {

QPainterPath bubble() {
    // United once: the boolean operation costs more than drawing the icon, which the window shows twice.
    static const QPainterPath united = [] {
        // The tail's two upper points, at y 16 and 16.5, lie above the rounded box's lower edge at
        // y 17, so the shapes overlap. After the union there is one outline, and no box edge is
        // stroked across the root of the tail.
        QPainterPath p;
        p.addRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
        QPainterPath tail;
        tail.moveTo(7, 16);
        tail.lineTo(6, 21);
        tail.lineTo(12, 16.5);
        tail.closeSubpath();
        return p.united(tail);
    }();
    // QPainterPath shares its data implicitly, so returning the static by value copies no points
    // unless a caller modifies the result.
    return united;
}

// The path is left open between (16, 21) and (9, 21): stroked, the neck has no line across its
// bottom, while fillPath() closes it implicitly and fills the whole head.
QPainterPath head() {
    QPainterPath p;
    p.moveTo(9, 21);
    p.lineTo(9, 17.5);
    p.cubicTo(5.5, 16, 4, 12.5, 4.5, 9.5);
    p.cubicTo(5.2, 5.3, 8.6, 3, 12.6, 3);
    p.cubicTo(17, 3, 20, 6.3, 20, 10.2);
    p.lineTo(21.5, 13.6);
    p.lineTo(19.5, 14.2);
    p.lineTo(19.5, 16.5);
    p.cubicTo(19.5, 17.6, 18.6, 18.3, 17.5, 18.3);
    p.lineTo(16, 18.3);
    p.lineTo(16, 21);
    return p;
}

// Four points at distance r from the centre, joined by curves whose control points sit 0.18 r off
// the centre on both axes, which pulls the sides inward. For c = (12.5, 10) and r = 3.2 the top
// point is (12.5, 6.8) and the first control point is (13.076, 9.424).
QPainterPath star(QPointF c, double r) {
    QPainterPath p;
    p.moveTo(c.x(), c.y() - r);
    p.quadTo(c.x() + r * 0.18, c.y() - r * 0.18, c.x() + r, c.y());
    p.quadTo(c.x() + r * 0.18, c.y() + r * 0.18, c.x(), c.y() + r);
    p.quadTo(c.x() - r * 0.18, c.y() + r * 0.18, c.x() - r, c.y());
    p.quadTo(c.x() - r * 0.18, c.y() - r * 0.18, c.x(), c.y() - r);
    p.closeSubpath();
    return p;
}

// The circle is cut into 2 * teeth equal sectors, the even ones at the outer radius and the odd
// ones at the inner. Each sector gives one straight edge, trimmed by 0.08 rad at both ends so that
// the flanks between radii slope. With 8 teeth a sector spans 0.393 rad and its edge 0.233. From
// 20 teeth on a sector is narrower than the 0.16 trimmed, and the ends would cross.
QPainterPath gear(QPointF c, double outer, double inner, int teeth) {
    QPainterPath p;
    for (int i = 0; i < teeth * 2; ++i) {
        const double a0 = M_PI * i / teeth;
        const double a1 = M_PI * (i + 1) / teeth;
        const double r = i % 2 == 0 ? outer : inner;
        const QPointF from(c.x() + r * std::cos(a0 + 0.08), c.y() + r * std::sin(a0 + 0.08));
        const QPointF to(c.x() + r * std::cos(a1 - 0.08), c.y() + r * std::sin(a1 - 0.08));
        // The first point has to be a moveTo: a lineTo on an empty path would draw from (0, 0).
        if (i == 0)
            p.moveTo(from);
        else
            p.lineTo(from);
        p.lineTo(to);
    }
    p.closeSubpath();
    return p;
}

QPainterPath circle(QPointF c, double r) {
    QPainterPath p;
    p.addEllipse(c, r, r);
    return p;
}

} // namespace

TaviIcon::TaviIcon(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // The size taken when the QML side sets no width or height; paint() itself adapts to whatever
    // size results.
    setImplicitSize(20, 20);
}

// Setting the same value again returns early, so it neither emits the signal nor repaints. The
// name isn't checked against names(): an unknown one is stored and announced like the others, and
// simply draws nothing.
void TaviIcon::setName(const QString& name) {
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    update();
}

void TaviIcon::setColor(const QColor& color) {
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

// Changes the look of chat, memory, think, skills, settings, folder and plug; the other branches
// of paint() don't read the flag, directly or through shape().
void TaviIcon::setFilled(bool filled) {
    if (m_filled == filled)
        return;
    m_filled = filled;
    Q_EMIT filledChanged();
    update();
}

// These strings must stay equal to the ones compared in paint(). Nothing links the two at compile
// time, so a new icon needs an entry here as well as a branch there.
QStringList TaviIcon::names() {
    return {QStringLiteral("chat"),     QStringLiteral("memory"),     QStringLiteral("skills"),
            QStringLiteral("settings"), QStringLiteral("trash"),      QStringLiteral("close"),
            QStringLiteral("error"),    QStringLiteral("check"),      QStringLiteral("clock"),
            QStringLiteral("download"), QStringLiteral("bookmark"),   QStringLiteral("search"),
            QStringLiteral("globe"),    QStringLiteral("swap"),       QStringLiteral("chevron"),
            QStringLiteral("plus"),     QStringLiteral("send"),       QStringLiteral("stop"),
            QStringLiteral("broken"),   QStringLiteral("more"),       QStringLiteral("think"),
            QStringLiteral("refresh"),  QStringLiteral("copy"),       QStringLiteral("folder"),
            QStringLiteral("edit"),     QStringLiteral("key"),        QStringLiteral("info"),
            QStringLiteral("back"),     QStringLiteral("search-off"), QStringLiteral("plug")};
}

void TaviIcon::paint(QPainter* painter) {
    // The icon stays square by using the shorter side. An item without area is left before the
    // scaling, which would otherwise use a factor of zero.
    const double side = std::min(width(), height());
    if (side <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // The offset is in item pixels, so it must come before the scale. An item of 40 by 20 gives
    // side 20, an offset of (10, 0) and a factor of 20 / 24.
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(side / 24.0, side / 24.0);
    // The width is in grid units and scales with the icon: 1.8 becomes 1.5 pixels at a side of 20.
    QPen pen(m_color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const QBrush fill(m_color);
    // The filled form is stroked too, so it reaches as far as the outlined one, half a pen width
    // beyond the path. The painter's brush stays empty, which keeps drawPath() to the stroke.
    auto shape = [&](const QPainterPath& p) {
        if (m_filled) {
            painter->fillPath(p, fill);
            painter->drawPath(p);
        } else {
            painter->drawPath(p);
        }
    };
    const QString& n = m_name;
    if (n == QLatin1String("chat")) {
        shape(bubble());
    } else if (n == QLatin1String("memory") || n == QLatin1String("think")) {
        shape(head());
        // A filled head is solid in m_color, so a symbol in that colour would vanish inside it; it
        // is drawn in white there.
        const QColor inner = m_filled ? QColor(Qt::white) : m_color;
        painter->setPen(QPen(inner, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (n == QLatin1String("think"))
            painter->drawPath(gear(QPointF(12.5, 10), 3.2, 2.2, 6));
        else
            painter->drawPath(star(QPointF(12.5, 10), 3.2));
    } else if (n == QLatin1String("skills")) {
        shape(star(QPointF(10, 13), 7.5));
        shape(star(QPointF(18.5, 5.5), 3));
    } else if (n == QLatin1String("settings")) {
        // The filled gear skips shape(): subtracting the circle leaves a real hole through which
        // the background shows, and a stroke would narrow it.
        QPainterPath g = gear(QPointF(12, 12), 9.5, 7.2, 8);
        if (m_filled) {
            painter->fillPath(g.subtracted(circle(QPointF(12, 12), 3)), fill);
        } else {
            painter->drawPath(g);
            painter->drawEllipse(QPointF(12, 12), 3, 3);
        }
    } else if (n == QLatin1String("trash")) {
        painter->drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        painter->drawPolyline(
            QPolygonF({QPointF(9, 6.5), QPointF(9.5, 3.5), QPointF(14.5, 3.5), QPointF(15, 6.5)}));
        // The can is open at the top, where the lid line at y 6.5 already closes it.
        QPainterPath can;
        can.moveTo(6, 6.5);
        can.lineTo(7, 20.5);
        can.lineTo(17, 20.5);
        can.lineTo(18, 6.5);
        painter->drawPath(can);
        painter->drawLine(QPointF(10, 10.5), QPointF(10, 16.5));
        painter->drawLine(QPointF(14, 10.5), QPointF(14, 16.5));
    } else if (n == QLatin1String("close")) {
        painter->drawLine(QPointF(6, 6), QPointF(18, 18));
        painter->drawLine(QPointF(18, 6), QPointF(6, 18));
    } else if (n == QLatin1String("error") || n == QLatin1String("info")) {
        painter->drawEllipse(QPointF(12, 12), 9, 9);
        // Both icons are a ringed stroke and dot, turned over: error has its stroke from 7 to 13
        // and the dot at 16.5, info the dot at 7.5 and the stroke from 11 to 17.
        const bool info = n == QLatin1String("info");
        painter->drawLine(QPointF(12, info ? 11 : 7), QPointF(12, info ? 17 : 13));
        // Set after the ring is drawn, or the ring would be filled as well. With the pen around it
        // the dot's radius comes to 0.6 + 0.9 = 1.5 units.
        painter->setBrush(fill);
        painter->drawEllipse(QPointF(12, info ? 7.5 : 16.5), 0.6, 0.6);
    } else if (n == QLatin1String("check")) {
        painter->drawEllipse(QPointF(12, 12), 9, 9);
        painter->drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9)}));
    } else if (n == QLatin1String("clock")) {
        painter->drawEllipse(QPointF(12, 12), 9, 9);
        painter->drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
    } else if (n == QLatin1String("download")) {
        painter->drawLine(QPointF(12, 3.5), QPointF(12, 15));
        painter->drawPolyline(QPolygonF({QPointF(7.5, 10.5), QPointF(12, 15), QPointF(16.5, 10.5)}));
        painter->drawPolyline(
            QPolygonF({QPointF(4, 15.5), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15.5)}));
    } else if (n == QLatin1String("bookmark")) {
        painter->drawPolygon(QPolygonF(
            {QPointF(6, 3.5), QPointF(18, 3.5), QPointF(18, 21), QPointF(12, 16.5), QPointF(6, 21)}));
        painter->drawLine(QPointF(12, 7), QPointF(12, 13));
        painter->drawLine(QPointF(9, 10), QPointF(15, 10));
    } else if (n == QLatin1String("search") || n == QLatin1String("search-off")) {
        painter->drawEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
        // The handle begins about 7.07 units from the lens centre, just past the radius of 6.5;
        // the round cap bridges the gap.
        painter->drawLine(QPointF(15.5, 15.5), QPointF(20.5, 20.5));
        if (n == QLatin1String("search-off")) {
            painter->drawLine(QPointF(8, 8), QPointF(13, 13));
            painter->drawLine(QPointF(13, 8), QPointF(8, 13));
        }
    } else if (n == QLatin1String("globe")) {
        painter->drawEllipse(QPointF(12, 12), 9, 9);
        painter->drawEllipse(QPointF(12, 12), 4, 9);
        painter->drawLine(QPointF(3, 12), QPointF(21, 12));
    } else if (n == QLatin1String("swap")) {
        painter->drawLine(QPointF(8, 4), QPointF(8, 20));
        painter->drawPolyline(QPolygonF({QPointF(4.5, 7.5), QPointF(8, 4), QPointF(11.5, 7.5)}));
        painter->drawLine(QPointF(16, 4), QPointF(16, 20));
        painter->drawPolyline(QPolygonF({QPointF(12.5, 16.5), QPointF(16, 20), QPointF(19.5, 16.5)}));
    } else if (n == QLatin1String("chevron")) {
        painter->drawPolyline(QPolygonF({QPointF(9, 5.5), QPointF(15.5, 12), QPointF(9, 18.5)}));
    } else if (n == QLatin1String("back")) {
        painter->drawLine(QPointF(19.5, 12), QPointF(5, 12));
        painter->drawPolyline(QPolygonF({QPointF(11, 5.5), QPointF(4.5, 12), QPointF(11, 18.5)}));
    } else if (n == QLatin1String("plus")) {
        painter->setPen(QPen(m_color, 2.2, Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(QPointF(12, 5), QPointF(12, 19));
        painter->drawLine(QPointF(5, 12), QPointF(19, 12));
    } else if (n == QLatin1String("send")) {
        painter->setPen(QPen(m_color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawLine(QPointF(12, 19), QPointF(12, 5.5));
        painter->drawPolyline(QPolygonF({QPointF(6, 11), QPointF(12, 5), QPointF(18, 11)}));
    } else if (n == QLatin1String("stop")) {
        // Without a pen the square keeps its exact 10 units; a stroke would enlarge it.
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(7, 7, 10, 10), 2, 2);
    } else if (n == QLatin1String("broken")) {
        // The upper piece ends where it began, at (20, 11), after a zigzag along its lower side.
        // The second polyline stays open at the top, so a gap remains between the two pieces.
        painter->drawPolyline(
            QPolygonF({QPointF(20, 11), QPointF(20, 4), QPointF(4, 4), QPointF(4, 14), QPointF(8, 11),
                       QPointF(11, 13.5), QPointF(14, 10.5), QPointF(20, 11)}));
        painter->drawPolyline(QPolygonF({QPointF(4, 17), QPointF(4, 20), QPointF(20, 20), QPointF(20, 14)}));
    } else if (n == QLatin1String("more")) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        for (double x : {6.0, 12.0, 18.0})
            painter->drawEllipse(QPointF(x, 12), 1.8, 1.8);
    } else if (n == QLatin1String("refresh")) {
        // drawArc() counts in sixteenths of a degree, counterclockwise from three o'clock. The arc
        // runs from 60 to 340 degrees, leaving an 80-degree gap at the right, with the arrowhead
        // by its upper end.
        painter->drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
        painter->drawPolyline(QPolygonF({QPointF(16.5, 3), QPointF(16.5, 7.2), QPointF(12.3, 7.2)}));
    } else if (n == QLatin1String("copy")) {
        painter->drawRoundedRect(QRectF(8, 8, 12, 12), 2, 2);
        // The rear sheet is an open line that stops where it meets the front one, at (16, 8) and
        // (8, 16), so no hidden edge shows through.
        painter->drawPolyline(
            QPolygonF({QPointF(16, 8), QPointF(16, 4), QPointF(4, 4), QPointF(4, 16), QPointF(8, 16)}));
    } else if (n == QLatin1String("folder")) {
        shape([] {
            QPainterPath p;
            p.moveTo(3, 6);
            p.lineTo(9.5, 6);
            p.lineTo(11.5, 8);
            p.lineTo(21, 8);
            p.lineTo(21, 19);
            p.lineTo(3, 19);
            p.closeSubpath();
            return p;
        }());
    } else if (n == QLatin1String("edit")) {
        painter->drawPolygon(QPolygonF(
            {QPointF(4, 20), QPointF(5, 15.5), QPointF(15.5, 5), QPointF(19, 8.5), QPointF(8.5, 19)}));
    } else if (n == QLatin1String("plug")) {
        // A plug: the tools that come from elsewhere.
        QPainterPath body;
        body.addRoundedRect(QRectF(6.5, 8, 11, 7.5), 2.2, 2.2);
        shape(body);
        painter->drawLine(QPointF(9.5, 3.5), QPointF(9.5, 8));
        painter->drawLine(QPointF(14.5, 3.5), QPointF(14.5, 8));
        painter->drawLine(QPointF(12, 15.5), QPointF(12, 20.5));
    } else if (n == QLatin1String("key")) {
        painter->drawEllipse(QPointF(8, 12), 4, 4);
        painter->drawPolyline(QPolygonF({QPointF(12, 12), QPointF(20.5, 12), QPointF(20.5, 15.5)}));
        painter->drawLine(QPointF(17, 12), QPointF(17, 15));
    }
}

} // namespace tavi
