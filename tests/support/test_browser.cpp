#include "support/test_browser.h"

#include <QDir>
#include <QFile>

namespace tavi::test {

QStringList headlessBrowserSwitches() {
    // The basic password store keeps the browser off the keyring: otherwise its first page waits for the
    // cookie key from the desktop portal's Secret interface, and a portal that the session bus is still
    // starting (slow on a loaded machine) held Page.navigate past the driver's 20 seconds.
    return {QStringLiteral("--headless=new"),
            QStringLiteral("--no-sandbox"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-dev-shm-usage"),
            QStringLiteral("--mute-audio"),
            QStringLiteral("--password-store=basic")};
}

QList<qint64> processesMentioning(const QString& text) {
    QList<qint64> out;
    const QByteArray needle = text.toUtf8();
    // Entries of /proc with a purely numeric name are processes; the others fail the conversion
    // and are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        // Arguments in cmdline are separated by NUL bytes, so the text must lie within a single
        // argument to match. A process that has already gone simply fails to open.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            out << pid;
    }
    return out;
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
    // The list is kept by pointer and must outlive the driver's logging.
    if (log)
        driver->setLog([log](const QString& line) { log->append(line); });
    return driver;
}

} // namespace tavi::test
