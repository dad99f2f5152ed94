#pragma once

#include "core/browser/browser_driver.h"
#include "core/util/json.h"
#include "core/util/waiters.h"
#include "services/browser/browser_platform.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>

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

// Drives a separate Edge/Chrome window with a fresh temporary profile over the DevTools protocol. The browser
// starts on the first call that needs it, closes after a while without calls and at exit, and starts again
// when needed.
class CdpBrowserDriver : public QObject, public BrowserDriver {
    Q_OBJECT
public:
    using FindExecutable = std::function<QCoro::Task<std::optional<QString>>()>;
    using ProcessStarter = std::function<std::unique_ptr<QProcess>(
        const QString& executable, const QStringList& arguments, const QProcessEnvironment& environment)>;
    using TempDirectory = std::function<QCoro::Task<QString>()>;
    using LogFunction = std::function<void(const QString&)>;

    // Defaults: the platform's browser discovery and process start, the application's temporary folder, the
    // "[browser] " debug log, and no idle close.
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
    // How long an open browser may go without a call before it is closed; zero keeps it open.
    void setIdleLimit(std::chrono::milliseconds d);
    std::chrono::milliseconds idleLimit() const { return m_idleLimit; }

    QCoro::Task<bool> prepare() override;
    bool isAvailable() const override { return m_state != BrowserState::closed || m_executable.has_value(); }
    QCoro::Task<> warmUp() override;
    bool isReady() const override { return m_ready; }
    std::optional<QString> unavailableReason() const override;
    BrowserState state() const override { return m_state; }
    void setStateWatcher(std::function<void()> watcher) override { m_stateWatcher = std::move(watcher); }

    QCoro::Task<> open(QString url) override;
    QCoro::Task<BrowserSnapshot> snapshot() override;
    QCoro::Task<> click(QString ref) override;
    QCoro::Task<> type(QString ref, QString text) override;
    QCoro::Task<> scroll(ScrollDirection direction) override;
    QCoro::Task<QByteArray> screenshot() override;
    QCoro::Task<> back() override;
    QCoro::Task<> close() override;

    // The browser's process id while this driver holds it; 0 otherwise.
    qint64 browserProcessId() const;
    // The temporary profile of the running browser; empty when there is none.
    QString profileDirectory() const { return m_profileDir; }
    // The temporary folder given to the running browser (inside the profile); empty when there is none.
    QString browserTempDirectory() const { return m_browserTemp; }

    // The folder inside the profile that the browser is given as its temporary folder.
    static inline const QString kTempFolderName = QStringLiteral("tmp");

private:
    class CallInProgress;
    struct Teardown;

    QCoro::Task<> _doWarmUp();
    QCoro::Task<> _connect(QString webSocketUrl, quint64 life);
    void _answerDialog(const Json& params);
    static QCoro::Task<> _answerDialogQuietly(std::shared_ptr<CdpConnection> connection, Json answer);
    void _ensureReady() const;
    QCoro::Task<> _waitForLoad();
    QCoro::Task<> _settle();
    QCoro::Task<> _runScript(QString script);
    void _fail(const QString& reason);
    void _setState(BrowserState state);
    bool _missedRecently() const;
    void _onConnectionDeath(quint64 life, const QString& reason);
    void _armIdleTimer();
    void _closeWhenIdle();
    // Takes the connection, the process and the profile out of the driver and ends them in the background
    // (asking the browser to close first when `orderly`); the returned task waits for that end and holds
    // nothing of the driver.
    QCoro::Task<> _release(bool orderly);

    std::shared_ptr<BrowserPlatform> m_platform;
    FindExecutable m_findExecutable;
    ProcessStarter m_startProcess;
    TempDirectory m_tempDirectory;
    LogFunction m_log;
    std::function<void()> m_stateWatcher;
    std::chrono::milliseconds m_settleDelay{250};
    std::chrono::milliseconds m_loadTimeLimit{15000};
    std::chrono::milliseconds m_debugPortTimeLimit{20000};
    std::chrono::milliseconds m_connectTimeLimit{20000};
    std::chrono::milliseconds m_commandTimeLimit{20000};
    std::chrono::milliseconds m_idleLimit{0};

    BrowserState m_state = BrowserState::closed;
    bool m_ready = false;
    // Set by a failed start, the browser's death and close(): no new start until the next prepare().
    bool m_holdOff = false;
    std::optional<QString> m_lastError;
    // The browser prepare() found (kept until a start fails), and when a search last found none.
    std::optional<QString> m_executable;
    std::optional<qint64> m_missedAt;
    std::shared_ptr<CdpConnection> m_connection;
    std::unique_ptr<QProcess> m_process;
    qint64 m_browserPid = 0;
    QString m_profileDir;
    QString m_browserTemp;
    // Counts the browsers this driver started; a connection reports only for the browser it belongs to.
    quint64 m_life = 0;
    std::shared_ptr<Waiters> m_startWaiters;
    std::shared_ptr<Teardown> m_teardown;
    int m_callsInProgress = 0;
    QTimer* m_idleTimer = nullptr;
};

// The browser driver of the desktop build; `idleLimit` as for setIdleLimit.
std::shared_ptr<BrowserDriver> createBrowserDriver(std::chrono::milliseconds idleLimit);

} // namespace tavi
