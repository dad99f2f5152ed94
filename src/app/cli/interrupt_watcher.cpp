#include "interrupt_watcher.h"

#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <QTimer>
#include <atomic>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavi::cli {

#ifdef Q_OS_WIN

namespace {
std::atomic<bool> g_pending{false};
BOOL WINAPI onConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    g_pending = true;
    return TRUE;
}
} // namespace

InterruptWatcher::InterruptWatcher(QObject* parent)
    : QObject(parent) {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // The console handler runs on its own thread; a short poll brings the news to this one.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this] {
        if (g_pending.exchange(false))
            Q_EMIT interrupted();
    });
    poll->start(50);
}

InterruptWatcher::~InterruptWatcher() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

#else

namespace {
int g_pipe[2] = {-1, -1};
struct sigaction g_previous;

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: one byte down the pipe.
    [[maybe_unused]] auto written = ::write(g_pipe[1], &byte, 1);
}
} // namespace

InterruptWatcher::InterruptWatcher(QObject* parent)
    : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previous);
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] auto got = ::read(g_pipe[0], &byte, 1);
        Q_EMIT interrupted();
    });
}

InterruptWatcher::~InterruptWatcher() {
    if (g_pipe[0] < 0)
        return;
    ::sigaction(SIGINT, &g_previous, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

#endif

} // namespace tavi::cli
