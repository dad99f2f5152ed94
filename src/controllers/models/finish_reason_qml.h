#pragma once

#include "core/agent/finish_reason.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// How a reply ended, for QML: FinishReason.Stop, FinishReason.Incomplete, … (the enum lives in core).
namespace tavi::finish_qml {
Q_NAMESPACE
QML_NAMED_ELEMENT(FinishReason)
QML_FOREIGN_NAMESPACE(tavi::finish)
} // namespace tavi::finish_qml
