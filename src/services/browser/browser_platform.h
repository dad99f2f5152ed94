#pragma once

// What differs between operating systems when the desktop driver finds, starts and ends a browser.
// One implementation per platform is chosen in defaultBrowserPlatform(); the Windows one is plain Qt code,
// so it is compiled and tested everywhere through an injected command runner.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace tavi {

// Outcome of a finished outside command.
struct CommandResult {
    int exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs an outside command without a shell; std::nullopt when it could not start, crashed or ran out of time.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual QCoro::Task<std::optional<CommandResult>> run(QString program, QStringList arguments,
                                                          std::chrono::milliseconds limit) = 0;
};

// The real runner over QProcess.
std::shared_ptr<CommandRunner> processCommandRunner();

// Where the browser lives, how it is kept from outliving Tavi and how its process tree is ended on this
// machine.
class BrowserPlatform {
public:
    virtual ~BrowserPlatform() = default;
    // Path of an installed Edge, Chrome or Chromium; std::nullopt when there is none. Never throws.
    virtual QCoro::Task<std::optional<QString>> findExecutable() = 0;
    // Ends the browser process and everything it started; throws TaviException when that did not work.
    virtual QCoro::Task<> killProcessTree(qint64 pid) = 0;
    // Called right after the browser started: makes it end when Tavi ends, however Tavi ends. Yields why
    // that did not work (the browser then runs on, untied), or std::nullopt.
    virtual std::optional<QString> tieToThisProcess(qint64 pid) = 0;
    // The environment variables that name the temporary folder for the browser's own files.
    virtual QStringList temporaryFolderVariables() const = 0;
    // The longest path (in bytes) that folder may have for the browser to work in it.
    virtual int temporaryFolderLimit() const = 0;
};

// The Windows calls behind a job object that ends its processes when its last handle closes, which the
// system does when Tavi exits, whichever way it exits. Only this seam touches the system, so the logic
// around it is compiled and tested everywhere.
class JobObjectApi {
public:
    using Handle = quintptr;
    virtual ~JobObjectApi() = default;
    // A new job with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE set, its handle not inheritable (a child holding it
    // would keep the job alive after Tavi); the error text when that failed.
    virtual std::optional<Handle> createKillOnCloseJob(QString& error) = 0;
    // Puts the process into the job; the error text when that failed.
    virtual std::optional<QString> assignProcess(Handle job, qint64 pid) = 0;
};

#ifdef Q_OS_WIN
// The real calls (Windows builds only).
std::shared_ptr<JobObjectApi> systemJobObjects();
#endif

using FileCheck = std::function<bool(const QString& path)>;
using EnvironmentLookup = std::function<std::optional<QString>(const QString& name)>;

// Existing regular file (symbolic links followed).
bool isExistingFile(const QString& path);
// The process environment; unset and empty both give std::nullopt.
std::optional<QString> environmentValue(const QString& name);

// Windows: registry App Paths through "reg", the fixed install folders, LOCALAPPDATA, then "where";
// "taskkill /F /T" for the process tree. Edge first within each step, the machine-wide registry before the
// user's. Every browser goes into one kill-on-close job, made at the first start and held until Tavi exits.
class WindowsBrowserPlatform : public BrowserPlatform {
public:
    WindowsBrowserPlatform(std::shared_ptr<CommandRunner> runner, FileCheck isFile, EnvironmentLookup env,
                           std::shared_ptr<JobObjectApi> jobs = {});

    QCoro::Task<std::optional<QString>> findExecutable() override;
    QCoro::Task<> killProcessTree(qint64 pid) override;
    std::optional<QString> tieToThisProcess(qint64 pid) override;
    QStringList temporaryFolderVariables() const override;
    int temporaryFolderLimit() const override { return std::numeric_limits<int>::max(); }

    QCoro::Task<std::optional<QString>> readRegistryAppPath(QString key);
    QCoro::Task<std::optional<QString>> which(QString name);

private:
    std::shared_ptr<CommandRunner> m_runner;
    FileCheck m_isFile;
    EnvironmentLookup m_env;
    std::shared_ptr<JobObjectApi> m_jobs;
    // Never closed: the system closes it when Tavi exits, which ends every browser in the job.
    std::optional<JobObjectApi::Handle> m_job;
};

// Linux and macOS: the usual install locations, then the PATH names of Edge, Chrome and Chromium; the browser
// runs in its own process group, which is killed as a whole. On Linux the start already tied the browser to
// Tavi (see startBrowserProcess); macOS has no such signal.
class PosixBrowserPlatform : public BrowserPlatform {
public:
    PosixBrowserPlatform(FileCheck isFile, EnvironmentLookup env);

    QCoro::Task<std::optional<QString>> findExecutable() override;
    QCoro::Task<> killProcessTree(qint64 pid) override;
    std::optional<QString> tieToThisProcess(qint64) override { return std::nullopt; }
    QStringList temporaryFolderVariables() const override { return {QStringLiteral("TMPDIR")}; }
    // The browser makes its single-instance socket there, as
    // "<folder>/org.chromium.Chromium.XXXXXX/SingletonSocket" (Chrome's and Edge's names are shorter); a
    // socket path has room for 107 bytes.
    int temporaryFolderLimit() const override { return 107 - 45; }

    // Candidate paths in the order they are tried.
    QStringList candidates() const;

private:
    FileCheck m_isFile;
    EnvironmentLookup m_env;
};

// Whether a process with this id runs now (also one of another user; a process that ended but was not reaped
// yet does not count). Ids are reused, so a true answer may name an unrelated process; a false one is
// certain.
bool isProcessAlive(qint64 pid);

// The implementation for the platform this binary runs on.
std::shared_ptr<BrowserPlatform> defaultBrowserPlatform();

// Ties a child process that is about to start to Tavi, for a child that must never outlive it (the browser,
// an MCP server): on POSIX it starts in its own process group, so the whole tree can be ended together; on
// Linux it also gets SIGKILL the moment Tavi dies (a parent-death signal, kept across the exec of a wrapper
// script). Nothing on Windows, where the kill-on-close job object does this once the process runs.
void tieToTavi(QProcess& process);

// Starts the browser detached from the terminal's signals and, on POSIX, in its own process group so the
// whole tree can be ended together. On Linux the child also gets SIGKILL the moment Tavi dies (a parent-death
// signal, kept across the exec of a wrapper script such as Debian's /usr/bin/chromium); the browser's helper
// processes end by themselves once it is gone. Output is discarded. The caller owns the process.
std::unique_ptr<QProcess>
startBrowserProcess(const QString& executable, const QStringList& arguments,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// Waits until the process has ended or the time limit passed; true when it has ended. The caller keeps the
// process alive for the whole wait. (In place of QCoro's process wait, whose queued call was seen reaching a
// wiped slot object in the sanitizer build.)
QCoro::Task<bool> waitForProcessEnd(QProcess* process, std::chrono::milliseconds limit);

} // namespace tavi
