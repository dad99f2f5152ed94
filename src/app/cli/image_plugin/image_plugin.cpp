// The image preparation of the desktop app as a Qt plugin, for tavi-cli: only a chat that carries an image
// loads it (and Qt Gui with it).
#include "services/image/image_prep.h"
#include "services/image/image_preparer.h"

#include <QObject>
#include <QtPlugin>

namespace tavi {

class ImagePlugin : public QObject, public ImagePreparer {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TAVI_IMAGE_PREPARER_IID)
    Q_INTERFACES(tavi::ImagePreparer)

public:
    std::variant<PreparedImage, QString> prepare(const QByteArray& bytes) const override {
        return m_preparer.prepare(bytes);
    }

private:
    ChatImagePreparer m_preparer;
};

} // namespace tavi

#include "image_plugin.moc"
