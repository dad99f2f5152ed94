#include "tavi_mark.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace tavi;

// What the mark paints, at the sides the app draws it (the window icon's five, the rail's and the bar's) and
// a larger one: body and eyes opaque, the pupils and everything around the silhouette transparent.
class TestTaviMark : public QObject {
    Q_OBJECT

    static QImage painted(const FrogShape& shape, int side) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        shape.paint(&painter, side, QColor(0x29, 0x86, 0x43));
        return image;
    }

private Q_SLOTS:
    void silhouette_data() {
        QTest::addColumn<int>("side");
        for (int side : {16, 26, 32, 34, 64, 128, 256, 700})
            QTest::newRow(qPrintable(QString::number(side))) << side;
    }

    void silhouette() {
        QFETCH(int, side);
        const FrogShape shape;
        const QImage image = painted(shape, side);
        const auto alpha = [&](double x, double y) {
            return qAlpha(image.pixel(int(x * side), int(y * side)));
        };
        const double leftEye = 0.5 - shape.eyeSpacing / 2;
        const double rightEye = 0.5 + shape.eyeSpacing / 2;
        // Edges are antialiased: at the smallest sides few pixels are wholly inside or outside.
        const int opaque = side < 32 ? 180 : 250;
        const int clear = 25;

        QCOMPARE(alpha(0.5, shape.bodyTop + shape.bodyHeight / 2), 255); // the body's middle
        QCOMPARE(image.pixelColor(int(side / 2), int((shape.bodyTop + shape.bodyHeight / 2) * side)),
                 QColor(0x29, 0x86, 0x43));
        const double ring =
            shape.eyeY - (shape.eyeRadius + shape.pupilRadius) / 2; // above each pupil: the eye
        QVERIFY2(alpha(leftEye, ring) >= opaque, qPrintable(QString::number(alpha(leftEye, ring))));
        QVERIFY(alpha(rightEye, ring) >= opaque);
        QVERIFY(alpha(leftEye, shape.eyeY) <= clear); // the pupils are holes
        QVERIFY(alpha(rightEye, shape.eyeY) <= clear);
        QVERIFY(alpha(0.5, shape.eyeY - shape.eyeRadius * 0.9) <= clear); // between the eyes, above the body
        QVERIFY(alpha(0.01, shape.bodyTop + 0.01) <= clear);              // the body's rounded corner
        QVERIFY(alpha(0.5, 0.02) <= clear);                               // above the eyes
        QVERIFY(alpha(0.5, 0.97) <= clear);                               // below the body
    }

    // Other proportions are painted as they are.
    void otherProportions() {
        FrogShape wide;
        wide.eyeSpacing = 0.56;
        const QImage image = painted(wide, 100);
        QCOMPARE(qAlpha(image.pixel(22, 30)), 0);   // its left pupil
        QCOMPARE(qAlpha(image.pixel(32, 30)), 255); // where the usual shape's left pupil is, an eye
    }
};

QTEST_MAIN(TestTaviMark)
#include "tst_tavi_mark.moc"
