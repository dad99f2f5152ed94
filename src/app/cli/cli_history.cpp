/*
 * Prints the recent messages of a conversation, either as the store's own JSON lines or as
 * readable text. The store is pointed at the conversation first, because both reads work on
 * whichever one it has open.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "services/storage/local_stores.h"
#include "services/storage/message_store.h"

namespace tavi::cli {

namespace {

QCoro::Task<int> history(LocalStores& stores, CliArgs args) {
    const bool json = args.isSet(QStringLiteral("json"));
    args.expectNoMore();
    // Passes false for a fresh start, since history only reads. Without --conversation the store's
    // current conversation is shown.
    openConversation(stores, false, args.value(QStringLiteral("conversation")));
    if (json) {
        // The rows are passed on as the store gives them, without the formatting below.
        writeJsonLines(stores.messages->recentRowLines());
        co_return kExitOk;
    }
    const QList<ChatMessage> messages = stores.messages->recent();
    for (const ChatMessage& m : messages) {
        QString line = QStringLiteral("[") + localTime(m.createdAt) + QStringLiteral("] ") + roleName(m.role);
        // A message with a tool name shows it in brackets after the role, as in "role(search)".
        if (m.toolName)
            line += QStringLiteral("(") + *m.toolName + QStringLiteral(")");
        line += QStringLiteral("：") + m.content;
        // Images appear only as a count.
        if (!m.images.isEmpty())
            line += QStringLiteral(" ［图片 ") + QString::number(m.images.size()) + QStringLiteral(" 张］");
        if (m.hasToolCalls()) {
            QStringList names;
            // Only the names of the called tools are listed, not their arguments; two calls read
            // as "a、b".
            for (const ToolCall& c : *m.toolCalls)
                names << c.name;
            line += QStringLiteral(" ［调用 ") + names.join(QStringLiteral("、")) + QStringLiteral("］");
        }
        if (m.incomplete)
            line += QStringLiteral(" ［回答没有收完整］");
        writeOut(line + QLatin1Char('\n'));
    }
    co_return kExitOk;
}

} // namespace

// Uses `local`, so the command gets by with the local stores and needs no runtime.
CliCommand historyCommand() {
    return {.name = QStringLiteral("history"),
            .usage = QStringLiteral("  tavi-cli history [--conversation ID] [--json]\n"),
            .options = {QCommandLineOption(QStringLiteral("json")),
                        QCommandLineOption(QStringLiteral("conversation"), {}, QStringLiteral("ID"))},
            .local = &history};
}

} // namespace tavi::cli
