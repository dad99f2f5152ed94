/*
 * Gathers the subcommands into one table, builds the usage text from it, and creates settings
 * controllers tied to a runtime.
 */
#include "cli_command.h"

#include "app/runtime/runtime_chat_backend.h"
#include "app/runtime/tavi_runtime.h"
#include "controllers/providers/settings_provider.h"
#include "interrupt_watcher.h"

namespace tavi::cli {

// Defined here, where InterruptWatcher is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
CliSession::CliSession() = default;
CliSession::~CliSession() = default;

const QList<CliCommand>& cliCommands() {
    // Built on the first call and then reused, so references to it stay valid. The order here is
    // the order of the usage text.
    static const QList<CliCommand> commands{
        chatCommand(),   historyCommand(),   clearCommand(),    conversationsCommand(), searchCommand(),
        exportCommand(), importCommand(),    settingsCommand(), setCommand(),           keyCommand(),
        memoryCommand(), remindersCommand(), skillsCommand(),   mcpCommand(),           toolsCommand()};
    return commands;
}

QString usageText() {
    QString text = QStringLiteral("用法：\n");
    for (const CliCommand& command : cliCommands())
        text += command.usage;
    return text;
}

std::unique_ptr<SettingsProvider> settingsOf(const std::shared_ptr<TaviRuntime>& runtime) {
    auto provider = std::make_unique<SettingsProvider>(runtime->personaText(), runtime->secureStore(),
                                                       runtime->settings());
    // The hook holds the runtime weakly, so a provider does not keep it alive, and a key change
    // after it is gone does nothing.
    std::weak_ptr<TaviRuntime> weak = runtime;
    provider->setKeyChangedHook([weak] {
        if (auto r = weak.lock())
            r->dropCachedApiKey();
    });
    return provider;
}

} // namespace tavi::cli
