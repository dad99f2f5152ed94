#include "support/test_images.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

namespace tavi::test {

QByteArray encodeImage(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot encode test image");
    return bytes;
}

namespace {

void appendU16(QByteArray& out, quint16 v) {
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}

void appendU32(QByteArray& out, quint32 v) {
    appendU16(out, quint16(v >> 16));
    appendU16(out, quint16(v & 0xffff));
}

// An APP1 segment holding a big-endian TIFF header and one directory with two entries: Make and Orientation.
QByteArray exifSegment(quint16 orientation, const QByteArray& make) {
    QByteArray tiff("MM");
    appendU16(tiff, 42);
    appendU32(tiff, 8); // the directory follows the header
    appendU16(tiff, 2); // entries, sorted by tag
    const quint32 makeOffset = 8 + 2 + 2 * 12 + 4;
    appendU16(tiff, 0x010f); // Make: ASCII, stored after the directory
    appendU16(tiff, 2);
    appendU32(tiff, quint32(make.size() + 1));
    appendU32(tiff, makeOffset);
    appendU16(tiff, 0x0112); // Orientation: one SHORT, in place
    appendU16(tiff, 3);
    appendU32(tiff, 1);
    appendU16(tiff, orientation);
    appendU16(tiff, 0);
    appendU32(tiff, 0); // no next directory
    tiff.append(make);
    tiff.append('\0');

    const QByteArray payload = QByteArray("Exif", 4) + QByteArray(2, '\0') + tiff;
    QByteArray segment("\xff\xe1", 2);
    appendU16(segment, quint16(payload.size() + 2));
    return segment + payload;
}

} // namespace

QByteArray sidewaysPhotoJpeg() {
    QImage stored(400, 300, QImage::Format_RGB32);
    stored.fill(Qt::white);
    for (int y = 0; y < 75; ++y) {
        for (int x = 0; x < 100; ++x) {
            stored.setPixel(x, y, qRgb(255, 0, 0));
            stored.setPixel(399 - x, 299 - y, qRgb(0, 0, 255));
        }
    }
    QByteArray jpeg = encodeImage(stored, "jpeg", 95);
    // Right after the start-of-image marker, where cameras put it.
    jpeg.insert(2, exifSegment(6, QByteArrayLiteral("TestCam")));
    return jpeg;
}

} // namespace tavi::test
