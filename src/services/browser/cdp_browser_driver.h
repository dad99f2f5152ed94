#pragma once

#include "core/browser/browser_driver.h"
#include "core/util/json.h"
#include "core/util/waiters.h"
#include "services/browser/browser_platform.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {

class CdpConnection;

// The WebSocket address of the page to drive from a "/json/list" answer: the about:blank tab the browser was
// started with, else a web page, else any other page; std::nullopt when the list has no page.
std::optional<QString> pickPageTarget(const Json& list);

// Makes a new browser profile folder in `directory`: "pondle-browser-" + this process's id + a random part,
// readable by its owner only. Throws BrowserException when it cannot.
QString makePrivateProfileDirectory(const QString& directory);

// Removes the profile folders in `directory` that processes now gone left behind (a crash, a kill, a browser
// left open for the user and closed since): never one whose owner still runs or that a running browser
// holds. Yields how many went; a non-empty clean-up is logged once.
int removeStaleBrowserProfiles(const QString& directory, const std::function<void(const QString&)>& log = {});

// Drives a separate Edge/Chrome window with a fresh temporary profile over the DevTools protocol.
class CdpBrowserDriver : public QObject, public BrowserDriver {
    Q_OBJECT
public:
    using FindExecutable = std::function<QCoro::Task<std::optional<QString>>()>;
    using ProcessStarter =
        std::function<std::unique_ptr<QProcess>(const QString& executable, const QStringList& arguments)>;
    using TempDirectory = std::function<QCoro::Task<QString>()>;
    using LogFunction = std::function<void(const QString&)>;

    // Defaults: the platform's browser discovery and process start, the application's temporary folder and
    // the "[browser] " debug log.
    explicit CdpBrowserDriver(std::shared_ptr<BrowserPlatform> platform = defaultBrowserPlatform(),
                              QObject* parent = nullptr);
    ~CdpBrowserDriver() override;

    // Seams for tests and other front ends; set before the warm-up.
    void setFindExecutable(FindExecutable f) { m_findExecutable = std::move(f); }
    void setProcessStarter(ProcessStarter f) { m_startProcess = std::move(f); }
    void setTempDirectory(TempDirectory f) { m_tempDirectory = std::move(f); }
    void setLog(LogFunction f) { m_log = std::move(f); }
    void setSettleDelay(std::chrono::milliseconds d) { m_settleDelay = d; }
    void setLoadTimeLimit(std::chrono::milliseconds d) { m_loadTimeLimit = d; }
    void setDebugPortTimeLimit(std::chrono::milliseconds d) { m_debugPortTimeLimit = d; }
    void setConnectTimeLimit(std::chrono::milliseconds d) { m_connectTimeLimit = d; }
    void setCommandTimeLimit(std::chrono::milliseconds d) { m_commandTimeLimit = d; }

    QCoro::Task<> warmUp() override;
    bool isReady() const override { return m_ready; }
    std::optional<QString> unavailableReason() const override;

    QCoro::Task<> open(QString url) override;
    QCoro::Task<BrowserSnapshot> snapshot() override;
    QCoro::Task<> click(QString ref) override;
    QCoro::Task<> type(QString ref, QString text) override;
    QCoro::Task<> scroll(ScrollDirection direction) override;
    QCoro::Task<QByteArray> screenshot() override;
    QCoro::Task<> back() override;
    QCoro::Task<> shutdown() override;

    // The browser's process id while this driver holds it; 0 otherwise.
    qint64 browserProcessId() const;
    // The temporary profile of the running browser; empty when there is none.
    QString profileDirectory() const { return m_profileDir; }

private:
    QCoro::Task<> _doWarmUp();
    QCoro::Task<> _connect(QString webSocketUrl);
    void _answerDialog(const Json& params);
    static QCoro::Task<> _answerDialogQuietly(std::shared_ptr<CdpConnection> connection, Json answer);
    void _ensureReady() const;
    QCoro::Task<> _waitForLoad();
    QCoro::Task<> _settle();
    QCoro::Task<> _runScript(QString script);
    void _fail(const QString& reason);
    // Closes the connection, then ends the browser process and removes its profile; holds nothing of the
    // driver once it waits.
    QCoro::Task<> _teardown();

    std::shared_ptr<BrowserPlatform> m_platform;
    FindExecutable m_findExecutable;
    ProcessStarter m_startProcess;
    TempDirectory m_tempDirectory;
    LogFunction m_log;
    std::chrono::milliseconds m_settleDelay{250};
    std::chrono::milliseconds m_loadTimeLimit{15000};
    std::chrono::milliseconds m_debugPortTimeLimit{20000};
    std::chrono::milliseconds m_connectTimeLimit{20000};
    std::chrono::milliseconds m_commandTimeLimit{20000};

    bool m_ready = false;
    std::optional<QString> m_lastError;
    std::shared_ptr<CdpConnection> m_connection;
    std::unique_ptr<QProcess> m_process;
    qint64 m_browserPid = 0;
    QString m_profileDir;
    bool m_warmUpStarted = false;
    bool m_warmUpDone = false;
    std::shared_ptr<Waiters> m_warmUpWaiters = std::make_shared<Waiters>();
};

// The browser driver of the desktop build.
std::shared_ptr<BrowserDriver> createBrowserDriver();

} // namespace tavi
