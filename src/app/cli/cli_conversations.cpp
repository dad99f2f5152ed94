/*
 * Lists the stored conversations and points the message store at the one a command should work on.
 * Both read through a short-lived SqliteConversationStore over the shared database.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "services/storage/conversation_store.h"
#include "services/storage/local_stores.h"

namespace tavi::cli {

namespace {

QCoro::Task<int> listConversations(LocalStores& stores, CliArgs args) {
    const bool json = args.isSet(QStringLiteral("json"));
    args.expectNoMore();
    const QList<Conversation> list = SqliteConversationStore(stores.database).list();
    for (const Conversation& c : list) {
        // JSON output is one object per line with the raw timestamps; plain output shows only the
        // update time, in local time.
        if (json) {
            writeJsonLine(Json{{"id", toUtf8(c.id)},
                               {"title", toUtf8(c.displayTitle())},
                               {"created_at", c.createdAt},
                               {"updated_at", c.updatedAt},
                               {"pinned", c.pinned}});
            continue;
        }
        writeOut(c.id + QStringLiteral("  ") + localTime(c.updatedAt) + QStringLiteral("  ") +
                 (c.pinned ? QStringLiteral("［置顶］") : QString()) + c.displayTitle() + QLatin1Char('\n'));
    }
    // The hint goes to stderr, and with --json an empty list prints nothing, so readers simply see
    // zero lines.
    if (list.isEmpty() && !json)
        writeErr(QStringLiteral("还没有对话。\n"));
    co_return kExitOk;
}

} // namespace

CliCommand conversationsCommand() {
    return {.name = QStringLiteral("conversations"),
            .usage = QStringLiteral("  tavi-cli conversations [--json]\n"),
            .options = {QCommandLineOption(QStringLiteral("json"))},
            .local = &listConversations};
}

void openConversation(const LocalStores& stores, bool fresh, const std::optional<QString>& id) {
    // A fresh start wins over an id, which is then ignored.
    if (fresh) {
        stores.messages->startNew();
        return;
    }
    // With neither choice, the store stays on the conversation it already works on.
    if (!id)
        return;
    // The id is looked up first, so an unknown one throws and leaves the message store where it
    // was.
    if (!SqliteConversationStore(stores.database).find(*id))
        throw TaviException(QStringLiteral("没有这个对话：") + *id);
    stores.messages->open(*id);
}

} // namespace tavi::cli
