/*
 * Checks the two functions that make an image ready for chat: downscaleForChat, whose results here
 * are JPEG, and prepareForChat, which can keep a PNG as PNG. Inputs are drawn in memory and
 * encoded by Qt, or built byte by byte where Qt has no writer, then passed in as raw bytes; the
 * output is decoded again and compared by size, format, colour and leftover metadata. Broken or
 * oversized inputs go through both functions, which must throw the same ImagePrepException. Inputs
 * that are meant to carry metadata are first checked to contain it, so that its absence afterwards
 * proves something.
 */
#include "services/image/image_prep.h"
#include "support/test_env.h"
#include "support/test_images.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>

using namespace tavi;
using tavi::test::encodeImage;

namespace {

QImage decode(const QByteArray& bytes, QByteArray* format = nullptr) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Leaves the pixels as stored, so an orientation that was only passed on as metadata would
    // show as a sideways picture.
    reader.setAutoTransform(false);
    if (format)
        *format = reader.format();
    return reader.read();
}

// Qt reads GIF but cannot write it. This writes frames of 4-colour pixels with an LZW stream that resets
// its table every two codes, so every code stays 3 bits wide: large but valid.
QByteArray gifOf(int w, int h, const QList<int>& frameColours) {
    QByteArray out("GIF89a");
    // GIF stores its 16-bit numbers low byte first.
    auto u16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    u16(w);
    u16(h);
    // The top bit announces the global table and the low three bits hold its size: a value of 1
    // means 2^(1+1) = 4 entries.
    out.append(char(0xf1)); // global table of 4 colours
    out.append(char(0));
    out.append(char(0));
    // Callers pass indexes into this table; entry 0 is the red that animatedGifGivesFirstFrame
    // looks for.
    out.append(QByteArray::fromHex("ff0000"
                                   "00ff00"
                                   "0000ff"
                                   "ffffff"));
    // These extra bytes are written once, ahead of the first frame, and only for several frames; a
    // single-frame file goes without them.
    if (frameColours.size() > 1)
        out.append(QByteArray::fromHex("21ff0b4e45545343415045322e30030100000021f9040400000000"));
    for (int colour : frameColours) {
        // Each frame starts at 0, 0 and covers the whole canvas; the zero after its size means it
        // has no colour table of its own and uses the global one.
        out.append(char(0x2c));
        u16(0);
        u16(0);
        u16(w);
        u16(h);
        out.append(char(0));
        // With 2 bits, codes 0 to 3 are colours, 4 clears the table and 5 ends the data, and the
        // first codes are 3 bits wide.
        out.append(char(2)); // minimum code size
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Packs codes from the low bit up and emits each full byte. For colour 2 the first codes
        // are 4, 2, 2: 4 + (2 << 3) + (2 << 6) = 148, so 0x94 goes out and one bit stays behind
        // for the next code.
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
        // After a clear the second colour adds entry 6; going on would fill entry 7 and make the
        // decoder expect 4-bit codes. Clearing before every even pixel prevents that, at three
        // codes for two pixels: 300 × 200 gives 90,000 codes plus the end code.
        for (qint64 i = 0; i < pixels; ++i) {
            if (i % 2 == 0)
                put(4); // clear
            put(colour);
        }
        put(5); // end
        // Flushes the bits that did not fill a byte. At 300 × 200 there are 270,003 bits, so the
        // last three, the end code itself, would be lost without this.
        if (count > 0)
            data.append(char(bits & 0xff));
        // GIF data comes in blocks of at most 255 bytes, each after its length. The 33,751 bytes
        // of a 300 × 200 frame make 132 full blocks and one of 91.
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        // A block of length zero ends the frame's data; the 0x3b after the last frame ends the
        // file.
        out.append(char(0));
    }
    out.append(char(0x3b));
    return out;
}

// Vertical stripes of four colours: detail that does not compress to nothing.
QImage stripes() {
    // Stripes are 3 pixels wide and move on by one colour every 7 rows: at (10, 15) the index is
    // (3 + 2) % 4 = 1. The truncation rows need such detail, so that a cut really loses picture
    // data.
    QImage image(300, 200, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(220, 40, 40), qRgb(40, 160, 60), qRgb(30, 60, 200), qRgb(250, 250, 250)};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, colours[(x / 3 + y / 7) % 4]);
    return image;
}

