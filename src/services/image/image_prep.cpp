#include "services/image/image_prep.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tavi {

namespace {

const QString kUnreadable = QStringLiteral("这张图我读不了，换一张试试。");
const QString kIncomplete = QStringLiteral("这张图不完整或者坏了，换一张试试。");
const QString kTooLarge = QStringLiteral("这张图太大了，我打不开，换一张小点的试试。");

// Decoding is budgeted as 4 bytes a pixel, what nearly every decoder produces and what the pixels become
// before encoding anyway; a wider format (16 bits a channel) is allowed proportionally fewer pixels.
constexpr qint64 kDecodeBudget = kChatImageMaxPixels * 4;

bool overBudget(QSize size, QImage::Format format) {
    const int depth = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    return qint64(size.width()) * size.height() * std::max(4, depth / 8) > kDecodeBudget;
}

quint32 le32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 le16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// Some decoders turn a file cut short into a whole picture, the missing part grey or blank. These are the
// formats where that happens, each checked for the end its layout requires; the others fail on their own.
bool endsWhole(const QByteArray& format, const QByteArray& b) {
    if (format == "jpeg") {
        // Scan data never holds FF D9 (an FF there is followed by 00), so the end-of-image marker must come
        // after the last start-of-scan. Anything after it (a phone's trailer) is fine.
        const qsizetype scan = b.lastIndexOf(QByteArrayView("\xff\xda", 2));
        return scan >= 0 && b.indexOf(QByteArrayView("\xff\xd9", 2), scan + 2) > scan;
    }
    if (format == "gif") {
        // The trailer byte ends every GIF; some writers pad the file with zeros after it.
        qsizetype end = b.size();
        while (end > 0 && b.at(end - 1) == '\0')
            --end;
        return end > 0 && b.at(end - 1) == ';';
    }
    if (format == "bmp" && b.size() >= 26) {
        // Uncompressed rows have a fixed size, so the header says where the last one ends.
        const quint32 dib = le32(b, 14);
        qint64 width = 0;
        qint64 height = 0;
        int bits = 0;
        quint32 compression = 0;
        if (dib == 12) {
            width = le16(b, 18);
            height = le16(b, 20);
            bits = le16(b, 24);
        } else if (dib >= 40 && b.size() >= 34) {
            width = qint32(le32(b, 18));
            height = qint32(le32(b, 22));
            bits = le16(b, 28);
            compression = le32(b, 30);
        } else {
            return true;
        }
        const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
        if (!uncompressed || std::abs(width) > 65535 || std::abs(height) > 65535 || bits > 64)
            return true; // compressed rows, or a header the decoder refuses by itself
        const qint64 rowBytes = (std::abs(width) * bits + 31) / 32 * 4;
        return qint64(b.size()) >= qint64(le32(b, 10)) + rowBytes * std::abs(height);
    }
    return true;
}

// A decoded image and the format its content was recognised as ("png", "jpeg", …).
struct Decoded {
    QImage image;
    QByteArray format;
};

Decoded decodeUpright(const QByteArray& bytes) {
    installImageDecodeLimit();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Applies the EXIF orientation (and only that transform) to the pixels while decoding.
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty())
        throw ImagePrepException(kUnreadable); // no decoder recognises the content
    // The header's size, before anything is decoded; a decoder that cannot tell is held by the allocation
    // limit, and its result is measured below.
    const QSize claimed = reader.size();
    if (claimed.isValid() && overBudget(claimed, reader.imageFormat()))
        throw ImagePrepException(kTooLarge);
    if (!endsWhole(format, bytes))
        throw ImagePrepException(kIncomplete);
    QImage image = reader.read(); // a multi-frame image yields its first frame
    // Its signature was recognised, so this is an image of that format that is cut short or damaged.
    if (image.isNull())
        throw ImagePrepException(kIncomplete);
    if (overBudget(image.size(), image.format()))
        throw ImagePrepException(kTooLarge);
    return {std::move(image), format};
}

QImage shrink(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    const int longest = h < w ? w : h;
    if (longest <= kChatImageMaxEdge)
        return image;
    int newW = kChatImageMaxEdge;
    int newH = kChatImageMaxEdge;
    if (w < h)
        newW = static_cast<int>(std::lround(double(kChatImageMaxEdge) * w / h));
    else
        newH = static_cast<int>(std::lround(double(kChatImageMaxEdge) * h / w));
    return image.scaled(std::max(newW, 1), std::max(newH, 1), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// A fresh image of the given format holding only the pixels: no text chunks, colour profile or other
// metadata of the source survives.
QImage barePixels(const QImage& image, QImage::Format format) {
    const QImage converted = image.convertToFormat(format);
    QImage out(converted.size(), format);
    for (int y = 0; y < converted.height(); ++y)
        std::memcpy(out.scanLine(y), converted.constScanLine(y), static_cast<size_t>(converted.width()) * 4);
    return out;
}

// Opaque pixels only; transparent areas become white instead of the black a JPEG encoder would make of them.
QImage bareRgb(const QImage& image) {
    if (!image.hasAlphaChannel())
        return barePixels(image, QImage::Format_RGB32);
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    painter.end();
    return out;
}

// Whether any pixel is less than opaque (an alpha channel alone says nothing: most are all 255).
bool usesTransparency(const QImage& image) {
    if (!image.hasAlphaChannel())
        return false;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return true;
        }
    }
    return false;
}

QByteArray encode(const QImage& image, const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (qstrcmp(format, "jpeg") == 0) {
        writer.setQuality(kChatImageJpegQuality);
        writer.setOptimizedWrite(false);
        writer.setProgressiveScanWrite(false);
    }
    if (!writer.write(image) || out.isEmpty())
        throw ImagePrepException(kUnreadable);
    return out;
}

} // namespace

void installImageDecodeLimit() {
    static const bool installed = [] {
        QImageReader::setAllocationLimit(int((kDecodeBudget + (1 << 20) - 1) >> 20));
        return true;
    }();
    Q_UNUSED(installed);
}

PreparedImage prepareForChat(const QByteArray& bytes) {
    const Decoded decoded = decodeUpright(bytes);
    const QImage image = shrink(decoded.image);
    // Screenshots and drawings (what usually comes as PNG) keep their hard edges, and transparency stays
    // transparent, as long as the PNG stays small; photos and anything larger travel as JPEG.
    const bool transparent = usesTransparency(image);
    if (decoded.format == "png" || transparent) {
        QByteArray png =
            encode(transparent ? barePixels(image, QImage::Format_ARGB32) : bareRgb(image), "png");
        if (png.size() <= kChatImagePngLimit)
            return {std::move(png), QStringLiteral("image/png")};
    }
    return {encode(bareRgb(image), "jpeg"), QStringLiteral("image/jpeg")};
}

QByteArray downscaleForChat(const QByteArray& bytes) {
    return encode(bareRgb(shrink(decodeUpright(bytes).image)), "jpeg");
}

ChatImagePreparer::ChatImagePreparer() {
    installImageDecodeLimit();
}

std::variant<PreparedImage, QString> ChatImagePreparer::prepare(const QByteArray& bytes) const {
    try {
        return prepareForChat(bytes);
    } catch (const ImagePrepException& e) {
        return e.message();
    }
}

} // namespace tavi
