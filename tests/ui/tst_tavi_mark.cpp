#include "tavi_mark.h"

#include <QTest>

using namespace tavi;

// The mark's silhouette at the sides the app draws it (the window icon's five, the rail's and the bar's), and
// at a side larger than any of them: the usual proportions come from one shape built once and scaled, so a
// wrong scale or a stale shape shows at every side but the one it was built at.
class TestTaviMark : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silhouette_data() {
        QTest::addColumn<double>("side");
        for (double side : {16.0, 26.0, 34.0, 64.0, 256.0, 700.0})
            QTest::newRow(qPrintable(QString::number(side))) << side;
    }

    void silhouette() {
        QFETCH(double, side);
        const FrogShape shape;
        const QPainterPath path = shape.path(side);
        const auto at = [side](double x, double y) { return QPointF(x * side, y * side); };

        // From the body's left edge to its right, from the eyes' tops to the body's bottom.
        const QRectF bounds = path.boundingRect();
        const double tolerance = side * 0.002;
        QVERIFY2(qAbs(bounds.left() - shape.bodyInset * side) < tolerance,
                 qPrintable(QString::number(bounds.left())));
        QVERIFY(qAbs(bounds.right() - (shape.bodyInset + shape.bodyWidth) * side) < tolerance);
        QVERIFY(qAbs(bounds.top() - (shape.eyeY - shape.eyeRadius) * side) < tolerance);
        QVERIFY(qAbs(bounds.bottom() - (shape.bodyTop + shape.bodyHeight) * side) < tolerance);

        const double leftEye = 0.5 - shape.eyeSpacing / 2;
        const double rightEye = 0.5 + shape.eyeSpacing / 2;
        QVERIFY(path.contains(at(0.5, shape.bodyTop + shape.bodyHeight / 2)));   // the body
        QVERIFY(path.contains(at(leftEye, shape.eyeY - shape.eyeRadius * 0.8))); // above each pupil: the eye
        QVERIFY(path.contains(at(rightEye, shape.eyeY - shape.eyeRadius * 0.8)));
        QVERIFY(!path.contains(at(leftEye, shape.eyeY))); // the pupils are holes
        QVERIFY(!path.contains(at(rightEye, shape.eyeY)));
        QVERIFY(
            !path.contains(at(0.5, shape.eyeY - shape.eyeRadius * 0.5))); // between the eyes, above the body
        QVERIFY(!path.contains(at(0.03, shape.bodyTop + 0.01)));          // the body's rounded corner
    }

    // Other proportions are built for themselves, not taken from the usual shape.
    void otherProportions() {
        FrogShape wide;
        wide.eyeSpacing = 0.56;
        const QPainterPath path = wide.path(100);
        QVERIFY(!path.contains(QPointF(22, 30))); // its left pupil
        QVERIFY(path.contains(QPointF(32, 30)));  // where the usual shape's left pupil is, an eye
    }
};

QTEST_MAIN(TestTaviMark)
#include "tst_tavi_mark.moc"
