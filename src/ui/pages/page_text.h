#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavi {

// Texts the pages derive from data: how long ago a memory last changed, and a memory kind's label.
class PageText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // relativeTime of a moment (milliseconds since the epoch) against the clock now.
    Q_INVOKABLE static QString relativeTime(qint64 msSinceEpoch);
    // "事实", "偏好", "经历", "关系", "小结"; a kind without a label is shown by its name.
    Q_INVOKABLE static QString kindLabel(const QString& kind);
};

} // namespace tavi
