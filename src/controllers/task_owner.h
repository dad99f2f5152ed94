#pragma once

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tavi {

// The one way a controller starts work that nobody awaits in C++: the task is wrapped so that a failure
// is written to the log under `what` instead of vanishing, and QML gets a QmlTask it may `.then()` on.
// Controllers catch their expected failures themselves and show them in their error state; this is the
// net under that.
QCoro::Task<> reportFailures(QCoro::Task<> task, QString what);
QCoro::Task<bool> reportFailures(QCoro::Task<bool> task, QString what);
QCoro::Task<QVariantMap> reportFailures(QCoro::Task<QVariantMap> task, QString what);

template <typename T>
QCoro::QmlTask qmlTask(QCoro::Task<T> task, QString what) {
    return QCoro::QmlTask(reportFailures(std::move(task), std::move(what)));
}

} // namespace tavi
