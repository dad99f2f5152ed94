/*
 * Checks that downscaleForChat turns image bytes into an upright JPEG whose longer side is at most
 * 1024 pixels, and that it throws on bytes it cannot decode. The pixel tests take encoded bytes,
 * built here or supplied by the test helpers, pass them through downscaleForChat and decode the
 * answer again to look at its size and colours. The metadata tests search the raw output bytes
 * instead, since decoding would hide leftovers. No state is shared between tests, so their order
 * does not matter.
 */
#include "core/image/image_prep.h"
#include "support/test_env.h"
#include "support/test_images.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>

using namespace tavi;
using tavi::test::encodeImage;

namespace {

// Bytes that cannot be read give a null image, so a size check on the result also catches a failed
// decode.
QImage decode(const QByteArray& bytes, QByteArray* format = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Pixels must come back exactly as stored: a result that still relied on an orientation tag
    // would then show up sideways.
    reader.setAutoTransform(false);
    if (format)
        *format = reader.format();
    return reader.read();
}

// Qt reads GIF but cannot write it. This writes frames of 4-colour pixels with an LZW stream that resets
// its table every two codes, so every code stays 3 bits wide: large but valid.
QByteArray gifOf(int w, int h, const QList<int>& frameColours) {
    QByteArray out("GIF89a");
    // GIF numbers are stored low byte first: 1500 (0x05DC) goes out as DC 05.
    auto u16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    u16(w);
    u16(h);
    out.append(char(0xf1)); // global table of 4 colours
    out.append(char(0));
    out.append(char(0));
    out.append(QByteArray::fromHex("ff0000"
                                   "00ff00"
                                   "0000ff"
                                   "ffffff"));
    if (frameColours.size() > 1)
        out.append(QByteArray::fromHex("21ff0b4e45545343415045322e30030100000021f9040400000000"));
    for (int colour : frameColours) {
        out.append(char(0x2c));
        u16(0);
        u16(0);
        u16(w);
        u16(h);
        out.append(char(0));
        out.append(char(2)); // minimum code size
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Codes are packed from the low bit up. For colour 2 the codes 4, 2, 2 give 4 + 16 + 128 =
        // 148, so after nine bits the byte 0x94 goes out and one bit waits for the next code.
        auto put = [&](int code) {
            bits |= quint32(code) << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        const qint64 pixels = qint64(w) * h;
        for (qint64 i = 0; i < pixels; ++i) {
            if (i % 2 == 0)
                put(4); // clear
            put(colour);
        }
        put(5); // end
        // The total is rarely a whole number of bytes: 1500 × 100 pixels make 225001 codes or
        // 675003 bits, which leaves 3 bits for a last, zero-padded byte.
        if (count > 0)
            data.append(char(bits & 0xff));
        // A block's length is a single byte, hence at most 255 bytes each; the zero length written
        // after the loop ends the frame's data.
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
    }
    out.append(char(0x3b));
    return out;
}

QImage solid(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return image;
}

// JPEG is lossy, so colours are compared per channel with some slack. All three channels must be
// close, which keeps pure red, blue and white clearly apart.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

class TestImagePrep : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resizesToLongestEdge_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("landscape jpeg") << encodeImage(solid(4000, 3000), "jpeg") << QSize(1024, 768);
        QTest::newRow("portrait jpeg") << encodeImage(solid(3000, 4000), "jpeg") << QSize(768, 1024);
        QTest::newRow("square png") << encodeImage(solid(2048, 2048), "png") << QSize(1024, 1024);
        // 1001 × 1024 / 3000 is 341.67, so cutting off the fraction would give 341.
        QTest::newRow("rounds to nearest") << encodeImage(solid(3000, 1001), "png") << QSize(1024, 342);
        // 2 × 1024 / 5000 is 0.41, which rounds to 0; the short side must be held at 1 or the
        // image would be empty.
        QTest::newRow("thin strip keeps a pixel") << encodeImage(solid(5000, 2), "png") << QSize(1024, 1);
        QTest::newRow("at the limit keeps size") << encodeImage(solid(1024, 200), "jpeg") << QSize(1024, 200);
        QTest::newRow("small bmp keeps size") << encodeImage(solid(64, 48), "bmp") << QSize(64, 48);
        QTest::newRow("gif") << gifOf(1500, 100, {2}) << QSize(1024, 68);
        QTest::newRow("webp") << encodeImage(solid(1200, 1200), "webp") << QSize(1024, 1024);
    }
    void resizesToLongestEdge() {
        QFETCH(QByteArray, input);
        QFETCH(QSize, expected);
        QByteArray format;
        const QImage out = decode(downscaleForChat(input), &format);
        QCOMPARE(format, QByteArray("jpeg"));
        QCOMPARE(out.size(), expected);
    }

