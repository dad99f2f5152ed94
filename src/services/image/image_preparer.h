#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <variant>

namespace tavi {

// An image ready for a chat message: its encoded bytes and their media type.
struct PreparedImage {
    QByteArray bytes;
    QString mimeType;
};

// Turns the bytes of a picked image into what a chat message carries. The decoding itself needs Qt Gui, so it
// sits behind this: the desktop app links the implementation (image_prep.h), tavi-cli loads it as a plugin
// only when a chat carries an image, so its other commands never load Qt Gui.
class ImagePreparer {
public:
    virtual ~ImagePreparer() = default;
    // The prepared image, or the sentence that refuses it. Thread-safe: runs on a worker thread.
    virtual std::variant<PreparedImage, QString> prepare(const QByteArray& bytes) const = 0;
};

} // namespace tavi

// The plugin interface's id: a plugin built against another shape of ImagePreparer has another id.
#define TAVI_IMAGE_PREPARER_IID "org.tavi.ImagePreparer/1"
Q_DECLARE_INTERFACE(tavi::ImagePreparer, TAVI_IMAGE_PREPARER_IID)
