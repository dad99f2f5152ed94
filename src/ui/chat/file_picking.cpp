#include "file_picking.h"

#include "core/util/log.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>

namespace tavi {

QString FilePicking::missingModulesNotice() {
    return QStringLiteral(
        "选图窗口打不开：系统缺少 Qt 的文件对话框组件（qml6-module-qt-labs-folderlistmodel）。");
}

QString FilePicking::dialogProblem() {
    if (m_problem)
        return *m_problem;
    m_problem = QString();
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // Windows and macOS always have a native dialog. Elsewhere the fallback must load: compiling it, from
    // where Qt 6.4 itself loads it, pulls in every module it imports without creating anything. Its resource
    // is there once QtQuick.Dialogs is imported, which the pages leave to the dialogs' own files, read the
    // first time one opens: so the module is imported here first.
    QQmlEngine* engine = qmlEngine(this);
    if (!engine)
        return *m_problem;
    QQmlComponent module(engine);
    module.setData("import QtQuick.Dialogs\nimport QtQml\nQtObject {}\n", QUrl());
    if (!module.isReady()) {
        debugLog(lcPick, QStringLiteral("[pick] 文件对话框加载不了：") + module.errorString().trimmed());
        m_problem = missingModulesNotice();
        return *m_problem;
    }
    QQmlComponent probe(engine,
                        QUrl(QStringLiteral("qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/"
                                            "FileDialog.qml")));
    if (!probe.isReady()) {
        debugLog(lcPick, QStringLiteral("[pick] 文件对话框加载不了：") + probe.errorString().trimmed());
        m_problem = missingModulesNotice();
    }
#endif
    return *m_problem;
}

QUrl FilePicking::startFolder() const {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QUrl::fromLocalFile(!pictures.isEmpty() && QDir(pictures).exists() ? pictures : QDir::homePath());
}

QUrl FilePicking::documentsFolder() const {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(!documents.isEmpty() && QDir(documents).exists() ? documents
                                                                                : QDir::homePath());
}

QUrl FilePicking::fileIn(const QUrl& folder, const QString& name) const {
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(name));
}

} // namespace tavi
