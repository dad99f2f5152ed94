#include "services/browser/cdp_browser_driver.h"

#include "core/browser/browser_exception.h"
#include "core/browser/browser_scripts.h"
#include "core/util/error_text.h"
#include "core/util/http_call.h"
#include "core/util/log.h"
#include "services/browser/cdp_connection.h"
#include "services/storage/data_root.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebSocket>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>
#include <qcoro/qcorowebsocket.h>

#include <limits>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace tavi {

namespace {

using namespace std::chrono_literals;

const QString kNotAvailable = QStringLiteral("浏览器现在用不了。");

// The application's temporary folder; the system one when the path provider cannot answer.
QString applicationTemporaryPath() {
    try {
        const QString path = DataPaths::current().tempPath();
        if (!path.isEmpty())
            return path;
    } catch (const std::exception&) {
    }
    return QDir::tempPath();
}

QCoro::Task<QString> defaultTempDirectory() {
    co_return applicationTemporaryPath();
}

qint64 seconds(std::chrono::milliseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

bool isSocketFailure(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

const QString kProfilePrefix = QStringLiteral("pondle-browser-");

// Whether a running browser holds a profile, from the lock the browser keeps in it. Chromium on Linux and
// macOS keeps "SingletonLock", a symbolic link to
// "<host>-<pid>"; on Windows it keeps "lockfile" open, which cannot be deleted while it runs.
bool profileHeldByABrowser(const QString& profile) {
#ifdef Q_OS_WIN
    const QString lock = QDir(profile).filePath(QStringLiteral("lockfile"));
    return QFileInfo::exists(lock) && !QFile::remove(lock);
#else
    const QByteArray lock = QFile::encodeName(QDir(profile).filePath(QStringLiteral("SingletonLock")));
    char target[512];
    const ssize_t length = ::readlink(lock.constData(), target, sizeof target - 1);
    if (length < 0)
        return false;
    const QByteArray text(target, qsizetype(length));
    bool ok = false;
    const qint64 pid = text.mid(text.lastIndexOf('-') + 1).toLongLong(&ok);
    // A lock that cannot be read is taken as held: better a folder left over than a live browser's removed.
    return !ok || isProcessAlive(pid);
#endif
}

// The port the browser writes into its profile once it listens.
QCoro::Task<int> waitForDebugPort(QString profileDir, std::chrono::milliseconds limit) {
    const QString portFile = QDir(profileDir).filePath(QStringLiteral("DevToolsActivePort"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limit.count()) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QString firstLine =
                QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).value(0).trimmed();
            bool ok = false;
            const int port = firstLine.toInt(&ok);
            if (ok && port > 0)
                co_return port;
        }
        co_await QCoro::sleepFor(200ms);
    }
    throw BrowserException(QStringLiteral("浏览器起来了，但调试端口 ") + QString::number(seconds(limit)) +
                           QStringLiteral(" 秒都没打开。"));
}

// The WebSocket address of the page to drive, from the browser's list of targets.
QCoro::Task<QString> pageWebSocketUrl(int port) {
    QNetworkAccessManager http;
    http.setProxy(QNetworkProxy::NoProxy);
    constexpr auto kLimit = 5s;
    HttpCall call(&http, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port))),
                  "GET", {}, {.headLimit = kLimit, .idleLimit = kLimit});
    co_await call.waitForEnd();
    QNetworkReply* reply = call.reply();
    if (call.expired())
        throw BrowserException(QStringLiteral("连不上浏览器的调试端口（") + QString::number(seconds(kLimit)) +
                               QStringLiteral(" 秒没有回应）。"));
    if (reply->error() != QNetworkReply::NoError) {
        const QString text = reply->errorString();
        if (isSocketFailure(reply->error()))
            throw BrowserException(QStringLiteral("连不上浏览器的调试端口（") + text +
                                   QStringLiteral("）。"));
        throw BrowserException(text);
    }
    const std::optional<Json> list = parseJson(reply->readAll());
    if (!list || !list->is_array())
        throw BrowserException(QStringLiteral("/json/list 返回的不是列表。"));
    const std::optional<QString> address = pickPageTarget(*list);
    if (!address)
        throw BrowserException(QStringLiteral("浏览器里一个页面都没有。"));
    co_return *address;
}

