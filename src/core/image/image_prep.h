#pragma once

#include "core/util/exceptions.h"

#include <QByteArray>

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

// Decodes any supported image, turns it upright by its EXIF orientation, shrinks it (nearest neighbour) so
// its longest edge is at most 1024 px, and re-encodes it as a JPEG of quality 85 carrying no metadata.
// Pure and thread-safe: runs on a worker thread.
QByteArray downscaleForChat(const QByteArray& bytes);

} // namespace tavi
