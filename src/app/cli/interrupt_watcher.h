#pragma once

#include <QObject>

namespace tavi::cli {

// Turns Ctrl-C (SIGINT, or the console's Ctrl-C event on Windows) into a signal on the event loop.
// While one exists, Ctrl-C no longer kills the process.
class InterruptWatcher : public QObject {
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

Q_SIGNALS:
    void interrupted();
};

} // namespace tavi::cli
