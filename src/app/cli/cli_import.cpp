/*
 * Imports one conversation from a file on disk. The command checks its single FILE word, reads the
 * file whole, and hands the bytes to a ConversationsProvider working on the already opened local
 * stores.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "controllers/providers/conversations_provider.h"
#include "services/storage/conversation_store.h"
#include "services/storage/local_stores.h"

#include <QFile>

namespace tavi::cli {

namespace {

QCoro::Task<int> importConversation(LocalStores& stores, CliArgs args) {
    if (args.words().size() != 1)
        throw UsageException(QStringLiteral("要导入哪个文件：tavi-cli import FILE"));
    const QString path = args.words().first();
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw TaviException(QStringLiteral("打不开 ") + path + QStringLiteral("：") + in.errorString());
    auto store = std::make_shared<SqliteConversationStore>(stores.database);
    ConversationsProvider conversations(stores.messages, store, nullptr);
    const QString id = conversations.importText(in.readAll());
    // The import returns only an id, so the conversation is looked up again for its title. If the
    // lookup finds nothing, the line still shows the id, with an empty title.
    const std::optional<Conversation> c = store->find(id);
    writeOut(QStringLiteral("已导入：") + id + QStringLiteral("  ") + (c ? c->displayTitle() : QString()) +
             QLatin1Char('\n'));
    co_return kExitOk;
}

} // namespace

CliCommand importCommand() {
    return {.name = QStringLiteral("import"),
            .usage = QStringLiteral("  tavi-cli import FILE\n"),
            .options = {},
            .local = &importConversation};
}

} // namespace tavi::cli
