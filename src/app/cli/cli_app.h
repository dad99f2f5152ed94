#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>

namespace tavi {
class TaviRuntime;
class RuntimeChatBackend;
} // namespace tavi

namespace tavi::cli {

// Exit statuses of tavi-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
// A chat stopped by a signal exits with 128 + its number: Ctrl-C 130, SIGHUP 129, SIGTERM 143.

class InterruptWatcher;

// One invocation: parses the arguments, boots the runtime and runs the command through the controllers.
class CliApp {
public:
    CliApp();
    ~CliApp();

    // `args` without the program name.
    QCoro::Task<int> run(QStringList args);

    static QString usage();

private:
    QCoro::Task<int> _chat(QStringList args);
    QCoro::Task<int> _history(QStringList args);
    QCoro::Task<int> _clear(QStringList args);
    QCoro::Task<int> _settings(QStringList args);
    QCoro::Task<int> _set(QStringList args);
    QCoro::Task<int> _key(QStringList args);
    QCoro::Task<int> _memory(QStringList args);
    QCoro::Task<int> _reminders(QStringList args);
    int _cancelReminder(QStringList args);
    QCoro::Task<int> _skills(QStringList args);
    // Closes the browser a browser tool call started (the orderly way), removing its temporary profile.
    QCoro::Task<> _shutdownBrowser();

    std::shared_ptr<TaviRuntime> m_runtime;
    std::shared_ptr<RuntimeChatBackend> m_chatBackend;
    // Catches the stop requests from the start of a chat turn until the browser is closed.
    std::unique_ptr<InterruptWatcher> m_interrupts;
};

} // namespace tavi::cli
