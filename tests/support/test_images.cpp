#include "support/test_images.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include <algorithm>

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

// The sideways photo's GPS latitude, 31° 13' 51.23" as three big-endian RATIONALs.
QByteArray gpsLatitude() {
    QByteArray out;
    for (quint32 v : {31u, 1u, 13u, 1u, 5123u, 100u})
        appendU32(out, v);
    return out;
}

void appendEntry(QByteArray& out, quint16 tag, quint16 type, quint32 count, quint32 value) {
    appendU16(out, tag);
    appendU16(out, type);
    appendU32(out, count);
    appendU32(out, value);
}

// An APP1 segment holding a big-endian TIFF header and two directories, as a phone writes them: the first
// with Make, Orientation and the pointer to the second, the GPS one, with a latitude and its reference.
QByteArray exifSegment(quint16 orientation, const QByteArray& make) {
    QByteArray tiff("MM");
    appendU16(tiff, 42);
    appendU32(tiff, 8); // the first directory follows the header
    const quint32 makeOffset = 8 + 2 + 3 * 12 + 4;
    const quint32 gpsOffset = quint32(makeOffset + make.size() + 1 + (make.size() + 1) % 2);
    const quint32 latitudeOffset = gpsOffset + 2 + 2 * 12 + 4;
    appendU16(tiff, 3);                                                 // entries, sorted by tag
    appendEntry(tiff, 0x010f, 2, quint32(make.size() + 1), makeOffset); // Make: ASCII, after the directory
    appendU16(tiff, 0x0112);                                            // Orientation: one SHORT, in place
    appendU16(tiff, 3);
    appendU32(tiff, 1);
    appendU16(tiff, orientation);
    appendU16(tiff, 0);
    appendEntry(tiff, 0x8825, 4, 1, gpsOffset); // GPSInfo: where the GPS directory starts
    appendU32(tiff, 0);                         // no next directory
    tiff.append(make);
    tiff.append('\0');
    if (tiff.size() % 2)
        tiff.append('\0');
    appendU16(tiff, 2);
    appendEntry(tiff, 0x0001, 2, 2, quint32('N') << 24); // GPSLatitudeRef "N", in place
    appendEntry(tiff, 0x0002, 5, 3, latitudeOffset);     // GPSLatitude: three RATIONALs
    appendU32(tiff, 0);
    tiff.append(gpsLatitude());

    const QByteArray payload = QByteArray("Exif", 4) + QByteArray(2, '\0') + tiff;
    QByteArray segment("\xff\xe1", 2);
    appendU16(segment, quint16(payload.size() + 2));
    return segment + payload;
}

quint32 crc32Of(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray out;
    appendU32(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    appendU32(out, crc32Of(typed));
    return out;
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

QByteArray sidewaysPhotoGpsLatitude() {
    return gpsLatitude();
}

QByteArray greyPng(QSize size, int bitDepth, int rows) {
    QByteArray header;
    appendU32(header, quint32(size.width()));
    appendU32(header, quint32(size.height()));
    header.append(char(bitDepth));
    header.append(char(2)); // RGB
    header.append(QByteArray(3, '\0'));
    // Each row: filter type 0 (none), then its samples.
    QByteArray row(1 + qsizetype(size.width()) * 3 * bitDepth / 8, '\x7f');
    row[0] = '\0';
    // qCompress puts a length before its zlib stream; PNG wants the stream alone.
    const QByteArray pixels = qCompress(row.repeated(std::min(rows, size.height()))).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", pixels) +
           pngChunk("IEND", {});
}

} // namespace tavi::test
