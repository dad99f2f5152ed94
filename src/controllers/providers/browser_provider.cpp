/*
 * Mirrors the driver's state into two flags for the window, taking the first reading in the
 * constructor and later ones through the state watcher.
 */
#include "controllers/providers/browser_provider.h"

#include "controllers/task_owner.h"

#include <QPointer>

namespace tavi {

BrowserProvider::BrowserProvider(std::shared_ptr<BrowserDriver> driver, QObject* parent)
    : QObject(parent)
    , m_driver(std::move(driver)) {
    if (!m_driver)
        return;
    QPointer<BrowserProvider> self(this);
    m_driver->setStateWatcher([self] {
        if (self)
            self->_follow();
    });
    _follow();
}

BrowserProvider::~BrowserProvider() {
    if (m_driver)
        m_driver->setStateWatcher({});
}

void BrowserProvider::_follow() {
    const BrowserState before = m_state;
    m_state = m_driver->state();
    // Each flag is compared by itself: closed to starting emits only startingChanged, starting to
    // open emits both.
    if ((before == BrowserState::open) != isOpen())
        Q_EMIT openChanged();
    if ((before == BrowserState::starting) != isStarting())
        Q_EMIT startingChanged();
}

QCoro::Task<> BrowserProvider::close() {
    // The local copy keeps the driver alive until closing ends.
    if (auto driver = m_driver)
        co_await driver->close();
}

} // namespace tavi

#include "moc_browser_provider.cpp"
