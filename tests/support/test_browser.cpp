#include "support/test_browser.h"

#include <QDir>

namespace tavi::test {

QStringList headlessBrowserSwitches() {
    return {QStringLiteral("--headless=new"),
            QStringLiteral("--no-sandbox"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-dev-shm-usage"),
            QStringLiteral("--mute-audio")};
}

QString shortTempTemplate() {
    return QDir::tempPath() + QStringLiteral("/tv-XXXXXX");
}

std::shared_ptr<CdpBrowserDriver> makeTestBrowserDriver(const QString& tempRoot, QStringList* log) {
    auto driver = std::make_shared<CdpBrowserDriver>();
    driver->setProcessStarter(
        [](const QString& executable, const QStringList& arguments, const QProcessEnvironment& environment) {
            return startBrowserProcess(executable, headlessBrowserSwitches() + arguments, environment);
        });
    driver->setTempDirectory([tempRoot]() -> QCoro::Task<QString> { co_return tempRoot; });
    if (log)
        driver->setLog([log](const QString& line) { log->append(line); });
    return driver;
}

} // namespace tavi::test
