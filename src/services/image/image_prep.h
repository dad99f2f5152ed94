#pragma once

#include "core/util/exceptions.h"
#include "services/image/image_preparer.h"

#include <QByteArray>
#include <QString>

namespace tavi {

// An image could not be decoded or re-encoded; only ever seen inside image intake.
class ImagePrepException : public TaviException {
public:
    using TaviException::TaviException;
    QString toString() const { return QStringLiteral("ImagePrepException: ") + message(); }
};

// Longest edge of an image after it has been shrunk for the chat.
inline constexpr int kChatImageMaxEdge = 1024;
// Quality of the re-encoded JPEG.
inline constexpr int kChatImageJpegQuality = 85;
// Most pixels a picked image may have (a 40-megapixel camera's photo). Larger ones are refused from their
// header, before a single pixel is decoded: a PNG of a few hundred bytes can claim 20000 × 20000.
inline constexpr qint64 kChatImageMaxPixels = 40'000'000;
// Largest re-encoded PNG kept as PNG; above it the image travels as JPEG.
inline constexpr qint64 kChatImagePngLimit = 409600;

// Checks and decodes any supported image (refusing what is not an image, is cut short or has more than
// kChatImageMaxPixels pixels), turns it upright by its EXIF orientation, shrinks it (nearest neighbour) so
// its longest edge is at most 1024 px, and re-encodes it from bare pixels, so no metadata survives: PNG when
// it came as PNG or uses transparency and stays within kChatImagePngLimit, JPEG of quality 85 otherwise.
// Throws ImagePrepException with the sentence the user sees. Pure and thread-safe: runs on a worker thread.
PreparedImage prepareForChat(const QByteArray& bytes);

// The same checks, orientation and shrinking, always re-encoded as a JPEG of quality 85 (transparent areas
// white).
QByteArray downscaleForChat(const QByteArray& bytes);

// Sets QImageReader's process-wide allocation limit to what kChatImageMaxPixels needs, once. The limit is
// one unguarded integer shared by every decoding thread, so call this on the main thread before images are
// decoded elsewhere; later calls do nothing.
void installImageDecodeLimit();

// prepareForChat as an ImagePreparer; a refusal is its sentence. Building one installs the decode limit, so
// build it on the main thread.
class ChatImagePreparer final : public ImagePreparer {
public:
    ChatImagePreparer();
    std::variant<PreparedImage, QString> prepare(const QByteArray& bytes) const override;
};

} // namespace tavi
