#pragma once

// Starts the real Chromium through the desktop driver, headless and (since tests run as root) without the
// sandbox. The product itself never passes these switches.

#include "services/browser/cdp_browser_driver.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tavi::test {

// Switches the tests add in front of the driver's own.
QStringList headlessBrowserSwitches();

// A QTemporaryDir template with a short path, for profiles: the browser's temporary folder sits two levels
// inside, and one too deep for its socket path is not used (PosixBrowserPlatform::temporaryFolderLimit).
QString shortTempTemplate();

// Every process whose command line mentions `text` (Linux): the browsers a test started with a profile.
QList<qint64> processesMentioning(const QString& text);

// A driver whose process starter adds headlessBrowserSwitches(), whose profiles go under `tempRoot` and whose
// log lines go to `log` (when given). Not warmed up yet.
std::shared_ptr<CdpBrowserDriver> makeTestBrowserDriver(const QString& tempRoot, QStringList* log = nullptr);

} // namespace tavi::test
