/*
 * Reads a picked file, has a worker thread turn its bytes into a chat-ready image, and returns
 * that as base64 with its media type. Failures travel in two ways: the worker hands a refusal back
 * as a value, and prepare() throws it as an ImageIntakeException, as it does for a file that is
 * unreadable or empty.
 */
#include "services/image_intake.h"

#include "services/image_prep.h"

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
    return {path, [path]() -> std::optional<QByteArray> {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    return std::nullopt;
                QByteArray bytes = file.readAll();
                // readAll() can return the bytes it got before reading broke off, so only the
                // error state tells a whole file from a cut one.
                if (file.error() != QFileDevice::NoError)
                    return std::nullopt;
                return bytes;
            }};
}

std::variant<PreparedImage, QString> ImageIntake::prepareEntry(QByteArray bytes) {
    try {
        return prepareForChat(bytes);
    } catch (const ImagePrepException& e) {
        return e.message();
    } catch (...) {
        // Running out of memory, for one, ends here, so the worker still returns a sentence.
        return kUndecodable;
    }
}

QCoro::Task<std::variant<PreparedImage, QString>> ImageIntake::onWorker(QByteArray bytes) {
    co_return co_await QtConcurrent::run(&ImageIntake::prepareEntry, std::move(bytes));
}

QCoro::Task<ImagePart> ImageIntake::prepare(PickedImageFile file) const {
    std::optional<QByteArray> bytes;
    // A reader that is unset, throws or returns nothing leads to the same unreadable notice.
    try {
        if (file.readAll)
            bytes = file.readAll();
    } catch (...) {
        bytes.reset();
    }
    if (!bytes)
        throw ImageIntakeException(kCannotRead);
    if (bytes->isEmpty())
        throw ImageIntakeException(kEmpty);

    // Here, on the calling thread, before the first worker decodes.
    installImageDecodeLimit();
    std::variant<PreparedImage, QString> outcome;
    try {
        outcome = co_await onWorker(std::move(*bytes));
    } catch (...) {
        throw ImageIntakeException(kWorkerFailed);
    }
    if (const QString* refusal = std::get_if<QString>(&outcome))
        throw ImageIntakeException(*refusal);
    const PreparedImage& image = std::get<PreparedImage>(outcome);
    co_return ImagePart{QString::fromLatin1(image.bytes.toBase64()), image.mimeType};
}

} // namespace tavi
