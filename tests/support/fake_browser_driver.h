#pragma once

// A browser driver played by the test: records every call, answers with scripted snapshots and failures.

#include "core/browser/browser_driver.h"
#include "core/browser/browser_exception.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

namespace tavi::test {

class FakeBrowserDriver : public BrowserDriver {
public:
    // Readiness as the test sets it; `warmUp` makes the driver ready unless `startFails` (then `reason`
    // stays as set).
    bool ready = true;
    bool available = true;
    std::optional<QString> reason;
    bool startFails = false;
    int warmUps = 0;
    BrowserState browserState = BrowserState::closed;
    std::function<void()> watcher;

    // Calls in order: "open https://…", "snapshot", "click 3", "type 3|text", "scroll down", "screenshot",
    // "back", "close".
    QStringList calls;
    BrowserSnapshot nextSnapshot;
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8);
    // Failure to raise from the call whose record starts with the key ("click", "snapshot", ...).
    QHash<QString, std::function<void()>> failures;

    QCoro::Task<bool> prepare() override { co_return available; }
    bool isAvailable() const override { return available; }
    QCoro::Task<> warmUp() override {
        ++warmUps;
        ready = !startFails;
        co_return;
    }
    bool isReady() const override { return ready; }
    std::optional<QString> unavailableReason() const override {
        if (ready)
            return std::nullopt;
        return reason;
    }
    BrowserState state() const override { return browserState; }
    void setStateWatcher(std::function<void()> w) override { watcher = std::move(w); }
    // Moves the state as a real browser would, telling the watcher.
    void moveTo(BrowserState next) {
        browserState = next;
        if (watcher)
            watcher();
    }
    QCoro::Task<> open(QString url) override {
        record(QStringLiteral("open ") + url);
        co_return;
    }
    QCoro::Task<BrowserSnapshot> snapshot() override {
        record(QStringLiteral("snapshot"));
        co_return BrowserSnapshot(nextSnapshot); // a copy: QCoro 0.8 moves from a co_returned lvalue
    }
    QCoro::Task<> click(QString ref) override {
        record(QStringLiteral("click ") + ref);
        co_return;
    }
    QCoro::Task<> type(QString ref, QString text) override {
        record(QStringLiteral("type ") + ref + QLatin1Char('|') + text);
        co_return;
    }
    QCoro::Task<> scroll(ScrollDirection direction) override {
        record(QStringLiteral("scroll ") + scrollDirectionName(direction));
        co_return;
    }
    QCoro::Task<QByteArray> screenshot() override {
        record(QStringLiteral("screenshot"));
        co_return QByteArray(png);
    }
    QCoro::Task<> back() override {
        record(QStringLiteral("back"));
        co_return;
    }
    QCoro::Task<> close() override {
        record(QStringLiteral("close"));
        ready = false;
        moveTo(BrowserState::closed);
        co_return;
    }

private:
    void record(const QString& call) {
        calls << call;
        const QString key = call.section(QLatin1Char(' '), 0, 0);
        if (auto it = failures.find(key); it != failures.end())
            (*it)();
    }
};

} // namespace tavi::test
