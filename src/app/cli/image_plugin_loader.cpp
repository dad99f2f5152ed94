#include "image_plugin_loader.h"

#include "core/util/exceptions.h"
#include "core/util/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

namespace tavi::cli {

std::shared_ptr<const ImagePreparer> loadImagePreparer() {
    // Loaded once and never unloaded (a loader going away leaves its plugin loaded): the plugin's instance
    // serves the whole process.
    static std::unique_ptr<QPluginLoader> loader;
    static ImagePreparer* preparer = nullptr;
    if (!preparer) {
        const QDir here(QCoreApplication::applicationDirPath());
        QStringList tried;
        for (const QString& dir : {here.path(), here.filePath(QStringLiteral(TAVI_PLUGIN_DIR_FROM_BIN))}) {
            const QString file = QDir(dir).filePath(QStringLiteral("tavi_image_plugin"));
            auto candidate = std::make_unique<QPluginLoader>(file);
            if (auto* found = qobject_cast<ImagePreparer*>(candidate->instance())) {
                loader = std::move(candidate);
                preparer = found;
                break;
            }
            tried << candidate->errorString();
        }
        if (!preparer) {
            debugLog(lcPick,
                     QStringLiteral("[pick] 读不到处理图片的插件：") + tried.join(QStringLiteral("；")));
            throw TaviException(
                QStringLiteral("找不到处理图片的插件 tavi_image_plugin（它随 tavi-cli 一起装），"
                               "这张图发不了。"));
        }
    }
    // Not owned here: the plugin's instance lives until the process ends.
    return std::shared_ptr<const ImagePreparer>(preparer, [](const ImagePreparer*) {});
}

} // namespace tavi::cli
