/*
 * Reads a picked file in the calling coroutine, has a worker thread prepare its bytes, and returns
 * the result as base64 text with its MIME type. Read errors, empty files, refusals and worker
 * failures each surface as an ImageIntakeException carrying a sentence for the user.
 */
#include "services/image/image_intake.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace tavi {

namespace {

const QString kCannotRead = QStringLiteral("读不到这张图，换一张试试。");
const QString kEmpty = QStringLiteral("这张图是空的，换一张试试。");
const QString kUndecodable = QStringLiteral("这张图我读不了，换一张试试。");
const QString kWorkerFailed = QStringLiteral("这张图我处理不了，换一张试试。");

} // namespace

PickedImageFile PickedImageFile::fromPath(const QString& path) {
    // Captures the path by value, since the file is opened only when the reader is called.
    return {path, [path]() -> std::optional<QByteArray> {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    return std::nullopt;
                QByteArray bytes = file.readAll();
                // QFile::readAll returns whatever it got before an error, so only this check
                // catches a partial read.
                if (file.error() != QFileDevice::NoError)
                    return std::nullopt;
                return bytes;
            }};
}

std::variant<PreparedImage, QString> ImageIntake::prepareEntry(std::shared_ptr<const ImagePreparer> preparer,
                                                               QByteArray bytes) {
    try {
        return preparer->prepare(bytes);
    } catch (...) {
        return kUndecodable;
    }
}

QCoro::Task<ImagePart> ImageIntake::prepare(PickedImageFile file) const {
    std::optional<QByteArray> bytes;
    try {
        // An empty function leaves bytes unset and counts as unreadable.
        if (file.readAll)
            bytes = file.readAll();
    } catch (...) {
        bytes.reset();
    }
    if (!bytes)
        throw ImageIntakeException(kCannotRead);
    if (bytes->isEmpty())
        throw ImageIntakeException(kEmpty);

    std::variant<PreparedImage, QString> outcome;
    try {
        // The worker shares ownership of the preparer, so it never touches this object.
        outcome = co_await QtConcurrent::run(&ImageIntake::prepareEntry, m_preparer, std::move(*bytes));
    } catch (...) {
        throw ImageIntakeException(kWorkerFailed);
    }
    if (const QString* refusal = std::get_if<QString>(&outcome))
        throw ImageIntakeException(*refusal);
    const PreparedImage& image = std::get<PreparedImage>(outcome);
    // Base64 turns 3 bytes into 4 ASCII characters.
    co_return ImagePart{QString::fromLatin1(image.bytes.toBase64()), image.mimeType};
}

} // namespace tavi
