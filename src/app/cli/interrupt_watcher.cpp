#include "interrupt_watcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <iterator>

#ifdef Q_OS_WIN
#include <QTimer>
#include <atomic>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavi::cli {

int InterruptWatcher::exitStatusFor(int signal) {
    return 128 + signal;
}

#ifdef Q_OS_WIN

namespace {
// Windows has no SIGHUP; its POSIX number is what the close event reports.
constexpr int kHangUp = 1;

std::atomic<int> g_pending{0};

BOOL WINAPI onConsoleEvent(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_pending = SIGINT;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_pending = type == CTRL_CLOSE_EVENT ? kHangUp : SIGTERM;
        // The process ends as soon as this handler returns: give the event loop a moment to store the turn
        // and close the browser (the system allows a few seconds before it ends the process anyway).
        Sleep(4000);
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace

InterruptWatcher::InterruptWatcher(QObject* parent)
    : QObject(parent) {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // The console handler runs on its own thread; a short poll brings the news to this one.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this] {
        if (const int signal = g_pending.exchange(0))
            Q_EMIT interrupted(signal);
    });
    poll->start(50);
}

InterruptWatcher::~InterruptWatcher() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

#else

namespace {
int g_pipe[2] = {-1, -1};
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kWatched)];

void onSignal(int signal) {
    const char byte = char(signal);
    // Only async-signal-safe work here: the signal's number down the pipe.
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
    for (std::size_t i = 0; i < std::size(kWatched); ++i)
        ::sigaction(kWatched[i], &action, &g_previous[i]);
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(g_pipe[0], &byte, 1) == 1)
            Q_EMIT interrupted(int(byte));
    });
}

InterruptWatcher::~InterruptWatcher() {
    if (g_pipe[0] < 0)
        return;
    for (std::size_t i = 0; i < std::size(kWatched); ++i)
        ::sigaction(kWatched[i], &g_previous[i], nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

#endif

} // namespace tavi::cli
