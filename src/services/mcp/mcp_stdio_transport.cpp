/*
 * Cuts the byte streams of a child process into lines: stdout gathers in a buffer and goes to the
 * message handler line by line, stderr goes to the log and its last line is kept to explain an
 * exit. start() puts the process in place, and send() drops messages while none is running. An end
 * that comes from the server is reported through onClosed; close() first clears the handlers and
 * sets a flag, so the end it causes is not. Handlers and waits may see the transport destroyed,
 * hence the QPointer checks before members are touched again.
 */
#include "services/mcp/mcp_stdio_transport.h"

#include "core/mcp/mcp_log.h"
#include "core/mcp/mcp_protocol.h"
#include "core/util/waiters.h"
#include "services/browser/browser_platform.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace tavi {

McpStdioTransport::McpStdioTransport(Launch launch, Tie tie)
    : m_launch(std::move(launch))
    , m_tie(std::move(tie)) {
#ifdef Q_OS_WIN
    // A tie handed in by the caller is kept; only an empty one gets the platform's.
    if (!m_tie) {
        auto platform = defaultBrowserPlatform();
        m_tie = [platform](qint64 pid) { return platform->tieToThisProcess(pid); };
    }
#endif
}

McpStdioTransport::~McpStdioTransport() {
    // Signals are cut first so that none reaches a half-destroyed object. A destructor cannot
    // await, so this one kills at once and blocks for up to 2 seconds while the process ends.
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
#ifdef Q_OS_UNIX
            ::kill(-pid_t(m_process->processId()), SIGKILL);
#endif
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
}

