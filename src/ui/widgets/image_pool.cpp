/*
 * Keeps base64 texts under their SHA-1 digest and decodes them when QML asks for the matching
 * image URL. urlFor() stores a text and returns its URL; the provider set up by install() later
 * passes the digest back to decode(). Both sides share the single pool, whose map is guarded by a
 * mutex.
 */
#include "image_pool.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>

namespace tavi {

ImagePool::ImagePool(QObject* parent)
    : QObject(parent) {}

ImagePool& ImagePool::instance() {
    static ImagePool* pool = new ImagePool(qApp);
    return *pool;
}

ImagePool* ImagePool::create(QQmlEngine*, QJSEngine*) {
    ImagePool* pool = &instance();
    // The pool is shared and has a C++ parent, so a QML engine must not delete it.
    QJSEngine::setObjectOwnership(pool, QJSEngine::CppOwnership);
    return pool;
}

void ImagePool::install(QQmlEngine& engine) {
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("b64"), new B64ImageProvider);
}

QString ImagePool::urlFor(const QString& base64) {
    const QByteArray bytes = base64.toLatin1();
    // Strict decoding rejects stray characters here, before an entry is stored.
    if (base64.isEmpty() ||
        QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors).decodingStatus !=
            QByteArray::Base64DecodingStatus::Ok)
        return {};
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    QMutexLocker lock(&m_lock);
    m_texts.insert(digest, base64); // shares the text, no copy
    return QStringLiteral("image://b64/") + digest;
}

QImage ImagePool::decode(const QString& digest) const {
    QString text;
    {
        // The lock covers only the lookup; the slow decoding runs outside it.
        QMutexLocker lock(&m_lock);
        text = m_texts.value(digest);
    }
    if (text.isEmpty())
        return {};
    return QImage::fromData(QByteArray::fromBase64(text.toLatin1()));
}

QImage B64ImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    QImage image = ImagePool::instance().decode(id);
    // The picture is fitted inside the requested box with its proportions kept.
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}

} // namespace tavi
