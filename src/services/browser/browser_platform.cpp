/*
 * Finds an installed Edge, Chrome or Chromium, starts it, waits for its end and kills it together
 * with its helpers. On Windows the search and the kill run system commands through a
 * CommandRunner, and a job object ties the browser's life to this process. On Linux and macOS the
 * search only tests paths, and the kill relies on the process group that tieToTavi sets up before
 * the start. Waiting for a command or a browser goes through waitForProcessEnd, which suspends the
 * calling coroutine instead of blocking its thread.
 */
#include "services/browser/browser_platform.h"

#include "core/util/exceptions.h"
#include "core/util/waiters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTimer>

#include <limits>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace tavi {

namespace {

constexpr std::chrono::milliseconds kQueryLimit{5000};
constexpr std::chrono::milliseconds kKillLimit{10000};

class ProcessCommandRunner : public CommandRunner {
public:
    // Yields no result when the command cannot start, outlasts the limit or crashes. A nonzero
    // exit code is still a result, left for the caller to judge. The limit applies to the start
    // and to the end separately.
    QCoro::Task<std::optional<CommandResult>> run(QString program, QStringList arguments,
                                                  std::chrono::milliseconds limit) override {
        auto process = std::make_unique<QProcess>();
        process->setProgram(program);
        process->setArguments(arguments);
        process->setStandardInputFile(QProcess::nullDevice());
        process->start();
        // This wait blocks the thread, but only until the command is launched; the longer wait for
        // its end below suspends.
        if (!process->waitForStarted(int(limit.count())))
            co_return std::nullopt;
        if (!co_await waitForProcessEnd(process.get(), limit)) {
            // After the kill, waits up to a second for the command to be gone before the QProcess
            // is destroyed.
            process->kill();
            process->waitForFinished(1000);
            co_return std::nullopt;
        }
        if (process->exitStatus() != QProcess::NormalExit)
            co_return std::nullopt;
        co_return CommandResult{process->exitCode(), process->readAllStandardOutput(),
                                process->readAllStandardError()};
    }
};

// GCC 12 cannot keep QStringLiteral's static data inside a coroutine frame, so the constant texts the
// coroutines below need are built here.
QStringList appPathKeys() {
    // The order is the search order: both machine-wide keys come before the per-user ones, and
    // Edge before Chrome within each hive.
    QStringList keys;
    for (const char* hive : {"HKLM", "HKCU"}) {
        for (const char* exe : {"msedge.exe", "chrome.exe"})
            keys << QString::fromLatin1(hive) +
                        QStringLiteral("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") +
                        QString::fromLatin1(exe);
    }
    return keys;
}

QStringList fixedInstallPaths(const std::optional<QString>& localAppData) {
    QStringList fixed = {
        QStringLiteral("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"),
        QStringLiteral("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"),
        QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"),
        QStringLiteral("C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"),
    };
    if (localAppData) {
        QString base = *localAppData;
        // Drops trailing separators so the appended part does not double them: "D:\Local\" becomes
        // "D:\Local" and then "D:\Local\Google\Chrome\...".
        while (base.endsWith(QLatin1Char('\\')) || base.endsWith(QLatin1Char('/')))
            base.chop(1);
        fixed << base + QStringLiteral("\\Microsoft\\Edge\\Application\\msedge.exe")
              << base + QStringLiteral("\\Google\\Chrome\\Application\\chrome.exe");
    }
    return fixed;
}

QStringList searchPathNames() {
    return {QStringLiteral("msedge.exe"), QStringLiteral("chrome.exe")};
}

// /ve asks for the key's default value, which under App Paths holds the full path of the
// executable.
QStringList regQueryArguments(const QString& key) {
    return {QStringLiteral("query"), key, QStringLiteral("/ve")};
}

// /T includes the child processes and /F ends them without asking them to close.
QStringList taskkillArguments(qint64 pid) {
    return {QStringLiteral("/F"), QStringLiteral("/T"), QStringLiteral("/PID"), QString::number(pid)};
}

QString failedText(const CommandResult& result) {
    return QStringLiteral("taskkill 退出码 ") + QString::number(result.exitCode) + QStringLiteral("：") +
           QString::fromLocal8Bit(result.standardError + result.standardOutput).trimmed();
}

// Splitting at the line feed leaves a carriage return at the end of Windows lines, so callers trim
// what they take from a line.
QStringList outputLines(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'));
}

} // namespace