// What a started browser leaves to end: its connection, its process and its profile folder.
struct EndingBrowser {
    std::shared_ptr<CdpConnection> connection;
    std::unique_ptr<QProcess> process;
    qint64 pid = 0;
    QString profile;
};

// Ends a browser the driver started and removes its profile folder. The orderly way first asks the browser to
// close, so it ends its helpers and deletes its own temporary files; whatever still runs after a short wait
// is ended with its whole process tree.
QCoro::Task<> endBrowser(EndingBrowser browser, bool orderly, std::shared_ptr<BrowserPlatform> platform,
                         CdpBrowserDriver::LogFunction log) {
    if (auto connection = browser.connection) {
        if (orderly && !connection->isClosed()) {
            connection->setTimeLimit(2s);
            try {
                co_await connection->send(QStringLiteral("Browser.close"));
            } catch (const std::exception&) {
                // The browser often hangs up before it answers; the wait below tells whether it went.
            }
        }
        connection->close();
    }
    if (QProcess* process = browser.process.get()) {
        bool ended = process->state() == QProcess::NotRunning;
        if (!ended && orderly)
            ended = co_await waitForProcessEnd(process, 5s);
        if (!ended && browser.pid > 0) {
            try {
                co_await platform->killProcessTree(browser.pid);
            } catch (const std::exception& e) {
                log(QStringLiteral("杀浏览器进程时出岔子（多半是它已经退了）：") + errorText(e));
            }
        }
        if (process->state() != QProcess::NotRunning && !co_await waitForProcessEnd(process, 10s)) {
            process->kill();
            process->waitForFinished(1000);
        }
    }
    if (browser.profile.isEmpty())
        co_return;
    for (int attempt = 0; attempt < 6; ++attempt) {
        QDir dir(browser.profile);
        if (!dir.exists() || dir.removeRecursively())
            co_return;
        co_await QCoro::sleepFor(400ms);
    }
    log(QStringLiteral("临时目录删不掉，留在这儿了：") + browser.profile);
}

// Settles once the wait's subject has happened (or its driver is gone); holds nothing of the driver.
QCoro::Task<> waitFor(std::shared_ptr<Waiters> waiters, bool done) {
    if (!done)
        co_await waiters->wait();
}

} // namespace

