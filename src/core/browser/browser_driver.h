#pragma once

#include "core/browser/browser_snapshot.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tavi {

// The fixed set of page operations every browser driver offers. All operations except the warm-up and the
// readiness queries fail with BrowserException carrying a message for the model.
class BrowserDriver {
public:
    virtual ~BrowserDriver() = default;

    // Starts the browser once; later calls wait for the same start. Never fails: a failed start leaves the
    // driver not ready with a reason.
    virtual QCoro::Task<> warmUp() = 0;
    virtual bool isReady() const = 0;
    // Why the driver cannot serve operations; std::nullopt while ready.
    virtual std::optional<QString> unavailableReason() const = 0;

    virtual QCoro::Task<> open(QString url) = 0;
    virtual QCoro::Task<BrowserSnapshot> snapshot() = 0;
    virtual QCoro::Task<> click(QString ref) = 0;
    virtual QCoro::Task<> type(QString ref, QString text) = 0;
    virtual QCoro::Task<> scroll(ScrollDirection direction) = 0;
    // PNG bytes of the visible page.
    virtual QCoro::Task<QByteArray> screenshot() = 0;
    virtual QCoro::Task<> back() = 0;

    // Closes whatever browser this driver started and removes its temporary files. The desktop app never
    // calls it (the browser stays open for the user); short-lived front ends do before they exit.
    virtual QCoro::Task<> shutdown() = 0;
};

} // namespace tavi
