#include "core/image/image_prep.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavi {

namespace {

const QString kUnreadable = QStringLiteral("这张图我读不了，换一张试试。");

QImage decodeUpright(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Applies the EXIF orientation (and only that transform) to the pixels while decoding.
    reader.setAutoTransform(true);
    QImage image = reader.read(); // a multi-frame image yields its first frame
    if (image.isNull())
        throw ImagePrepException(kUnreadable);
    return image;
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

// A fresh RGB image with only the pixels: no text chunks, colour profile or other metadata survives, and
// transparent areas become white instead of the black a JPEG encoder would make of them.
QImage bareRgb(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGB32);
    if (image.hasAlphaChannel()) {
        out.fill(Qt::white);
        QPainter painter(&out);
        painter.drawImage(0, 0, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    } else {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(out.scanLine(y), rgb.constScanLine(y), static_cast<size_t>(rgb.width()) * 4);
    }
    return out;
}

} // namespace

QByteArray downscaleForChat(const QByteArray& bytes) {
    const QImage clean = bareRgb(shrink(decodeUpright(bytes)));
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(kChatImageJpegQuality);
    writer.setOptimizedWrite(false);
    writer.setProgressiveScanWrite(false);
    if (!writer.write(clean) || jpeg.isEmpty())
        throw ImagePrepException(kUnreadable);
    return jpeg;
}

} // namespace tavi