QString makePrivateProfileDirectory(const QString& directory) {
    if (!QDir().mkpath(directory))
        throw BrowserException(QStringLiteral("临时目录建不起来：") + directory);
    // The owner's process id lets a later start tell a left-over folder from one in use; the random part
    // makes the name impossible to guess in advance. Created with owner-only access.
    QTemporaryDir created(QDir(directory).filePath(
        kProfilePrefix + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX")));
    if (!created.isValid())
        throw BrowserException(QStringLiteral("临时目录建不起来：") + directory + QStringLiteral("（") +
                               created.errorString() + QStringLiteral("）"));
    created.setAutoRemove(false);
    const QString path = created.path();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

int removeStaleBrowserProfiles(const QString& directory, const std::function<void(const QString&)>& log) {
    static const QRegularExpression kName(QStringLiteral("^pondle-browser-(\\d+)(?:-[A-Za-z0-9]+)?$"));
    const qint64 ownPid = QCoreApplication::applicationPid();
    int removed = 0;
    const QFileInfoList entries =
        QDir(directory).entryInfoList({kProfilePrefix + QLatin1Char('*')},
                                      QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = kName.match(entry.fileName());
        if (!match.hasMatch() || !entry.isWritable())
            continue;
        bool ok = false;
        const qint64 number = match.captured(1).toLongLong(&ok);
        if (!ok)
            continue;
        // A process id names the owner; the millisecond stamps of earlier builds are far beyond any id.
        const bool namesOwner = number > 0 && number <= std::numeric_limits<quint32>::max();
        if (namesOwner && (number == ownPid || isProcessAlive(number)))
            continue;
        // An earlier build's folder carries no owner: leave it while it may still be starting up.
        if (!namesOwner && entry.lastModified().secsTo(QDateTime::currentDateTime()) < 60)
            continue;
        if (profileHeldByABrowser(entry.absoluteFilePath()))
            continue;
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    if (removed > 0 && log)
        log(QStringLiteral("清掉了 ") + QString::number(removed) +
            QStringLiteral(" 个以前留下的浏览器临时目录"));
    return removed;
}

std::optional<QString> pickPageTarget(const Json& list) {
    if (!list.is_array())
        return std::nullopt;
    std::optional<QString> blank, web, other;
    for (const Json& entry : list) {
        if (!entry.is_object() || jsonString(entry, "type") != QStringLiteral("page"))
            continue;
        auto socket = entry.find("webSocketDebuggerUrl");
        if (socket == entry.end() || socket->is_null())
            continue;
        const QString address = jsonValueText(*socket);
        auto urlField = entry.find("url");
        const QString url = urlField == entry.end() ? QString() : jsonValueText(*urlField);
        if (url == QStringLiteral("about:blank")) {
            if (!blank)
                blank = address;
        } else if (url.startsWith(QStringLiteral("http://")) || url.startsWith(QStringLiteral("https://"))) {
            if (!web)
                web = address;
        } else if (!other) {
            other = address;
        }
    }
    if (blank)
        return blank;
    if (web)
        return web;
    return other;
}

// One tool call using the browser: while any runs, the idle close waits.
class CdpBrowserDriver::CallInProgress {
public:
    explicit CallInProgress(CdpBrowserDriver* driver)
        : m_driver(driver) {
        ++driver->m_callsInProgress;
        driver->m_idleTimer->stop();
    }
    ~CallInProgress() {
        if (m_driver && --m_driver->m_callsInProgress == 0)
            m_driver->_armIdleTimer();
    }
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;

private:
    QPointer<CdpBrowserDriver> m_driver;
};

// The end of one browser, running on its own; close() and the next start may wait for it.
struct CdpBrowserDriver::Teardown {
    bool done = false;
    std::shared_ptr<Waiters> waiters = std::make_shared<Waiters>();
};

namespace {

QCoro::Task<> runTeardown(EndingBrowser browser, bool orderly, std::shared_ptr<BrowserPlatform> platform,
                          CdpBrowserDriver::LogFunction log, std::function<void()> finished) {
    try {
        co_await endBrowser(std::move(browser), orderly, std::move(platform), log);
    } catch (...) {
        log(QStringLiteral("浏览器没收拾干净：") + errorText(std::current_exception()));
    }
    finished();
}

} // namespace

CdpBrowserDriver::CdpBrowserDriver(std::shared_ptr<BrowserPlatform> platform, QObject* parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_idleTimer(new QTimer(this)) {
    m_findExecutable = [platform = m_platform]() { return platform->findExecutable(); };
    m_startProcess = [](const QString& executable, const QStringList& arguments,
                        const QProcessEnvironment& environment) {
        return startBrowserProcess(executable, arguments, environment);
    };
    m_tempDirectory = defaultTempDirectory;
    m_log = [](const QString& line) { debugLog(lcBrowser, QStringLiteral("[browser] ") + line); };
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, &CdpBrowserDriver::_closeWhenIdle);
}

CdpBrowserDriver::~CdpBrowserDriver() {
    // Whoever still waits for a start goes on from the event loop, not in here.
    Waiters::wakeLater(m_startWaiters);
    if (m_connection)
        m_connection->close();
    if (m_process) {
        m_process->disconnect(this);
        // Tavi never leaves a browser behind. Normally close() has ended it by now; if not, the browser goes
        // with the driver (its helpers follow it by themselves) and its folder is removed by the next start.
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

void CdpBrowserDriver::setIdleLimit(std::chrono::milliseconds d) {
    m_idleLimit = std::max(d, std::chrono::milliseconds(0));
    m_idleTimer->stop();
    _armIdleTimer();
}

std::optional<QString> CdpBrowserDriver::unavailableReason() const {
    if (m_ready)
        return std::nullopt;
    return m_lastError.value_or(kNotAvailable);
}

qint64 CdpBrowserDriver::browserProcessId() const {
    return m_process ? m_browserPid : 0;
}

void CdpBrowserDriver::_setState(BrowserState state) {
    if (m_state == state)
        return;
    m_state = state;
    if (m_stateWatcher)
        m_stateWatcher();
}

QCoro::Task<bool> CdpBrowserDriver::prepare() {
    // A new run: a start that failed before, or a browser the user closed, may be tried again.
    m_holdOff = false;
    if (m_state != BrowserState::closed || m_executable)
        co_return true;
    if (_missedRecently())
        co_return false;
    QPointer<CdpBrowserDriver> self(this);
    const FindExecutable findExecutable = m_findExecutable;
    std::optional<QString> found;
    try {
        found = co_await findExecutable();
    } catch (...) {
        found.reset();
    }
    if (!self)
        co_return false;
    m_executable = found;
    m_missedAt = found ? std::nullopt : std::optional<qint64>(QDateTime::currentMSecsSinceEpoch());
    co_return found.has_value();
}

bool CdpBrowserDriver::_missedRecently() const {
    // A search that found nothing is repeated at most once a minute: on Windows it runs a few commands.
    return m_missedAt && QDateTime::currentMSecsSinceEpoch() - *m_missedAt < 60000;
}

QCoro::Task<> CdpBrowserDriver::warmUp() {
    if (m_state == BrowserState::closed && !m_holdOff) {
        m_startWaiters = std::make_shared<Waiters>();
        _setState(BrowserState::starting);
        auto waiters = m_startWaiters;
        QCoro::connect(_doWarmUp(), this, [waiters] { waiters->wakeAll(); });
    }
    return waitFor(m_startWaiters, m_state != BrowserState::starting);
}

QCoro::Task<> CdpBrowserDriver::_doWarmUp() {
    // Nobody holds the driver for this run: it may be destroyed at any wait below (the app closing during a
    // slow start). Every step after a wait checks first, and what the waits call is copied into the frame.
    QPointer<CdpBrowserDriver> self(this);
    const FindExecutable findExecutable = m_findExecutable;
    const TempDirectory tempDirectory = m_tempDirectory;
    const std::shared_ptr<Teardown> previous = m_teardown;
    const quint64 life = ++m_life;
    bool failed = false;
    try {
        std::optional<QString> executable = m_executable;
        if (!executable && !_missedRecently())
            executable = co_await findExecutable();
        if (!self)
            co_return;
        if (!executable) {
            m_missedAt = QDateTime::currentMSecsSinceEpoch();
            m_holdOff = true;
            _fail(QStringLiteral("这台机器上没找到 Edge 或 Chrome，浏览器功能用不了。"));
            _setState(BrowserState::closed);
            co_return;
        }
        m_executable = executable;

        // The browser closed just before may still be on its way out.
        if (previous)
            co_await waitFor(previous->waiters, previous->done);
        const QString base = co_await tempDirectory();
        if (!self)
            co_return;
        removeStaleBrowserProfiles(base, m_log);
        const QString profile = makePrivateProfileDirectory(base);
        m_profileDir = profile;
        m_log(QStringLiteral("拉起浏览器：") + *executable + QStringLiteral("（profile: ") + profile +
              QStringLiteral("）"));

        // The browser's own temporary files go inside the profile, so they go with it even when the browser
        // was killed before it could delete them. A folder too deep for the browser's socket path would stop
        // it from starting; it then uses the system's, and only its orderly close tidies up there.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString temp = QDir(profile).filePath(kTempFolderName);
        if (QFile::encodeName(temp).size() <= m_platform->temporaryFolderLimit()) {
            if (!QDir().mkpath(temp))
                throw BrowserException(QStringLiteral("临时目录建不起来：") + temp);
            for (const QString& name : m_platform->temporaryFolderVariables())
                environment.insert(name, QDir::toNativeSeparators(temp));
            m_browserTemp = temp;
        } else {
            m_log(QStringLiteral("临时目录的路径太长，浏览器的临时文件只能放在系统临时目录：") + temp);
        }

        const QStringList arguments = {
            QStringLiteral("--remote-debugging-port=0"),
            QStringLiteral("--user-data-dir=") + profile,
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--hide-crash-restore-bubble"),
            QStringLiteral("--disable-session-crashed-bubble"),
            QStringLiteral("--window-size=1280,900"),
            QStringLiteral("about:blank"),
        };
        m_process = m_startProcess(*executable, arguments, environment);
        if (!m_process)
            throw BrowserException(QStringLiteral("进程没能启动"));
        connect(m_process.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) {
            if (!m_ready)
                m_log(QStringLiteral("浏览器进程提前退出了（退出码 ") + QString::number(exitCode) +
                      QStringLiteral("）"));
        });
        if (m_process->state() == QProcess::NotRunning && m_process->error() == QProcess::FailedToStart)
            throw BrowserException(m_process->errorString());
        m_browserPid = m_process->processId();
        if (const std::optional<QString> untied = m_platform->tieToThisProcess(m_browserPid))
            m_log(QStringLiteral("浏览器没能跟 Tavi 绑在一起，Tavi 意外退出时它会留下：") + *untied);

        const int port = co_await waitForDebugPort(m_profileDir, m_debugPortTimeLimit);
        if (!self)
            co_return;
        const QString webSocketUrl = co_await pageWebSocketUrl(port);
        if (!self)
            co_return;
        co_await _connect(webSocketUrl, life);
        if (!self)
            co_return;
        auto connection = m_connection;
        co_await connection->send(QStringLiteral("Page.enable"));
        co_await connection->send(QStringLiteral("Runtime.enable"));
        if (!self)
            co_return;
        m_ready = true;
        m_lastError.reset();
        m_log(QStringLiteral("浏览器就绪（端口 ") + QString::number(port) + QStringLiteral("）"));
        _setState(BrowserState::open);
        _armIdleTimer();
    } catch (...) {
        if (self) {
            _fail(QStringLiteral("浏览器起不来：") + errorText(std::current_exception()));
            failed = true;
        }
    }
    if (!failed)
        co_return;
    // Not tried again in this run; the next run looks for the browser afresh.
    m_holdOff = true;
    m_executable.reset();
    co_await _release(/*orderly=*/false);
}

void CdpBrowserDriver::_armIdleTimer() {
    if (m_state == BrowserState::open && m_idleLimit.count() > 0 && m_callsInProgress == 0)
        m_idleTimer->start(m_idleLimit);
}

void CdpBrowserDriver::_closeWhenIdle() {
    if (m_state != BrowserState::open || m_callsInProgress > 0)
        return;
    m_log(QStringLiteral("浏览器闲了 ") + QString::number(double(m_idleLimit.count()) / 60000.0, 'g', 3) +
          QStringLiteral(" 分钟，关掉了"));
    m_ready = false;
    m_lastError.reset();
    QCoro::connect(_release(/*orderly=*/true), this, [] {});
}

void CdpBrowserDriver::_onConnectionDeath(quint64 life, const QString& reason) {
    // A connection of an earlier browser, or the one just asked to close, reports nothing.
    if (life != m_life || !m_connection)
        return;
    m_ready = false;
    m_lastError = reason;
    m_log(reason);
    // While starting, the warm-up's own failure path cleans up.
    if (m_state != BrowserState::open)
        return;
    // The user closed the browser (or it crashed): the rest of this run answers with the reason, and what
    // it left is cleaned up now.
    m_holdOff = true;
    // From the event loop: this runs inside the dying socket's own signal, where it must not be closed.
    QTimer::singleShot(0, this, [this, life] {
        if (life == m_life && m_state == BrowserState::open)
            QCoro::connect(_release(/*orderly=*/false), this, [] {});
    });
}

QCoro::Task<> CdpBrowserDriver::_release(bool orderly) {
    m_idleTimer->stop();
    ++m_life;
    EndingBrowser browser;
    browser.connection = std::exchange(m_connection, {});
    browser.process = std::move(m_process);
    if (browser.process)
        browser.process->disconnect(this);
    // The id noted at start: the browser may have exited already while its helpers live on.
    browser.pid = std::exchange(m_browserPid, 0);
    browser.profile = std::exchange(m_profileDir, {});
    m_browserTemp.clear();
    m_ready = false;
    auto teardown = std::make_shared<Teardown>();
    m_teardown = teardown;
    // Everything is taken out of the driver before the first wait: it may be gone when the waits end.
    QCoro::connect(runTeardown(std::move(browser), orderly, m_platform, m_log,
                               [teardown] {
                                   teardown->done = true;
                                   Waiters::wakeLater(teardown->waiters);
                               }),
                   this, [] {});
    _setState(BrowserState::closed);
    return waitFor(teardown->waiters, teardown->done);
}

QCoro::Task<> CdpBrowserDriver::_connect(QString webSocketUrl, quint64 life) {
    auto* socket = new QWebSocket();
    QPointer<CdpBrowserDriver> self(this);
    const auto limit = m_connectTimeLimit;
    const bool opened = co_await qCoro(socket).open(QUrl(webSocketUrl), limit);
    if (!opened || socket->state() != QAbstractSocket::ConnectedState) {
        const QString reason = socket->error() == QAbstractSocket::UnknownSocketError
                                   ? QStringLiteral("页面连接 ") + QString::number(seconds(limit)) +
                                         QStringLiteral(" 秒都没连上")
                                   : socket->errorString();
        socket->abort();
        socket->deleteLater();
        throw BrowserException(QStringLiteral("连不上浏览器页面（") + reason + QStringLiteral("）。"));
    }
    if (!self) {
        socket->deleteLater();
        co_return;
    }
    auto onDeath = [self, life](const QString& reason) {
        if (self)
            self->_onConnectionDeath(life, reason);
    };
    m_connection = std::shared_ptr<CdpConnection>(new CdpConnection(socket, onDeath),
                                                  [](CdpConnection* c) { c->deleteLater(); });
    m_connection->setTimeLimit(m_commandTimeLimit);
    m_connection->setEventHandler([self](const QString& method, const Json& params) {
        if (self && method == QStringLiteral("Page.javascriptDialogOpening"))
            self->_answerDialog(params);
    });
    m_connection->start();
}

void CdpBrowserDriver::_answerDialog(const Json& params) {
    // An open dialog blocks every script in the page, so each later command would only time out. Notices are
    // confirmed and leaving a page is allowed; questions are declined, so nothing irreversible happens
    // behind the model's back.
    const QString type = jsonString(params, "type").value_or(QString());
    const bool accept = type == QStringLiteral("alert") || type == QStringLiteral("beforeunload");
    m_log(QStringLiteral("页面弹了对话框（") + type + QStringLiteral("），已自动") +
          (accept ? QStringLiteral("确认") : QStringLiteral("取消")) + QStringLiteral("：") +
          jsonString(params, "message").value_or(QString()));
    Json answer = Json::object();
    answer["accept"] = accept;
    auto connection = m_connection;
    if (!connection)
        return;
    QCoro::connect(_answerDialogQuietly(connection, answer), this, [] {});
}

QCoro::Task<> CdpBrowserDriver::_answerDialogQuietly(std::shared_ptr<CdpConnection> connection, Json answer) {
    // Detached, so it must not touch the driver after the await. A dialog that closed on its own, or a
    // connection that died, only goes to the log.
    try {
        co_await connection->send(QStringLiteral("Page.handleJavaScriptDialog"), answer);
    } catch (...) {
        debugLog(lcBrowser,
                 QStringLiteral("[browser] 对话框没能应答：") + errorText(std::current_exception()));
    }
}

void CdpBrowserDriver::_ensureReady() const {
    if (m_ready && m_connection)
        return;
    throw BrowserException(m_lastError.value_or(kNotAvailable));
}

QCoro::Task<> CdpBrowserDriver::_waitForLoad() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < m_loadTimeLimit.count()) {
        auto connection = m_connection;
        // A dead connection will never report a load; waiting on would only delay the error.
        if (!connection || connection->isClosed())
            break;
        bool complete = false;
        try {
            const std::optional<Json> state =
                co_await connection->evaluate(QStringLiteral("document.readyState"));
            complete = state && jsonValueText(*state) == QStringLiteral("complete");
        } catch (const std::exception&) {
            complete = false;
        }
        if (complete)
            break;
        co_await QCoro::sleepFor(150ms);
    }
    co_await _settle();
}

QCoro::Task<> CdpBrowserDriver::_settle() {
    co_await QCoro::sleepFor(m_settleDelay);
}

QCoro::Task<> CdpBrowserDriver::_runScript(QString script) {
    auto connection = m_connection;
    const std::optional<Json> value = co_await connection->evaluate(script);
    ensureBrowserScriptOk(value ? jsonValueText(*value) : QString());
}

QCoro::Task<> CdpBrowserDriver::open(QString url) {
    _ensureReady();
    const CallInProgress call(this);
    auto connection = m_connection;
    Json params = Json::object();
    params["url"] = toUtf8(url);
    const Json reply = co_await connection->send(QStringLiteral("Page.navigate"), params);
    const QString error = jsonString(reply, "errorText").value_or(QString());
    if (!error.isEmpty())
        throw BrowserException(QStringLiteral("打不开这个网址：") + error);
    co_await _waitForLoad();
}

QCoro::Task<BrowserSnapshot> CdpBrowserDriver::snapshot() {
    _ensureReady();
    const CallInProgress call(this);
    auto connection = m_connection;
    const std::optional<Json> value = co_await connection->evaluate(browserSnapshotJs());
    co_return BrowserSnapshot::fromScriptResult(value ? jsonValueText(*value) : QString());
}

QCoro::Task<> CdpBrowserDriver::click(QString ref) {
    _ensureReady();
    const CallInProgress call(this);
    const int number = parseBrowserRef(ref);
    co_await _runScript(browserClickJs(number));
    co_await _settle();
}

QCoro::Task<> CdpBrowserDriver::type(QString ref, QString text) {
    _ensureReady();
    const CallInProgress call(this);
    const int number = parseBrowserRef(ref);
    co_await _runScript(browserTypeJs(number, text));
    co_await _settle();
}

QCoro::Task<> CdpBrowserDriver::scroll(ScrollDirection direction) {
    _ensureReady();
    const CallInProgress call(this);
    co_await _runScript(browserScrollJs(direction));
    co_await _settle();
}

QCoro::Task<> CdpBrowserDriver::back() {
    _ensureReady();
    const CallInProgress call(this);
    auto connection = m_connection;
    // history.back() only schedules the navigation, so the old page would still answer "complete". Waiting
    // for the history index to move first makes the load wait see the page we went back to.
    int before = -1;
    try {
        const Json history = co_await connection->send(QStringLiteral("Page.getNavigationHistory"));
        auto index = history.find("currentIndex");
        if (index != history.end() && index->is_number_integer())
            before = index->get<int>();
    } catch (const BrowserException&) {
        before = -1;
    }
    co_await connection->evaluate(QStringLiteral("history.back()"));
    if (before > 0) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < m_loadTimeLimit.count() && !connection->isClosed()) {
            int now = before;
            try {
                const Json history = co_await connection->send(QStringLiteral("Page.getNavigationHistory"));
                now = history.value("currentIndex", before);
            } catch (const BrowserException&) {
                break;
            }
            if (now != before)
                break;
            co_await QCoro::sleepFor(50ms);
        }
    }
    co_await _waitForLoad();
}

QCoro::Task<QByteArray> CdpBrowserDriver::screenshot() {
    _ensureReady();
    const CallInProgress call(this);
    auto connection = m_connection;
    Json params = Json::object();
    params["format"] = "png";
    const Json reply = co_await connection->send(QStringLiteral("Page.captureScreenshot"), params);
    const QString data = jsonString(reply, "data").value_or(QString());
    if (data.isEmpty())
        throw BrowserException(QStringLiteral("截图没截到内容。如果浏览器窗口被最小化了，先把它还原再试。"));
    co_return QByteArray::fromBase64(data.toLatin1());
}

QCoro::Task<> CdpBrowserDriver::close() {
    QPointer<CdpBrowserDriver> self(this);
    m_holdOff = true;
    if (m_state == BrowserState::starting)
        co_await waitFor(m_startWaiters, false);
    if (!self)
        co_return;
    m_ready = false;
    m_lastError = QStringLiteral("浏览器已经关掉了。");
    if (m_state == BrowserState::open) {
        co_await _release(/*orderly=*/true);
        co_return;
    }
    // Nothing runs; an end already under way (a failed start, a browser the user closed) is waited for, so
    // nothing of it is left once this returns.
    if (auto teardown = m_teardown)
        co_await waitFor(teardown->waiters, teardown->done);
}

void CdpBrowserDriver::_fail(const QString& reason) {
    m_ready = false;
    m_lastError = reason;
    m_log(reason);
}

std::shared_ptr<BrowserDriver> createBrowserDriver(std::chrono::milliseconds idleLimit) {
    auto driver = std::make_shared<CdpBrowserDriver>();
    driver->setIdleLimit(idleLimit);
    return driver;
}

} // namespace tavi

#include "moc_cdp_browser_driver.cpp"
