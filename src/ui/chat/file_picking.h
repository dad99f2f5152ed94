#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavi {

// What the image picker may count on here. Qt Quick's FileDialog uses the platform's dialog when there is
// one, and otherwise its own, built from QML modules the system may lack; Qt 6.4 crashes when it opens that
// one without them, taking what was typed along. So the page asks before it opens the dialog.
class FilePicking : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT)
    Q_PROPERTY(QUrl documentsFolder READ documentsFolder CONSTANT)

public:
    using QObject::QObject;

    // Why the file dialog cannot open here, as the notice the page shows; empty when it can. Checked once.
    Q_INVOKABLE QString dialogProblem();
    // Where the dialog starts: the pictures folder when there is one, else the home folder.
    QUrl startFolder() const;
    // Where exports and imports start: the documents folder when there is one, else the home folder.
    QUrl documentsFolder() const;
    // The file `name` inside `folder`, for a save dialog's proposed name.
    Q_INVOKABLE QUrl fileIn(const QUrl& folder, const QString& name) const;

    // The notice when the dialog's own modules are missing.
    static QString missingModulesNotice();

private:
    std::optional<QString> m_problem;
};

} // namespace tavi
