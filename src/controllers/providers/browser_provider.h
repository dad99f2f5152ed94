#pragma once

#include "core/browser/browser_driver.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

namespace tavi {

// The browser as the window shows it: whether it is starting or open, and the user's way to close it.
class BrowserProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(bool starting READ isStarting NOTIFY startingChanged)

public:
    // `driver` may be null (no browser in this build): the browser is then never open.
    explicit BrowserProvider(std::shared_ptr<BrowserDriver> driver, QObject* parent = nullptr);
    ~BrowserProvider() override;

    bool isOpen() const { return m_state == BrowserState::open; }
    bool isStarting() const { return m_state == BrowserState::starting; }

    // Closes the browser now, the orderly way; the next run that needs it starts it again.
    QCoro::Task<> close();

Q_SIGNALS:
    void openChanged();
    void startingChanged();

private:
    void _follow();

    std::shared_ptr<BrowserDriver> m_driver;
    BrowserState m_state = BrowserState::closed;
};

} // namespace tavi
