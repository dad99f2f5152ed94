/*
 * Runs picked images through ImageIntake with a ChatImagePreparer and checks the ImagePart that
 * comes back. Pictures are made in the test, encoded, and handed over either as bytes inside a
 * PickedImageFile or as a path on disk; the part's base64 is then decoded and compared by size,
 * format, MIME type and pixels. Failing inputs take the same route, but there the exception's
 * message is compared. Random content comes from fixed seeds, so each run sees the same input, and
 * a folder owned by the test object carries the sideways photo from its data slot to the slot that
 * reads it.
 */
#include "services/image/image_intake.h"
#include "services/image/image_prep.h"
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

// The seed fixes the sequence, so a failing row fails again with the same bytes.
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
        // Rows are written directly because the largest picture has 12 million pixels, too many
        // for setPixel. The mask keeps the top byte at 0xff, as RGB32 expects, and leaves 24
        // random bits.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xff000000u | (gen.generate() & 0xffffffu);
    }
    return image;
}

PickedImageFile inMemory(const QString& name, const QByteArray& bytes) {
    // The bytes are captured by value, so the reader still works after the caller's array is gone.
    return {name, [bytes] { return std::optional<QByteArray>(bytes); }};
}

ImagePart prepare(PickedImageFile file) {
    // The ImageIntake is a temporary that lives until the whole expression ends, so it outlasts
    // the task runTask waits for. The longer limit leaves room for the multi-megapixel rows.
    return tavi::test::runTask(ImageIntake(std::make_shared<ChatImagePreparer>()).prepare(std::move(file)),
                               std::chrono::seconds(60));
}

