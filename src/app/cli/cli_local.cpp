/*
 * Lists the storage commands and runs one of them on freshly opened local stores.
 */
#include "cli_local.h"

#include "cli_output.h"
#include "services/storage/data_root.h"
#include "services/storage/local_stores.h"

namespace tavi::cli {

const QList<CliCommand>& localCommands() {
    static const QList<CliCommand> commands{historyCommand(),  conversationsCommand(), searchCommand(),
                                            exportCommand(),   importCommand(),        memoryCommand(),
                                            remindersCommand()};
    return commands;
}

// The stores live in this coroutine's frame and the command gets a reference to them, so it must
// be awaited here, not returned as a task. command.local is called unchecked: pass only commands
// that set it.
QCoro::Task<int> runLocal(const CliCommand& command, CliArgs args) {
    LocalStores stores;
    try {
        co_await installPortableDataRoot();
        stores = LocalStores::open();
    } catch (const std::exception& e) {
        writeErr(QStringLiteral("Tavi 启动失败：") + errorText(e) + QLatin1Char('\n'));
        co_return kExitError;
    }
    try {
        co_return co_await command.local(stores, std::move(args));
    } catch (const UsageException&) {
        // Rethrown ahead of the general handler, which would print it as an ordinary failure.
        throw;
    } catch (const std::exception& e) {
        writeErr(errorText(e) + QLatin1Char('\n'));
        co_return kExitError;
    }
}

} // namespace tavi::cli
