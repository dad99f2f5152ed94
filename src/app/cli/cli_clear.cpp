/*
 * Empties the chat record through a ChatProvider built on the runtime's message store, then
 * reports success or the provider's error.
 */
#include "app/runtime/runtime_chat_backend.h"
#include "app/runtime/tavi_runtime.h"
#include "cli_command.h"
#include "cli_output.h"
#include "controllers/providers/chat_provider.h"

namespace tavi::cli {

namespace {

QCoro::Task<int> clear(CliSession& session, CliArgs args) {
    // Leftover words throw before anything is deleted, so "clear foo" leaves the record alone.
    args.expectNoMore();
    // Only the store is touched: no session is built, so no browser starts.
    ChatProvider chat(makeRuntimeChatBackend(session.runtime), session.runtime->messageStore());
    co_await chat.clear();
    // A failure is read from the provider's error state after the await.
    if (chat.hasError()) {
        writeErr(chat.errorText() + QLatin1Char('\n'));
        co_return kExitError;
    }
    writeOut(QStringLiteral("聊天记录已清空。\n"));
    co_return kExitOk;
}

} // namespace

CliCommand clearCommand() {
    return {.name = QStringLiteral("clear"),
            .usage = QStringLiteral("  tavi-cli clear\n"),
            .options = {},
            .run = &clear};
}

} // namespace tavi::cli
