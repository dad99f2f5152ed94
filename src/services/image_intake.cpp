#include "services/image_intake.h"

#include "core/image/image_prep.h"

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
                if (file.error() != QFileDevice::NoError)
                    return std::nullopt;
                return bytes;
            }};
}

std::optional<QString> ImageIntake::mimeOf(const QString& fileName) {
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".png")))
        return QStringLiteral("image/png");
    if (name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg")) ||
        name.endsWith(QLatin1String(".jpe")))
        return QStringLiteral("image/jpeg");
    if (name.endsWith(QLatin1String(".gif")))
        return QStringLiteral("image/gif");
    if (name.endsWith(QLatin1String(".webp")))
        return QStringLiteral("image/webp");
    return std::nullopt;
}

std::optional<QByteArray> ImageIntake::prepareEntry(QByteArray bytes) {
    try {
        return downscaleForChat(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QByteArray>> ImageIntake::onWorker(QByteArray bytes) {
    co_return co_await QtConcurrent::run(&ImageIntake::prepareEntry, std::move(bytes));
}

QCoro::Task<ImagePart> ImageIntake::prepare(PickedImageFile file) const {
    std::optional<QByteArray> bytes;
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

    const auto mime = mimeOf(file.name);
    if (mime && bytes->size() <= kPassThroughLimit)
        co_return ImagePart{QString::fromLatin1(bytes->toBase64()), *mime};

    std::optional<QByteArray> jpeg;
    try {
        jpeg = co_await onWorker(*bytes);
    } catch (...) {
        throw ImageIntakeException(kWorkerFailed);
    }
    if (!jpeg)
        throw ImageIntakeException(ImagePrepException(kUndecodable).message());
    co_return ImagePart{QString::fromLatin1(jpeg->toBase64()), QStringLiteral("image/jpeg")};
}

} // namespace tavi