std::shared_ptr<CommandRunner> processCommandRunner() {
    return std::make_shared<ProcessCommandRunner>();
}

// A folder of that name does not count. QFileInfo follows symbolic links, so a link to an
// executable does.
bool isExistingFile(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// An unset variable and an empty one both give std::nullopt, so callers need no separate check for
// empty text.
std::optional<QString> environmentValue(const QString& name) {
    const QString value = QProcessEnvironment::systemEnvironment().value(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// ---- Windows ----

WindowsBrowserPlatform::WindowsBrowserPlatform(std::shared_ptr<CommandRunner> runner, FileCheck isFile,
                                               EnvironmentLookup env, std::shared_ptr<JobObjectApi> jobs)
    : m_runner(std::move(runner))
    , m_isFile(std::move(isFile))
    , m_env(std::move(env))
    , m_jobs(std::move(jobs)) {}

// Goes from the registry to the usual install folders to the search path and stops at the first
// existing file. Edge is not preferred throughout: Chrome under HKLM is tried before Edge under
// HKCU. The commands run one after another, each under its own kQueryLimit.
QCoro::Task<std::optional<QString>> WindowsBrowserPlatform::findExecutable() {
    for (const QString& key : appPathKeys()) {
        if (auto hit = co_await readRegistryAppPath(key))
            co_return hit;
    }
    for (const QString& path : fixedInstallPaths(m_env(QString::fromLatin1("LOCALAPPDATA")))) {
        if (m_isFile(path))
            co_return path;
    }
    for (const QString& exe : searchPathNames()) {
        if (auto hit = co_await which(exe))
            co_return hit;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> WindowsBrowserPlatform::readRegistryAppPath(QString key) {
    std::optional<CommandResult> result;
    try {
        // A runner that throws is treated like a failed query, so one broken lookup does not end
        // the whole search.
        result = co_await m_runner->run(QString::fromLatin1("reg"), regQueryArguments(key), kQueryLimit);
    } catch (...) {
        result.reset();
    }
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    const QString marker = QString::fromLatin1("REG_SZ");
    // Takes what follows the type name, so the value's label in front does not matter: "(Default)
    // REG_SZ    D:\Apps\chrome.exe" gives "D:\Apps\chrome.exe". Lines without the marker, such as
    // the echoed key, are skipped, and a path left behind by an uninstalled browser fails the file
    // check.
    for (const QString& line : outputLines(result->standardOutput)) {
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            continue;
        const QString path = line.mid(at + marker.size()).trimmed();
        if (!path.isEmpty() && m_isFile(path))
            co_return path;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> WindowsBrowserPlatform::which(QString name) {
    std::optional<CommandResult> result;
    try {
        result = co_await m_runner->run(QString::fromLatin1("where"), QStringList(name), kQueryLimit);
    } catch (...) {
        result.reset();
    }
    if (!result || result->exitCode != 0)
        co_return std::nullopt;
    // "where" prints one match per line in search order; the first that is an existing file wins.
    for (const QString& line : outputLines(result->standardOutput)) {
        const QString path = line.trimmed();
        if (!path.isEmpty() && m_isFile(path))
            co_return path;
    }
    co_return std::nullopt;
}

// Unlike the lookups, this reports failure by throwing: one exception when taskkill gave no result
// at all, another with its exit code and output when it ran but failed.
QCoro::Task<> WindowsBrowserPlatform::killProcessTree(qint64 pid) {
    const auto result =
        co_await m_runner->run(QString::fromLatin1("taskkill"), taskkillArguments(pid), kKillLimit);
    if (!result)
        throw TaviException(QString::fromUtf8("taskkill 没能运行完"));
    if (result->exitCode != 0)
        throw TaviException(failedText(*result));
}

// Returns std::nullopt on success and the reason as text on failure. Call it after the browser has
// started, since it needs the pid, and as soon as possible, since helpers that already exist do
// not join the job.
std::optional<QString> WindowsBrowserPlatform::tieToThisProcess(qint64 pid) {
    if (!m_jobs)
        return QStringLiteral("没有作业对象可用");
    // One job for every browser of this run; made on first use, so a Tavi that never opens a browser makes
    // none. A failed attempt is tried again at the next start.
    if (!m_job) {
        QString error;
        m_job = m_jobs->createKillOnCloseJob(error);
        if (!m_job)
            return QStringLiteral("作业对象建不起来：") + error;
    }
    // The browser's first helpers are started only after it has read its profile, well after this call
    // right behind its creation; everything started from then on joins the job with it.
    if (const std::optional<QString> error = m_jobs->assignProcess(*m_job, pid))
        return QStringLiteral("浏览器进不了作业对象：") + *error;
    return std::nullopt;
}

QStringList WindowsBrowserPlatform::temporaryFolderVariables() const {
    return {QStringLiteral("TMP"), QStringLiteral("TEMP")};
}

#ifdef Q_OS_WIN
namespace {

class SystemJobObjects : public JobObjectApi {
public:
    std::optional<Handle> createKillOnCloseJob(QString& error) override {
        // No security attributes: the handle is not inheritable, so no child keeps the job alive.
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (!job) {
            error = qt_error_string(int(GetLastError()));
            return std::nullopt;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        // Windows closes a process's handles however it ends, even in a crash. Closing the last
        // handle to this job then ends every process in it, so the handle must stay open while the
        // browser is wanted.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            // The error is read before CloseHandle, which may overwrite it.
            error = qt_error_string(int(GetLastError()));
            CloseHandle(job);
            return std::nullopt;
        }
        return Handle(job);
    }

    std::optional<QString> assignProcess(Handle job, qint64 pid) override {
        // These are the two access rights that AssignProcessToJobObject requires of the process
        // handle.
        HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
        if (!process)
            return qt_error_string(int(GetLastError()));
        std::optional<QString> error;
        if (!AssignProcessToJobObject(reinterpret_cast<HANDLE>(job), process))
            error = qt_error_string(int(GetLastError()));
        // Membership in the job does not depend on this handle, so it is closed whether or not the
        // assignment worked.
        CloseHandle(process);
        return error;
    }
};

} // namespace

std::shared_ptr<JobObjectApi> systemJobObjects() {
    return std::make_shared<SystemJobObjects>();
}
#endif

// ---- Linux and macOS ----

PosixBrowserPlatform::PosixBrowserPlatform(FileCheck isFile, EnvironmentLookup env)
    : m_isFile(std::move(isFile))
    , m_env(std::move(env)) {}

// Lists the paths to try, best first, without checking that they exist; findExecutable does that.
// Fixed install locations come before anything found through PATH.
QStringList PosixBrowserPlatform::candidates() const {
    QStringList paths;
#ifdef Q_OS_MACOS
    const QStringList bundles = {
        QStringLiteral("Microsoft Edge.app/Contents/MacOS/Microsoft Edge"),
        QStringLiteral("Google Chrome.app/Contents/MacOS/Google Chrome"),
        QStringLiteral("Chromium.app/Contents/MacOS/Chromium"),
    };
    QStringList roots = {QStringLiteral("/Applications")};
    if (const auto home = m_env(QStringLiteral("HOME")))
        roots << *home + QStringLiteral("/Applications");
    // The browser is the outer loop, so Edge in the user's own Applications folder is tried before
    // Chrome in the shared one.
    for (const QString& bundle : bundles) {
        for (const QString& root : roots)
            paths << root + QLatin1Char('/') + bundle;
    }
#else
    paths << QStringLiteral("/opt/microsoft/msedge/msedge") << QStringLiteral("/opt/google/chrome/chrome");
#endif
    const QStringList names = {
        QStringLiteral("microsoft-edge"), QStringLiteral("microsoft-edge-stable"),
        QStringLiteral("google-chrome"),  QStringLiteral("google-chrome-stable"),
        QStringLiteral("chromium"),       QStringLiteral("chromium-browser"),
    };
    // An unset PATH gives an empty list, which leaves only the fixed locations. Empty entries are
    // dropped and not read as the current folder.
    const QStringList dirs =
        m_env(QStringLiteral("PATH")).value_or(QString()).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The name outranks the folder: with PATH "/a:/b" the order is /a/microsoft-edge,
    // /b/microsoft-edge, /a/microsoft-edge-stable and so on.
    for (const QString& name : names) {
        for (const QString& dir : dirs)
            paths << QDir(dir).filePath(name);
    }
    return paths;
}

QCoro::Task<std::optional<QString>> PosixBrowserPlatform::findExecutable() {
    for (const QString& path : candidates()) {
        if (m_isFile(path))
            co_return path;
    }
    co_return std::nullopt;
}

// A pid of 0 would make kill() signal Tavi's own group, so anything not above 0 is ignored. ESRCH
// means that no such group is left, which counts as done; other errors throw.
QCoro::Task<> PosixBrowserPlatform::killProcessTree(qint64 pid) {
#ifdef Q_OS_UNIX
    // The browser leads its own process group (see startBrowserProcess), so one signal ends every helper too.
    if (pid > 0 && ::kill(-static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH) {
        throw TaviException(QString::fromUtf8("kill 失败：") + QString::fromLocal8Bit(std::strerror(errno)));
    }
#endif
    // Keeps the function a coroutine even where the block above is compiled out.
    co_return;
}

// A process that exists but may not be accessed counts as alive on every platform: access denied
// on Windows, EPERM elsewhere.
bool isProcessAlive(qint64 pid) {
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, so opening it
    // proves nothing; the exit code decides.
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    // The cast below would cut a larger number down to the pid of some unrelated process.
    if (pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only checks that the process exists.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
#ifdef Q_OS_LINUX
    // A process that has ended but was not reaped yet (its parent died with it, and whoever adopted it has
    // not got round to it) still answers; it holds nothing. Its state follows the name in parentheses.
    QFile stat(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The name may itself contain a parenthesis, so the last one is taken: in "812 (a) b) Z 1"
        // the rest is "Z 1", an ended process. If the file cannot be read, the answer from kill()
        // stands.
        const qsizetype close = text.lastIndexOf(')');
        if (close >= 0 && text.mid(close + 1).trimmed().startsWith('Z'))
            return false;
    }
#endif
    return true;
#endif
}

std::shared_ptr<BrowserPlatform> defaultBrowserPlatform() {
#ifdef Q_OS_WIN
    return std::make_shared<WindowsBrowserPlatform>(processCommandRunner(), isExistingFile, environmentValue,
                                                    systemJobObjects());
#else
    return std::make_shared<PosixBrowserPlatform>(isExistingFile, environmentValue);
#endif
}

// Must be called before start(), because the modifier runs in the new child. On Linux the death
// signal is bound to the thread that starts the process, so that thread has to live as long as the
// browser should. On Windows this does nothing; tieToThisProcess does the tying there, after the
// start.
void tieToTavi(QProcess& process) {
#ifdef Q_OS_UNIX
    // Read before the fork so the child can compare: once Tavi has died the child is adopted, and
    // getppid() returns another pid.
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        // The signal follows the process through exec (no set-uid binary here). Tavi may already have died
        // between the fork and this line; then the signal would never come.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
#else
        (void)parent;
#endif
    });
#else
    (void)process;
#endif
}

// Returns the process object even when the start failed, so the caller has to check its state. The
// caller owns it, and destroying a QProcess kills a program that is still running.
std::unique_ptr<QProcess> startBrowserProcess(const QString& executable, const QStringList& arguments,
                                              const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(executable);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    // With the output discarded, a browser that runs for hours cannot pile up unread text in the
    // QProcess buffers.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    tieToTavi(*process);
    process->start();
    // Reports an executable that cannot run right away; a successful start is only a fork and exec.
    process->waitForStarted(10000);
    return process;
}

// Returns true once the process has ended and false when the limit came first; a process that is
// still running is left alone. The process object must stay alive until the wait is over.
QCoro::Task<bool> waitForProcessEnd(QProcess* process, std::chrono::milliseconds limit) {
    // A process that has already ended sends no further finished signal, so without this check the
    // wait would last the full limit.
    if (process->state() == QProcess::NotRunning)
        co_return true;
    // The end and the time limit both wake the wait from the event loop, never from inside the process's own
    // signal: the caller may destroy the process as soon as it is resumed. The timer is the connections'
    // context, so neither fires once this frame has moved on.
    auto waiters = std::make_shared<Waiters>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(process, &QProcess::finished, &timer, [waiters] { Waiters::wakeLater(waiters); });
    // If the end and the time limit fall together, the first wake empties the list and the second
    // finds nobody to resume, so the coroutine continues only once.
    QObject::connect(&timer, &QTimer::timeout, [waiters] { Waiters::wakeLater(waiters); });
    timer.start(limit);
    co_await waiters->wait();
    // Reads the state again and does not ask what caused the wake, so a process that ends just as
    // the limit expires still counts as ended.
    co_return process->state() == QProcess::NotRunning;
}

} // namespace tavi