// Turns the outcome into text so that one comparison covers both cases: an input that is wrongly
// accepted shows up as "<no failure>" against the expected message. Exceptions of other types are
// not caught here and still break the test.
QString failureOf(PickedImageFile file) {
    try {
        prepare(std::move(file));
    } catch (const ImageIntakeException& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// The image a part carries and the format its bytes hold.
QImage decoded(const ImagePart& part, QByteArray* format = nullptr) {
    QByteArray bytes = QByteArray::fromBase64(part.base64Data.toLatin1());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // With automatic transformation on, the reader could turn the picture itself and hide an
    // orientation that was left in the metadata instead of being applied.
    reader.setAutoTransform(false);
    if (format)
        *format = reader.format();
    return reader.read();
}

// JPEG shifts colours a little, so each channel may be off by up to 39. Against Qt::red that means
// red above 215, green and blue below 40.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// Full texts, compared exactly: the first for bytes that are no known image, the second for a
// recognised format that is cut short, the third for dimensions refused as too big.
const QString kUnreadable = QStringLiteral("这张图我读不了，换一张试试。");
const QString kIncomplete = QStringLiteral("这张图不完整或者坏了，换一张试试。");
const QString kTooLarge = QStringLiteral("这张图太大了，我打不开，换一张小点的试试。");

} // namespace

class TestImageIntake : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Nothing travels as picked any more: every image is decoded and re-encoded, whatever its size or name;
    // the content, not the name, decides the format.
    void reencodes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QByteArray>("format");
        // The longest edge comes down to 1024 and the other follows: 3000 * 1024 / 4000 = 768. The
        // strip is already 1024 wide and keeps its size, although its file is large.
        const QByteArray big = encodeImage(noise(4000, 3000), "jpeg", 90);
        const QByteArray tall = encodeImage(noise(3000, 4000), "jpeg", 90);
        const QByteArray strip = encodeImage(noise(1024, 200), "jpeg", 100);
        QVERIFY(big.size() > 409600);
        QVERIFY(strip.size() > 409600);
        QTest::newRow("large landscape") << "big.jpg" << big << QSize(1024, 768) << QByteArray("jpeg");
        QTest::newRow("large portrait") << "tall.jpeg" << tall << QSize(768, 1024) << QByteArray("jpeg");
        QTest::newRow("large but within edge")
            << "strip.jpg" << strip << QSize(1024, 200) << QByteArray("jpeg");
        QTest::newRow("small jpeg") << "small.jpg" << encodeImage(noise(64, 48), "jpeg", 95) << QSize(64, 48)
                                    << QByteArray("jpeg");
        QTest::newRow("small bmp") << "scan.bmp" << encodeImage(noise(60, 40), "bmp") << QSize(60, 40)
                                   << QByteArray("jpeg");
        QTest::newRow("png without extension")
            << "clipboard" << encodeImage(noise(20, 20), "png") << QSize(20, 20) << QByteArray("png");
        QTest::newRow("jpeg named png")
            << "photo.png" << encodeImage(noise(30, 20), "jpeg") << QSize(30, 20) << QByteArray("jpeg");
        // Shrunk, a noisy PNG is still far beyond what is kept as PNG.
        QTest::newRow("large png") << "shot.png" << encodeImage(noise(2048, 1536), "png") << QSize(1024, 768)
                                   << QByteArray("jpeg");
    }
    void reencodes() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, expected);
        QFETCH(QByteArray, format);
        const ImagePart part = prepare(inMemory(name, bytes));
        QByteArray actual;
        QCOMPARE(decoded(part, &actual).size(), expected);
        QCOMPARE(actual, format);
        // The MIME type travels beside the bytes, so it is held against the format the reader
        // found in them.
        QCOMPARE(part.mimeType, QStringLiteral("image/") + QString::fromLatin1(format));
    }

    // A screenshot stays PNG and loses no pixel; a picture with transparency keeps it.
    void smallPngStaysLossless() {
        const QImage source = noise(300, 300);
        const QByteArray png = encodeImage(source, "png");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Photo.PNG"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        // Closing flushes the file; the intake opens the same path by itself and must find all of
        // it.
        file.close();

        const ImagePart part =
            tavi::test::runTask(ImageIntake(std::make_shared<ChatImagePreparer>()).prepare(path));
        QCOMPARE(part.mimeType, QStringLiteral("image/png"));
        // QImage's comparison also looks at the pixel format, and the PNG reader may choose
        // another one than RGB32, hence the conversion first.
        QCOMPARE(decoded(part).convertToFormat(QImage::Format_RGB32), source);

        QImage badge(64, 64, QImage::Format_ARGB32);
        badge.fill(Qt::transparent);
        for (int y = 16; y < 48; ++y)
            for (int x = 16; x < 48; ++x)
                badge.setPixel(x, y, qRgba(200, 30, 30, 255));
        // A WebP sticker: transparency is what makes it PNG, not where it came from.
        const ImagePart sticker =
            prepare(inMemory(QStringLiteral("sticker.webp"), encodeImage(badge, "webp")));
        QCOMPARE(sticker.mimeType, QStringLiteral("image/png"));
        const QImage back = decoded(sticker);
        // One point outside the opaque square (16 to 47 both ways) and one inside. Only alpha is
        // compared, so colour changes from the WebP encoding don't matter.
        QCOMPARE(qAlpha(back.pixel(2, 2)), 0);
        QCOMPARE(qAlpha(back.pixel(32, 32)), 255);
    }

    // A phone photo: its EXIF block (camera, GPS position) never leaves the machine, its orientation is
    // applied to the pixels.
    void exifJpegFromDisk_data() {
        QTest::addColumn<QString>("path");
        const QString path = m_dir.filePath(QStringLiteral("sideways.jpg"));
        // The file is closed when this function returns, before the test slot opens the path.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(test::sidewaysPhotoJpeg());
        QTest::newRow("made here") << path;
    }
    void exifJpegFromDisk() {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        QVERIFY(original.contains("Exif"));
        // The camera file from recordedExifJpegFromDisk goes through this body too. The exact size
        // and corner colours below are known only for the generated photo, which is recognised by
        // its GPS latitude.
        const bool madeHere = original.contains(test::sidewaysPhotoGpsLatitude());
        QVERIFY(original.size() < 409600);

        const ImagePart part =
            tavi::test::runTask(ImageIntake(std::make_shared<ChatImagePreparer>()).prepare(path));
        QCOMPARE(part.mimeType, QStringLiteral("image/jpeg"));
        const QByteArray sent = QByteArray::fromBase64(part.base64Data.toLatin1());
        QVERIFY(!sent.contains("Exif"));
        QVERIFY(!sent.contains(test::sidewaysPhotoGpsLatitude()));
        QVERIFY(!sent.contains("TestCam"));
        // Upright without a reader's help: the pixels themselves were turned.
        const QImage image = decoded(part);
        QVERIFY(image.height() > image.width());
        if (madeHere) {
            // Stored as 400 × 300, turned a quarter clockwise: stored (x, y) lands at (299 - y,
            // x), so the red at (290, 10) was stored at (10, 9), and the blue at (10, 390) was
            // stored at (390, 289).
            QCOMPARE(image.size(), QSize(300, 400));
            QVERIFY(near(image.pixelColor(290, 10), Qt::red));
            QVERIFY(near(image.pixelColor(10, 390), Qt::blue));
        }
    }
    void recordedExifJpegFromDisk_data() {
        TAVI_REQUIRE_FIXTURES();
        QTest::addColumn<QString>("path");
        QTest::newRow("camera file") << test::fixturePath(QStringLiteral("images/exif-orientation-6.jpg"));
    }
    // QFETCH reads the table of the slot that is running, so this reuses the body as long as its
    // own data slot declares the same "path" column.
    void recordedExifJpegFromDisk() { exifJpegFromDisk(); }

    void failures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("message");
        const QByteArray png = encodeImage(noise(200, 150), "png");
        // An empty file has its own message here, while the preparer alone calls empty input
        // unreadable; the intake has to tell the two apart.
        QTest::newRow("empty file") << "empty.png" << QByteArray() << true << "这张图是空的，换一张试试。";
        QTest::newRow("unreadable") << "gone.jpg" << QByteArray() << false << "读不到这张图，换一张试试。";
        QTest::newRow("random bytes as heic")
            << "IMG_0001.heic" << randomBytes(20000, 5) << true << kUnreadable;
        QTest::newRow("small random bytes as gif")
            << "x.gif" << randomBytes(409600, 3) << true << kUnreadable;
        QTest::newRow("random bytes as png") << "x.png" << randomBytes(3000, 9) << true << kUnreadable;
        QTest::newRow("text named png")
            << "notes.png" << QByteArray("这不是图片，只是一段文字。\nplain text\n") << true << kUnreadable;
        QTest::newRow("truncated png") << "cut.png" << png.left(png.size() / 2) << true << kIncomplete;
        // The PNG signature and header chunk take 8 + 25 = 33 bytes, so 40 bytes give a
        // recognisable PNG with valid dimensions and no pixels.
        QTest::newRow("png header only") << "head.png" << png.left(40) << true << kIncomplete;
        // A few hundred bytes claiming 20000 × 20000: refused from its header, never decoded.
        const QByteArray bomb = test::greyPng(QSize(20000, 20000));
        QVERIFY(bomb.size() < 2000);
        QTest::newRow("pixel bomb") << "bomb.png" << bomb << true << kTooLarge;
    }
    void failures() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QFETCH(QString, message);
        // For the unreadable row the bytes column goes unused: the path does not exist, so the
        // failure comes from reading the file and not from decoding.
        PickedImageFile file = readable ? inMemory(name, bytes)
                                        : PickedImageFile::fromPath(QStringLiteral("/nonexistent/") + name);
        QCOMPARE(failureOf(file), message);
    }

    void exceptionTextForm() {
        QCOMPARE(ImageIntakeException(QStringLiteral("这张图是空的，换一张试试。")).toString(),
                 QStringLiteral("ImageIntakeException: 这张图是空的，换一张试试。"));
    }

private:
    // A member, because the path written by the data slot must still exist when the test slot
    // runs; the folder goes with the test object.
    QTemporaryDir m_dir;
};

// Reading and writing QImage needs no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestImageIntake)
#include "tst_image_intake.moc"
