/*
 * Lists, searches and deletes stored memories. The first word picks the action; list and search
 * fill the same MemoryProvider and share the printing at the end, while delete returns early.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "controllers/providers/memory_provider.h"
#include "services/storage/local_stores.h"

namespace tavi::cli {

namespace {

QCoro::Task<int> memory(LocalStores& stores, CliArgs args) {
    const bool json = args.isSet(QStringLiteral("json"));
    // Without a word the action is "list". The words are read after this, so rest holds only what
    // follows the action.
    const QString action = args.takeWord(QStringLiteral("list"));
    const QStringList rest = args.words();
    MemoryProvider memory(stores.memories);
    if (action == QLatin1String("delete")) {
        if (rest.size() != 1)
            throw UsageException(QStringLiteral("用法：tavi-cli memory delete ID"));
        co_await memory.load();
        // Whether the id existed is judged by comparing totals around the removal: 12 before and
        // 11 after means deleted, 12 and 12 means there was no such memory. Both loads are needed
        // for the two counts to be current.
        const int before = memory.total();
        co_await memory.remove(rest.first());
        co_await memory.load();
        if (memory.total() == before) {
            writeErr(QStringLiteral("没有这条记忆：") + rest.first() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(QStringLiteral("已删除。\n"));
        co_return kExitOk;
    }
    if (action == QLatin1String("search")) {
        if (rest.isEmpty())
            throw UsageException(QStringLiteral("用法：tavi-cli memory search QUERY"));
        // Several words form one query, so "search green tea" looks for "green tea" without
        // quotes.
        co_await memory.search(rest.join(QLatin1Char(' ')));
    } else if (action == QLatin1String("list")) {
        args.expectNoMore();
        co_await memory.load();
    } else {
        throw UsageException(QStringLiteral("用法：tavi-cli memory [list | search QUERY | delete ID]"));
    }
    for (const MemoryEntry& e : memory.entries()) {
        if (json)
            writeJsonLine(memoryRowOf(e));
        else
            writeOut(e.id + QStringLiteral("  [") + memoryKindName(e.kind) + QStringLiteral("·") +
                     QString::number(e.importance) + QStringLiteral("] ") + e.content + QLatin1Char('\n'));
    }
    // The count goes to standard error, which leaves only the rows on standard output for a pipe.
    if (!json)
        writeErr(QStringLiteral("共 ") + QString::number(memory.total()) + QStringLiteral(" 条记忆\n"));
    co_return kExitOk;
}

} // namespace

CliCommand memoryCommand() {
    return {.name = QStringLiteral("memory"),
            .usage = QStringLiteral("  tavi-cli memory [list | search QUERY | delete ID] [--json]\n"),
            .options = {QCommandLineOption(QStringLiteral("json"))},
            .local = &memory};
}

} // namespace tavi::cli
