#pragma once

#include "core/browser/browser_snapshot.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tavi {

// Where a driver's browser is in its life. A closed browser starts again on the next call that needs it.
enum class BrowserState { closed, starting, open };

// The fixed set of page operations every browser driver offers. All operations except the look-up, the
// warm-up, the close and the state queries fail with BrowserException carrying a message for the model.
class BrowserDriver {
public:
    virtual ~BrowserDriver() = default;

    // Called before each chat run: looks for a browser to start without starting one (cheap) and yields
    // whether there is one, so the run can offer the browser tools. It also lets this run try a start again
    // after an earlier run's start failed or the user closed the browser. Never fails.
    virtual QCoro::Task<bool> prepare() = 0;
    // Whether the last prepare() found a browser (or one runs already).
    virtual bool isAvailable() const = 0;

    // Starts the browser unless it runs or is starting; every caller waits for the same start. Never fails:
    // a failed start leaves the driver not ready with a reason, and no new start is tried before the next
    // prepare().
    virtual QCoro::Task<> warmUp() = 0;
    virtual bool isReady() const = 0;
    // Why the driver cannot serve operations; std::nullopt while ready.
    virtual std::optional<QString> unavailableReason() const = 0;

    virtual BrowserState state() const = 0;
    // Called after every change of state(); one watcher at a time, replaced by the next call (an empty
    // function removes it).
    virtual void setStateWatcher(std::function<void()> watcher) = 0;

    virtual QCoro::Task<> open(QString url) = 0;
    virtual QCoro::Task<BrowserSnapshot> snapshot() = 0;
    virtual QCoro::Task<> click(QString ref) = 0;
    virtual QCoro::Task<> type(QString ref, QString text) = 0;
    virtual QCoro::Task<> scroll(ScrollDirection direction) = 0;
    // PNG bytes of the visible page.
    virtual QCoro::Task<QByteArray> screenshot() = 0;
    virtual QCoro::Task<> back() = 0;

    // Closes the browser the orderly way and removes its temporary files: the user asked for it, or Tavi is
    // exiting. Until the next prepare() no call starts it again. Never fails.
    virtual QCoro::Task<> close() = 0;
};

} // namespace tavi
