#pragma once

#include "core/models/chat_message.h"
#include "core/util/exceptions.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class TestImageIntake;

namespace tavi {

// A picked image could not be turned into an attachment; message() is the notice the chat page shows.
class ImageIntakeException : public TaviException {
public:
    using TaviException::TaviException;
    QString toString() const { return QStringLiteral("ImageIntakeException: ") + message(); }
};

// A file the user picked: its name and a way to read all of its bytes (nothing when it cannot be read).
struct PickedImageFile {
    QString name;
    std::function<std::optional<QByteArray>()> readAll;

    // A file on disk, read when needed.
    static PickedImageFile fromPath(const QString& path);
};

// Turns a picked image into what a chat message carries: small images of the four common types travel as
// they are; anything larger or of another type is downscaled and re-encoded as JPEG on a worker thread.
class ImageIntake {
public:
    QCoro::Task<ImagePart> prepare(PickedImageFile file) const;
    QCoro::Task<ImagePart> prepare(QString path) const { return prepare(PickedImageFile::fromPath(path)); }

    // Largest file passed through unchanged.
    static constexpr qint64 kPassThroughLimit = 409600;

private:
    friend class ::TestImageIntake;

    // The type of the four that travel unchanged, by file extension; nothing for any other.
    static std::optional<QString> mimeOf(const QString& fileName);
    // Worker entry: the JPEG bytes, or nothing when the image could not be decoded or encoded.
    static std::optional<QByteArray> prepareEntry(QByteArray bytes);
    static QCoro::Task<std::optional<QByteArray>> onWorker(QByteArray bytes);
};

} // namespace tavi
