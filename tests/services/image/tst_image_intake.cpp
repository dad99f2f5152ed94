#include "services/image_intake.h"
#include "support/run_task.h"
#include "support/test_env.h"
#include "support/test_images.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using tavi::test::encodeImage;

namespace {

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (auto& c : bytes)
        c = char(gen.bounded(256));
    return bytes;
}

// Noise does not compress, so the file size follows the pixel count.
QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator gen(11);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xff000000u | (gen.generate() & 0xffffffu);
    }
    return image;
}

PickedImageFile inMemory(const QString& name, const QByteArray& bytes) {
    return {name, [bytes] { return std::optional<QByteArray>(bytes); }};
}

ImagePart prepare(PickedImageFile file) {
    return tavi::test::runTask(ImageIntake().prepare(std::move(file)), std::chrono::seconds(60));
}

QString failureOf(PickedImageFile file) {
    try {
        prepare(std::move(file));
    } catch (const ImageIntakeException& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

QImage decodeJpeg(const ImagePart& part) {
    QByteArray bytes = QByteArray::fromBase64(part.base64Data.toLatin1());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.format() != "jpeg")
        return {};
    return reader.read();
}

} // namespace

class TestImageIntake : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mimeOf_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("png upper case") << "Photo.PNG"
                                        << "image/png";
        QTest::newRow("jpg") << "a.jpg"
                             << "image/jpeg";
        QTest::newRow("jpeg") << "a.JPEG"
                              << "image/jpeg";
        QTest::newRow("jpe") << "a.jpe"
                             << "image/jpeg";
        QTest::newRow("gif") << "anim.gif"
                             << "image/gif";
        QTest::newRow("webp") << "x.webp"
                              << "image/webp";
        QTest::newRow("bmp") << "scan.bmp"
                             << "";
        QTest::newRow("heic") << "IMG_1.heic"
                              << "";
        QTest::newRow("no extension") << "picture"
                                      << "";
        QTest::newRow("png inside the name") << "a.png.txt"
                                             << "";
    }
    void mimeOf() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(ImageIntake::mimeOf(name).value_or(QString()), mime);
    }

    void smallKnownTypesPassThrough() {
        const QByteArray png = encodeImage(noise(300, 300), "png");
        QVERIFY(png.size() > 250000 && png.size() <= ImageIntake::kPassThroughLimit);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Photo.PNG"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        file.close();

        const ImagePart part = tavi::test::runTask(ImageIntake().prepare(path));
        QCOMPARE(part.mimeType, QStringLiteral("image/png"));
        QCOMPARE(QByteArray::fromBase64(part.base64Data.toLatin1()), png);
        QVERIFY(part.base64Data.endsWith(u'=') || part.base64Data.size() % 4 == 0);
    }

    void passThroughLimit_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("passes");
        // Bytes are not decoded on the pass-through path, so junk of the right size shows the boundary.
        QTest::newRow("at the limit") << qsizetype(409600) << true;
        QTest::newRow("one byte over") << qsizetype(409601) << false;
    }
    void passThroughLimit() {
        QFETCH(qsizetype, size);
        QFETCH(bool, passes);
        const QByteArray junk = randomBytes(size, 3);
        if (passes) {
            const ImagePart part = prepare(inMemory(QStringLiteral("x.gif"), junk));
            QCOMPARE(part.mimeType, QStringLiteral("image/gif"));
            QCOMPARE(QByteArray::fromBase64(part.base64Data.toLatin1()), junk);
        } else {
            QCOMPARE(failureOf(inMemory(QStringLiteral("x.gif"), junk)),
                     QStringLiteral("这张图我读不了，换一张试试。"));
        }
    }

    void reencodes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("expected");
        const QByteArray big = encodeImage(noise(4000, 3000), "jpeg", 90);
        const QByteArray tall = encodeImage(noise(3000, 4000), "jpeg", 90);
        const QByteArray strip = encodeImage(noise(1024, 200), "jpeg", 100);
        QVERIFY(big.size() > ImageIntake::kPassThroughLimit);
        QVERIFY(strip.size() > ImageIntake::kPassThroughLimit);
        QTest::newRow("large landscape") << "big.jpg" << big << QSize(1024, 768);
        QTest::newRow("large portrait") << "tall.jpeg" << tall << QSize(768, 1024);
        QTest::newRow("large but within edge") << "strip.jpg" << strip << QSize(1024, 200);
        QTest::newRow("small bmp") << "scan.bmp" << encodeImage(noise(60, 40), "bmp") << QSize(60, 40);
        QTest::newRow("png without extension")
            << "clipboard" << encodeImage(noise(20, 20), "png") << QSize(20, 20);
    }
    void reencodes() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, expected);
        const ImagePart part = prepare(inMemory(name, bytes));
        QCOMPARE(part.mimeType, QStringLiteral("image/jpeg"));
        QCOMPARE(decodeJpeg(part).size(), expected);
    }

    // Small enough to pass through: the file travels as picked, orientation tag and all.
    void exifJpegFromDisk_data() {
        QTest::addColumn<QString>("path");
        const QString path = m_dir.filePath(QStringLiteral("sideways.jpg"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(test::sidewaysPhotoJpeg());
        QTest::newRow("made here") << path;
    }
    void exifJpegFromDisk() {
        QFETCH(QString, path);
        const ImagePart part = tavi::test::runTask(ImageIntake().prepare(path));
        QCOMPARE(part.mimeType, QStringLiteral("image/jpeg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QByteArray::fromBase64(part.base64Data.toLatin1()), file.readAll());
    }
    void recordedExifJpegFromDisk_data() {
        TAVI_REQUIRE_FIXTURES();
        QTest::addColumn<QString>("path");
        QTest::newRow("camera file") << test::fixturePath(QStringLiteral("images/exif-orientation-6.jpg"));
    }
    void recordedExifJpegFromDisk() { exifJpegFromDisk(); }

    void failures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty file") << "empty.png" << QByteArray() << true << "这张图是空的，换一张试试。";
        QTest::newRow("random bytes as heic")
            << "IMG_0001.heic" << randomBytes(20000, 5) << true << "这张图我读不了，换一张试试。";
        QTest::newRow("unreadable") << "gone.jpg" << QByteArray() << false << "读不到这张图，换一张试试。";
    }
    void failures() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QFETCH(QString, message);
        PickedImageFile file = readable ? inMemory(name, bytes)
                                        : PickedImageFile::fromPath(QStringLiteral("/nonexistent/") + name);
        QCOMPARE(failureOf(file), message);
    }

    void exceptionTextForm() {
        QCOMPARE(ImageIntakeException(QStringLiteral("这张图是空的，换一张试试。")).toString(),
                 QStringLiteral("ImageIntakeException: 这张图是空的，换一张试试。"));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestImageIntake)
#include "tst_image_intake.moc"
