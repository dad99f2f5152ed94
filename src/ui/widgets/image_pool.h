#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QQuickImageProvider>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace tavi {

// Serves base64 images to QML as "image://b64/<digest>" URLs, so a view holds a short URL instead of the
// base64 text, and the engine's pixmap cache decodes each distinct image once.
class ImagePool : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static ImagePool* create(QQmlEngine*, QJSEngine*);
    static ImagePool& instance();

    // The URL of this image, or an empty string when the text is not valid base64.
    Q_INVOKABLE QString urlFor(const QString& base64);
    // The decoded image for a digest the pool handed out; a null image when unknown or not an image.
    QImage decode(const QString& digest) const;

    // Registers the "b64" provider on `engine`.
    static void install(QQmlEngine& engine);

private:
    // Not default-constructible, so QML takes the one instance from create().
    explicit ImagePool(QObject* parent);

    mutable QMutex m_lock; // the engine may ask from its image reader thread
    QHash<QString, QString> m_texts;
};

class B64ImageProvider : public QQuickImageProvider {
public:
    B64ImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace tavi