QCoro::Task<> McpStdioTransport::start() {
    QPointer<McpStdioTransport> self(this);
    auto process = std::make_unique<QProcess>();
    process->setProgram(m_launch.program);
    process->setArguments(m_launch.arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added on top of the inherited environment, so a configured value replaces an inherited one
    // of the same name.
    for (const auto& [key, value] : m_launch.environment)
        environment.insert(key, value);
    process->setProcessEnvironment(environment);
    // Checked before anything is launched, so a wrong folder gives its own message and leaves
    // m_process unset.
    if (!m_launch.workingDirectory.isEmpty()) {
        if (!QFileInfo(m_launch.workingDirectory).isDir())
            throw McpException(QStringLiteral("工作目录不存在：") + m_launch.workingDirectory);
        process->setWorkingDirectory(m_launch.workingDirectory);
    }
    tieToTavi(*process);
    connect(process.get(), &QProcess::readyReadStandardOutput, this, &McpStdioTransport::_readOut);
    connect(process.get(), &QProcess::readyReadStandardError, this, &McpStdioTransport::_readErr);

    auto waiters = std::make_shared<Waiters>();
    auto failed = std::make_shared<std::optional<QString>>();
    // The two startup connections hang on this local object and vanish when start() returns or
    // throws; later errors no longer reach them.
    QObject guard;
    connect(process.get(), &QProcess::started, &guard, [waiters] { Waiters::wakeLater(waiters); });
    connect(process.get(), &QProcess::errorOccurred, &guard,
            [waiters, failed, p = process.get()](auto error) {
                // Other errors also end the wait but leave no text here; the state check below
                // decides about them.
                if (error == QProcess::FailedToStart)
                    *failed = p->errorString();
                Waiters::wakeLater(waiters);
            });
    QProcess* raw = process.get();
    // Stored before raw->start(), because the read slots go through m_process.
    m_process = std::move(process);
    raw->start();
    co_await waiters->wait();
    // If the transport is gone, the process it owned is gone too and `raw` dangles, so this comes
    // before any use of it.
    if (!self)
        throw McpException(QStringLiteral("连接已关闭"));
    if (*failed || raw->state() == QProcess::NotRunning)
        throw McpException(QStringLiteral("启动不了 ") + m_launch.program + QStringLiteral("：") +
                           failed->value_or(QStringLiteral("进程没有起来")));
    // Connected only now: a process that fails during startup is reported by the exception above,
    // not by onClosed as well.
    connect(raw, &QProcess::finished, this, &McpStdioTransport::_ended);
    if (m_tie) {
        // A failed tie is only logged; the server stays in use.
        if (const std::optional<QString> why = m_tie(raw->processId()))
            qCWarning(lcMcp).noquote() << m_launch.name << "is not tied to Tavi:" << *why;
    }
    qCInfo(lcMcp).noquote() << "started" << m_launch.name << "pid" << raw->processId();
}

void McpStdioTransport::send(Json message) {
    if (!m_process || m_process->state() != QProcess::Running)
        return;
    QByteArray line = dumpJson(message); // compact: never a line break inside
    line.append('\n');
    m_process->write(line);
}

void McpStdioTransport::_readOut() {
    QPointer<McpStdioTransport> self(this);
    m_out.append(m_process->readAllStandardOutput());
    qsizetype at;
    // A read may end in the middle of a line: "A\nB" delivers "A" and keeps "B" for the next read.
    // Each line leaves the buffer before its handler runs.
    while (self && (at = m_out.indexOf('\n')) >= 0) {
        QByteArray line = m_out.left(at);
        m_out.remove(0, at + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        // A copy: the client may replace the handlers from inside (a bad line ends the connection).
        if (const auto handler = m_handlers.onMessage)
            handler(line);
    }
    // Measures only the rest that has no line break yet, which would otherwise grow without end.
    if (self && m_out.size() > kMaxLine) {
        m_out.clear();
        if (const auto handler = m_handlers.onClosed)
            handler(QStringLiteral("服务器发来的一行太长了"));
    }
}

void McpStdioTransport::_readErr() {
    m_err.append(m_process->readAllStandardError());
    qsizetype at;
    while ((at = m_err.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_err.left(at)).trimmed();
        m_err.remove(0, at + 1);
        if (line.isEmpty())
            continue;
        m_lastErrLine = line;
        qCInfo(lcMcp).noquote() << m_launch.name << "stderr:" << line;
    }
    // Unfinished stderr text is dropped beyond 64 KiB; it serves only the log and the exit reason.
    if (m_err.size() > 64 * 1024)
        m_err.clear();
}

void McpStdioTransport::_ended() {
    if (m_closing || !m_process)
        return;
    // Empties both pipes first, so last messages arrive before onClosed and the final complete
    // stderr line can join the reason.
    _readOut();
    _readErr();
    QString reason = m_process->exitStatus() == QProcess::CrashExit
                         ? QStringLiteral("服务器进程意外结束了")
                         : QStringLiteral("服务器进程退出了（退出码 ") +
                               QString::number(m_process->exitCode()) + QStringLiteral("）");
    if (!m_lastErrLine.isEmpty())
        reason += QStringLiteral("：") + m_lastErrLine.left(300);
    qCInfo(lcMcp).noquote() << m_launch.name << "ended:" << reason;
    if (const auto handler = m_handlers.onClosed)
        handler(reason);
}

// Takes about 5 seconds at most: 1.5 after closing the input, 1.5 after asking, 2 after killing.
QCoro::Task<> McpStdioTransport::close() {
    QPointer<McpStdioTransport> self(this);
    m_closing = true;
    m_handlers = {};
    if (!m_process || m_process->state() == QProcess::NotRunning)
        co_return;
    QProcess* process = m_process.get();
    // The orderly way first: a server ends when its input closes; then the whole group is asked, then made.
    process->closeWriteChannel();
    // Once the transport is gone `process` dangles, so each wait is followed by this check before
    // the next step uses it.
    if (co_await waitForProcessEnd(process, std::chrono::milliseconds(1500)) || !self)
        co_return;
#ifdef Q_OS_UNIX
    ::kill(-pid_t(process->processId()), SIGTERM);
#else
    process->terminate();
#endif
    if (co_await waitForProcessEnd(process, std::chrono::milliseconds(1500)) || !self)
        co_return;
#ifdef Q_OS_UNIX
    ::kill(-pid_t(process->processId()), SIGKILL);
#endif
    process->kill();
    co_await waitForProcessEnd(process, std::chrono::milliseconds(2000));
}

} // namespace tavi

#include "moc_mcp_stdio_transport.cpp"
