#include "cli_app.h"

#include "app/runtime/runtime_chat_backend.h"
#include "app/runtime/tavi_runtime.h"
#include "cli_local.h"
#include "cli_output.h"
#include "core/util/error_text.h"
#include "core/util/log.h"
#include "interrupt_watcher.h"
#include "services/mcp/mcp_hub.h"
#include "services/storage/data_root.h"

namespace tavi::cli {

// Both are defined here, where InterruptWatcher is a complete type, as destroying the object held
// by m_interrupts requires.
CliApp::CliApp() = default;
CliApp::~CliApp() = default;

QCoro::Task<int> CliApp::run(QStringList args) {
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        args.first() == QLatin1String("help")) {
        writeOut(usageText());
        co_return args.isEmpty() ? kExitUsage : kExitOk;
    }
    const QString name = args.takeFirst();
    const CliCommand* command = nullptr;
    for (const CliCommand& c : cliCommands())
        if (c.name == name)
            command = &c;
    if (!command) {
        writeErr(QStringLiteral("不认识的命令：") + name + QLatin1Char('\n') + usageText());
        co_return kExitUsage;
    }

    int status = kExitError;
    try {
        // The arguments are read before anything is opened, so a typo touches nothing.
        CliArgs parsed = command->verbatim ? CliArgs::verbatim(args) : CliArgs(args, command->options);
        // A storage command opens only the local stores, here as in tavi-cli's front.
        if (command->local) {
            status = co_await runLocal(*command, std::move(parsed));
        } else {
            try {
                co_await installPortableDataRoot();
                // No browser at start-up: only a browser tool call of a chat turn starts one.
                m_session.runtime = co_await TaviRuntime::boot();
            } catch (const std::exception& e) {
                writeErr(QStringLiteral("Tavi 启动失败：") + errorText(e) + QLatin1Char('\n'));
                co_return kExitError;
            }
            status = co_await command->run(m_session, std::move(parsed));
        }
    } catch (const UsageException& e) {
        writeErr(e.message() + QLatin1Char('\n') + usageText());
        status = kExitUsage;
    } catch (const std::exception& e) {
        writeErr(errorText(e) + QLatin1Char('\n'));
        status = kExitError;
    }
    co_await _shutdownBrowser();
    // The MCP servers a command started end with it.
    if (m_session.runtime && m_session.runtime->mcp())
        co_await m_session.runtime->mcp()->shutdown();
    m_session.interrupts.reset();
    co_return status;
}

QCoro::Task<> CliApp::_shutdownBrowser() {
    // run() is the process's one task: nothing may escape it, a failure to close only goes to the log.
    try {
        if (m_session.runtime)
            co_await m_session.runtime->closeBrowser();
    } catch (...) {
        debugLog(lcBrowser,
                 QStringLiteral("[browser] 关闭浏览器失败：") + errorText(std::current_exception()));
    }
}

} // namespace tavi::cli
