#pragma once

#include "core/util/exceptions.h"

#include <QCommandLineOption>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tavi {
class TaviRuntime;
class RuntimeChatBackend;
class SettingsProvider;
struct LocalStores;
} // namespace tavi

namespace tavi::cli {

// Exit statuses of tavi-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
// A chat stopped by a signal exits with 128 + its number: Ctrl-C 130, SIGHUP 129, SIGTERM 143.

class InterruptWatcher;

// Arguments that do not fit the command; the text says what was expected, and the usage follows it.
class UsageException : public TaviException {
public:
    using TaviException::TaviException;
};

// The words after a command, read against the command's options with QCommandLineParser: options may stand
// anywhere, a word starting with "-" is an option ("--" ends them, so `chat -- -5 度` says "-5 度").
class CliArgs {
public:
    // Throws UsageException for an option the command does not take and for an option left without its value.
    CliArgs(const QStringList& args, const QList<QCommandLineOption>& options);
    // Every word as it was written, options included: for a command that reads its own (an MCP server's
    // command line after --command is the server's, not ours).
    static CliArgs verbatim(const QStringList& args);

    bool isSet(const QString& option) const { return m_set.contains(option); }
    std::optional<QString> value(const QString& option) const;
    // The words that are not options, in order.
    const QStringList& words() const { return m_words; }
    // The first word (an action such as "search"), or `fallback` when there is none.
    QString takeWord(const QString& fallback = {});
    // Throws UsageException when words are left over.
    void expectNoMore() const;

private:
    CliArgs() = default;

    QSet<QString> m_set;
    QHash<QString, QString> m_values;
    QStringList m_words;
};

// What the commands of one invocation share: the runtime booted for it and what a chat leaves running.
struct CliSession {
    std::shared_ptr<TaviRuntime> runtime;
    // Kept after a chat so that the browser its tools started can be closed in order.
    std::shared_ptr<RuntimeChatBackend> chatBackend;
    // Catches the stop requests from the start of a chat turn until the browser is closed.
    std::unique_ptr<InterruptWatcher> interrupts;

    CliSession();
    ~CliSession();
};

// One subcommand: its name, its lines of the usage text, the options it takes and what it does: on the local
// stores alone (`local`: the storage commands, which tavi-cli's front runs itself, see cli_local.h) or on the
// whole runtime (`run`). A command that reads its own words gets them verbatim.
struct CliCommand {
    QString name;
    QString usage;
    QList<QCommandLineOption> options;
    std::function<QCoro::Task<int>(CliSession& session, CliArgs args)> run = {};
    std::function<QCoro::Task<int>(LocalStores& stores, CliArgs args)> local = {};
    bool verbatim = false;
};

// Every subcommand, in the order the usage text lists them.
const QList<CliCommand>& cliCommands();
// The usage text: every command's lines.
QString usageText();

// Shared by the commands' output.
QString localTime(std::int64_t msSinceEpoch);
QString localTime(const QDateTime& time);
QString oneLine(const QString& text, int limit = 160);
// A settings controller over the runtime, whose key changes reach the runtime's cached key.
std::unique_ptr<SettingsProvider> settingsOf(const std::shared_ptr<TaviRuntime>& runtime);
// `chat --new`, `chat --conversation ID`, `history --conversation ID`: the message store works on that
// conversation (without either, on the one with the latest message). Throws TaviException for an unknown id.
void openConversation(const LocalStores& stores, bool fresh, const std::optional<QString>& id);

// The subcommands, one file each.
CliCommand chatCommand();
CliCommand historyCommand();
CliCommand clearCommand();
CliCommand conversationsCommand();
CliCommand searchCommand();
CliCommand exportCommand();
CliCommand importCommand();
CliCommand settingsCommand();
CliCommand setCommand();
CliCommand keyCommand();
CliCommand memoryCommand();
CliCommand remindersCommand();
CliCommand skillsCommand();
CliCommand mcpCommand();
CliCommand toolsCommand();

} // namespace tavi::cli