QImage solid(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return image;
}

// Allows for JPEG loss: each channel may differ by up to 39.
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
        // 1001 * 1024 / 3000 = 341.67, which must become 342 and not be cut to 341.
        QTest::newRow("rounds to nearest") << encodeImage(solid(3000, 1001), "png") << QSize(1024, 342);
        // 2 * 1024 / 5000 = 0.41 would round to zero, and an image without height can't be
        // encoded, so one pixel is the floor.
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
        // JPEG is expected for the PNG, GIF, BMP and WebP rows too: keeping PNG is up to
        // prepareForChat.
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
        // Smoothing would give a middle grey near 128; the bounds leave 30 levels at either end
        // for JPEG loss.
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
        // Red belongs in one corner only, so a top edge that is red all along fails here.
        QVERIFY(!near(image.pixelColor(10, 10), Qt::red));
    }
    void recordedExifOrientation_data() {
        TAVI_REQUIRE_FIXTURES();
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("camera file") << test::readTestFile(
            test::fixturePath(QStringLiteral("images/exif-orientation-6.jpg")));
    }
    // Shares the body and its "input" column, so the camera file has to meet the same exact
    // checks: "TestCam" in the input, 300 × 400 afterwards, red and blue in the same corners.
    void recordedExifOrientation() { exifOrientationIsAppliedAndStripped(); }

    void animatedGifGivesFirstFrame() {
        // The frames are red, blue and green in that order, so taking a later one gives a clearly
        // different colour.
        const QImage out = decode(downscaleForChat(gifOf(40, 30, {0, 2, 1})));
        QCOMPARE(out.size(), QSize(40, 30));
        QVERIFY(near(out.pixelColor(20, 15), Qt::red));
    }

    void transparencyBecomesWhite() {
        QImage clear(40, 40, QImage::Format_ARGB32);
        // Qt::transparent is black with zero alpha, so merely dropping the alpha channel for JPEG
        // would give black; white shows that the picture was laid on a background.
        clear.fill(Qt::transparent);
        const QImage out = decode(downscaleForChat(encodeImage(clear, "png")));
        QVERIFY(near(out.pixelColor(20, 20), Qt::white));
    }

    void metadataTextIsDropped() {
        QImage tagged = solid(32, 32);
        tagged.setText(QStringLiteral("Comment"), QStringLiteral("secret-location"));
        const QByteArray input = encodeImage(tagged, "png");
        // If the encoder left the text out or compressed it, the check below would pass without
        // proving anything.
        QVERIFY(input.contains("secret-location"));
        QVERIFY(!downscaleForChat(input).contains("secret-location"));
    }

    void undecodableFails_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        const QString unreadable = QStringLiteral("这张图我读不了，换一张试试。");
        const QString incomplete = QStringLiteral("这张图不完整或者坏了，换一张试试。");
        const QString tooLarge = QStringLiteral("这张图太大了，我打不开，换一张小点的试试。");
        QByteArray noise(4096, Qt::Uninitialized);
        QRandomGenerator gen(7);
        for (auto& c : noise)
            c = char(gen.bounded(256));
        QTest::newRow("random bytes") << noise << unreadable;
        QTest::newRow("empty") << QByteArray() << unreadable;
        QTest::newRow("truncated png header") << encodeImage(solid(64, 64), "png").left(40) << incomplete;
        // These decoders make a whole picture of a file cut short (grey or blank where data is missing).
        const QByteArray jpeg = encodeImage(stripes(), "jpeg", 90);
        QTest::newRow("truncated jpeg") << jpeg.left(jpeg.size() * 2 / 3) << incomplete;
        // A JPEG ends in a two-byte marker, so these two bytes are the smallest cut that leaves
        // all picture data in place but the file unfinished.
        QTest::newRow("jpeg without its end marker") << jpeg.left(jpeg.size() - 2) << incomplete;
        const QByteArray gif = gifOf(300, 200, {2});
        QTest::newRow("truncated gif") << gif.left(gif.size() / 2) << incomplete;
        const QByteArray bmp = encodeImage(stripes(), "bmp");
        // 100 bytes is less than one row of 300 pixels, so even a partly missing row counts as
        // incomplete.
        QTest::newRow("truncated bmp") << bmp.left(bmp.size() - 100) << incomplete;
        // The bound is in the header, checked before decoding; the pixel data here holds one row.
        QTest::newRow("just over 40 megapixels") << test::greyPng(QSize(8000, 5001)) << tooLarge;
        // Ten times the bound, while the row above, 8000 × 5001 = 40,008,000 pixels, exceeds it by
        // a single line.
        QTest::newRow("20000 x 20000") << test::greyPng(QSize(20000, 20000)) << tooLarge;
        // 16 bits a channel decode to 8 bytes a pixel: half the pixels fit.
        QTest::newRow("25 megapixels at 16 bits") << test::greyPng(QSize(5000, 5000), 16) << tooLarge;
    }
    void undecodableFails() {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        // Both functions must refuse the input with the same message; the returned values are of
        // no interest, only the exception.
        for (const bool keepFormat : {false, true}) {
            try {
                if (keepFormat)
                    prepareForChat(input);
                else
                    downscaleForChat(input);
                QFAIL("expected ImagePrepException");
            } catch (const ImagePrepException& e) {
                QCOMPARE(e.message(), message);
                QCOMPARE(e.toString(), QStringLiteral("ImagePrepException: ") + message);
            }
        }
    }

    // What a phone camera makes fits: the decoder is allowed the memory 40 megapixels take.
    void largestPhotosAreDecoded() {
        // 35 million pixels, under the bound of 40 million; the last argument equals the height,
        // unlike in the rows refused from their header. The expected height is 5000 * 1024 / 7000
        // = 731.4, rounded to 731, and flat grey compresses well enough to stay PNG.
        const PreparedImage out = prepareForChat(test::greyPng(QSize(7000, 5000), 8, 5000));
        QCOMPARE(out.mimeType, QStringLiteral("image/png"));
        const QImage image = decode(out.bytes);
        QCOMPARE(image.size(), QSize(1024, 731));
        QVERIFY(near(image.pixelColor(512, 365), QColor(0x7f, 0x7f, 0x7f)));
    }

    // The file whole is what is accepted: complete files of the formats checked for their end still pass.
    void wholeFilesPass_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("mime");
        const QByteArray jpeg = encodeImage(stripes(), "jpeg", 90);
        QTest::newRow("jpeg") << jpeg << "image/jpeg";
        // Bytes after the end marker are accepted, so the completeness check can't simply compare
        // the last two bytes of the file. The zero-padded GIF below makes the same demand.
        QTest::newRow("jpeg with a trailer") << jpeg + QByteArray("camera trailer") << "image/jpeg";
        QTest::newRow("gif") << gifOf(300, 200, {2}) << "image/jpeg";
        QTest::newRow("gif padded with zeros") << gifOf(300, 200, {2}) + QByteArray(16, '\0') << "image/jpeg";
        QTest::newRow("bmp") << encodeImage(stripes(), "bmp") << "image/jpeg";
        QTest::newRow("png") << encodeImage(stripes(), "png") << "image/png";
    }
    void wholeFilesPass() {
        QFETCH(QByteArray, input);
        QFETCH(QString, mime);
        const PreparedImage out = prepareForChat(input);
        QCOMPARE(out.mimeType, mime);
        QVERIFY(!decode(out.bytes).isNull());
    }

    void pngKeepsNoMetadata() {
        QImage tagged = solid(32, 32);
        tagged.setText(QStringLiteral("Comment"), QStringLiteral("secret-location"));
        // A colour space other than sRGB makes the PNG writer embed a profile in an iCCP chunk,
        // which gives the test a second kind of metadata to look for.
        tagged.setColorSpace(QColorSpace::DisplayP3);
        const QByteArray input = encodeImage(tagged, "png");
        QVERIFY(input.contains("secret-location"));
        QVERIFY(input.contains("iCCP"));
        const PreparedImage out = prepareForChat(input);
        QCOMPARE(out.mimeType, QStringLiteral("image/png"));
        QVERIFY(!out.bytes.contains("secret-location"));
        QVERIFY(!out.bytes.contains("iCCP"));
        // Looks for the chunk type as well as the text, so a text chunk with other content is
        // caught too.
        QVERIFY(!out.bytes.contains("tEXt"));
    }
};

QTEST_GUILESS_MAIN(TestImagePrep)
#include "tst_image_prep.moc"
