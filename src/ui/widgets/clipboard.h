#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavi {

// The system clipboard's text, for views that copy something on a tap.
class Clipboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static void setText(const QString& text);
    Q_INVOKABLE static QString text();
};

} // namespace tavi