    void nearestNeighbourKeepsHardEdges() {
        // One-pixel stripes shrunk by half: nearest sampling picks every other column (one pure colour),
        // smoothing would blend neighbours into grey.
        QImage stripes(2048, 16, QImage::Format_RGB32);
        for (int x = 0; x < 2048; ++x)
            for (int y = 0; y < 16; ++y)
                stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        const QImage out = decode(downscaleForChat(encodeImage(stripes, "png")));
        QCOMPARE(out.size(), QSize(1024, 8));
        // Blended stripes would land near 128. The limits 30 and 225 leave room for JPEG noise
        // around pure black or white.
        const int grey = qGray(out.pixel(512, 4));
        QVERIFY2(grey < 30 || grey > 225, qPrintable(QString::number(grey)));
    }

    // A photo taken sideways: stored 400 × 300 with EXIF orientation 6 and the camera make "TestCam".
    void exifOrientationIsAppliedAndStripped_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("made here") << test::sidewaysPhotoJpeg();
    }
    void exifOrientationIsAppliedAndStripped() {
        QFETCH(QByteArray, input);
        // Without these two checks the test would pass on an input that never carried the
        // metadata.
        QVERIFY(input.contains("Exif"));
        QVERIFY(input.contains("TestCam"));

        const QByteArray out = downscaleForChat(input);
        QVERIFY(!out.contains("Exif"));
        QVERIFY(!out.contains("TestCam"));
        const QImage image = decode(out);
        QCOMPARE(image.size(), QSize(300, 400));
        // Stored top-left red block ends up top-right once upright; the blue one bottom-left.
        QVERIFY(near(image.pixelColor(290, 10), Qt::red));
        QVERIFY(near(image.pixelColor(10, 390), Qt::blue));
        // A mirrored result could have the right size and still keep red at the top left.
        QVERIFY(!near(image.pixelColor(10, 10), Qt::red));
    }
    void recordedExifOrientation_data() {
        TAVI_REQUIRE_FIXTURES();
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("camera file") << test::readTestFile(
            test::fixturePath(QStringLiteral("images/exif-orientation-6.jpg")));
    }
    // QFETCH reads the row of the test that is running, so the shared body gets the camera file
    // here. That file must therefore meet the same size, colour and "TestCam" checks.
    void recordedExifOrientation() { exifOrientationIsAppliedAndStripped(); }

    void animatedGifGivesFirstFrame() {
        // The frames are red, blue, green, so taking a later one changes the colour.
        const QImage out = decode(downscaleForChat(gifOf(40, 30, {0, 2, 1})));
        QCOMPARE(out.size(), QSize(40, 30));
        QVERIFY(near(out.pixelColor(20, 15), Qt::red));
    }

    void transparencyBecomesWhite() {
        QImage clear(40, 40, QImage::Format_ARGB32);
        // Qt::transparent is black with zero alpha; merely dropping the alpha channel would give
        // black, not white.
        clear.fill(Qt::transparent);
        const QImage out = decode(downscaleForChat(encodeImage(clear, "png")));
        QVERIFY(near(out.pixelColor(20, 20), Qt::white));
    }

    void metadataTextIsDropped() {
        QImage tagged = solid(32, 32);
        tagged.setText(QStringLiteral("Comment"), QStringLiteral("secret-location"));
        const QByteArray input = encodeImage(tagged, "png");
        QVERIFY(input.contains("secret-location"));
        QVERIFY(!downscaleForChat(input).contains("secret-location"));
    }

    void undecodableFails_data() {
        QTest::addColumn<QByteArray>("input");
        QByteArray noise(4096, Qt::Uninitialized);
        // The fixed seed makes the noise the same on each run, so a failure can be repeated.
        QRandomGenerator gen(7);
        for (auto& c : noise)
            c = char(gen.bounded(256));
        QTest::newRow("random bytes") << noise;
        QTest::newRow("empty") << QByteArray();
        // 40 bytes hold the PNG signature and the whole header chunk (8 + 25 bytes) but no pixels,
        // so the size is readable while decoding must still fail.
        QTest::newRow("truncated png header") << encodeImage(solid(64, 64), "png").left(40);
    }
    void undecodableFails() {
        QFETCH(QByteArray, input);
        try {
            downscaleForChat(input);
            QFAIL("expected ImagePrepException");
        } catch (const ImagePrepException& e) {
            QCOMPARE(e.message(), QStringLiteral("这张图我读不了，换一张试试。"));
            QCOMPARE(e.toString(), QStringLiteral("ImagePrepException: 这张图我读不了，换一张试试。"));
        }
    }
};

QTEST_GUILESS_MAIN(TestImagePrep)
#include "tst_image_prep.moc"
