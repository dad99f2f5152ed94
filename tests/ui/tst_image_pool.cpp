/*
 * Checks the way from base64 image text to pixels: the pool gives a URL for the text, and the
 * provider turns the part after the URL's prefix back into an image. Both tests work on the one
 * shared pool instance.
 */
#include "image_pool.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

using namespace tavi;

namespace {

QString png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A buffer has no file name to take the format from, so it is named here.
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

class TestImagePool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameTextSameUrlAndDecodes() {
        ImagePool& pool = ImagePool::instance();
        const QString text = png(40, 30);
        const QString url = pool.urlFor(text);
        QVERIFY(url.startsWith(QStringLiteral("image://b64/")));
        QCOMPARE(pool.urlFor(QString(text)), url); // decoded once per distinct text: one URL for it
        // Width is stored in the PNG, so one more pixel is enough to make a different text.
        QVERIFY(pool.urlFor(png(41, 30)) != url);
        B64ImageProvider provider;
        QSize size;
        const QImage image = provider.requestImage(url.mid(12), &size, QSize());
        QCOMPARE(image.size(), QSize(40, 30));
        QCOMPARE(size, QSize(40, 30));
    }

    void badInput_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasUrl");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not base64") << QStringLiteral("%%%not base64%%%") << false;
        // Valid base64 gets a URL even when its bytes are no image; the failure shows later, as a
        // null image from the provider.
        QTest::newRow("base64 of no image") << QStringLiteral("aGVsbG8gd29ybGQ=") << true;
    }
    void badInput() {
        QFETCH(QString, text);
        QFETCH(bool, hasUrl);
        const QString url = ImagePool::instance().urlFor(text);
        QCOMPARE(!url.isEmpty(), hasUrl);
        if (hasUrl) {
            B64ImageProvider provider;
            QSize size;
            QVERIFY(provider.requestImage(url.mid(12), &size, QSize())
                        .isNull()); // the view shows the placeholder
        }
    }
};

QTEST_MAIN(TestImagePool)
#include "tst_image_pool.moc"
