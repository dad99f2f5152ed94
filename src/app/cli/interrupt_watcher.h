#pragma once

#include <QObject>

namespace tavi::cli {

// Turns the requests to stop into a signal on the event loop: Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed
// terminal) on POSIX; the console's Ctrl-C, Ctrl-Break and close events on Windows. While one exists, none of
// them kills the process, so the running turn can end as the stop button ends it and the browser be closed.
class InterruptWatcher : public QObject {
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

    // The exit status a process ended by `signal` reports by shell convention: 128 + its number (Ctrl-C 130,
    // SIGHUP 129, SIGTERM 143).
    static int exitStatusFor(int signal);

Q_SIGNALS:
    // `signal` is the POSIX number of what arrived (SIGINT, SIGTERM or SIGHUP; on Windows the console event
    // mapped onto those: Ctrl-C and Ctrl-Break to SIGINT, closing the console to SIGHUP, log-off and
    // shut-down to SIGTERM).
    void interrupted(int signal);
};

} // namespace tavi::cli
