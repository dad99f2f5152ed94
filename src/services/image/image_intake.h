#pragma once

#include "core/models/chat_message.h"
#include "core/util/exceptions.h"
#include "services/image/image_preparer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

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

// Turns a picked image into what a chat message carries. Every image is decoded on a worker thread whatever
// its size or name, so nothing that is not a whole image of sane size is accepted, and it is re-encoded from
// its pixels, so nothing but the pixels (no EXIF, no GPS position) leaves the machine (the preparer's part:
// ChatImagePreparer, image_prep.h).
class ImageIntake {
public:
    explicit ImageIntake(std::shared_ptr<const ImagePreparer> preparer)
        : m_preparer(std::move(preparer)) {}

    QCoro::Task<ImagePart> prepare(PickedImageFile file) const;
    QCoro::Task<ImagePart> prepare(QString path) const { return prepare(PickedImageFile::fromPath(path)); }

private:
    friend class ::TestImageIntake;

    // Worker entry: the prepared image, or the sentence that refuses it.
    static std::variant<PreparedImage, QString> prepareEntry(std::shared_ptr<const ImagePreparer> preparer,
                                                             QByteArray bytes);

    std::shared_ptr<const ImagePreparer> m_preparer;
};

} // namespace tavi
