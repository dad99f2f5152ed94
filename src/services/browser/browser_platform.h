#pragma once

// What differs between operating systems when the desktop driver finds, starts and ends a browser.
// One implementation per platform is chosen in defaultBrowserPlatform(); the Windows one is plain Qt code,
// so it is compiled and tested everywhere through an injected command runner.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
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

// Where the browser lives and how its process tree is ended on this machine.
class BrowserPlatform {
public:
    virtual ~BrowserPlatform() = default;
    // Path of an installed Edge, Chrome or Chromium; std::nullopt when there is none. Never throws.
    virtual QCoro::Task<std::optional<QString>> findExecutable() = 0;
    // Ends the browser process and everything it started; throws TaviException when that did not work.
    virtual QCoro::Task<> killProcessTree(qint64 pid) = 0;
};

using FileCheck = std::function<bool(const QString& path)>;
using EnvironmentLookup = std::function<std::optional<QString>(const QString& name)>;

// Existing regular file (symbolic links followed).
bool isExistingFile(const QString& path);
// The process environment; unset and empty both give std::nullopt.
std::optional<QString> environmentValue(const QString& name);

// Windows: registry App Paths through "reg", the fixed install folders, LOCALAPPDATA, then "where";
// "taskkill /F /T" for the process tree. Edge first within each step, the machine-wide registry before the
// user's.
class WindowsBrowserPlatform : public BrowserPlatform {
public:
    WindowsBrowserPlatform(std::shared_ptr<CommandRunner> runner, FileCheck isFile, EnvironmentLookup env);

    QCoro::Task<std::optional<QString>> findExecutable() override;
    QCoro::Task<> killProcessTree(qint64 pid) override;

    QCoro::Task<std::optional<QString>> readRegistryAppPath(QString key);
    QCoro::Task<std::optional<QString>> which(QString name);

private:
    std::shared_ptr<CommandRunner> m_runner;
    FileCheck m_isFile;
    EnvironmentLookup m_env;
};

// Linux and macOS: the usual install locations, then the PATH names of Edge, Chrome and Chromium; the browser
// runs in its own process group, which is killed as a whole.
class PosixBrowserPlatform : public BrowserPlatform {
public:
    PosixBrowserPlatform(FileCheck isFile, EnvironmentLookup env);

    QCoro::Task<std::optional<QString>> findExecutable() override;
    QCoro::Task<> killProcessTree(qint64 pid) override;

    // Candidate paths in the order they are tried.
    QStringList candidates() const;

private:
    FileCheck m_isFile;
    EnvironmentLookup m_env;
};

// Whether a process with this id exists now (also one of another user). Ids are reused, so a true answer may
// name an unrelated process; a false one is certain.
bool isProcessAlive(qint64 pid);

// The implementation for the platform this binary runs on.
std::shared_ptr<BrowserPlatform> defaultBrowserPlatform();

// Starts the browser detached from the terminal's signals and, on POSIX, in its own process group so the
// whole tree can be ended together. Output is discarded. The caller owns the process and awaits its start.
std::unique_ptr<QProcess> startBrowserProcess(const QString& executable, const QStringList& arguments);

// Waits until the process has ended or the time limit passed; true when it has ended. The caller keeps the
// process alive for the whole wait. (In place of QCoro's process wait, whose queued call was seen reaching a
// wiped slot object in the sanitizer build.)
QCoro::Task<bool> waitForProcessEnd(QProcess* process, std::chrono::milliseconds limit);

} // namespace tavi
