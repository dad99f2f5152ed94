/*
 * Writes one conversation as Markdown or JSON to standard output or to a file. The arguments are
 * checked before the conversation is read, and the text is complete in memory before any output
 * starts. Failed writes become a TaviException.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "controllers/providers/conversations_provider.h"
#include "services/storage/conversation_store.h"
#include "services/storage/local_stores.h"

#include <QFile>
#include <QSaveFile>

namespace tavi::cli {

namespace {

QCoro::Task<int> exportConversation(LocalStores& stores, CliArgs args) {
    const std::optional<QString> format = args.value(QStringLiteral("format"));
    const std::optional<QString> file = args.value(QStringLiteral("output"));
    if (args.words().size() != 1)
        throw UsageException(QStringLiteral("要导出哪个对话：tavi-cli export ID --format md|json [-o FILE]"));
    if (format && *format != QLatin1String("md") && *format != QLatin1String("json"))
        throw UsageException(QStringLiteral("--format 只能是 md 或 json。"));
    ConversationsProvider conversations(stores.messages,
                                        std::make_shared<SqliteConversationStore>(stores.database), nullptr);
    // Without --format the comparison with "json" is false, so Markdown is the default.
    QString text = conversations.exportText(
        args.words().first(), format == QStringLiteral("json") ? ConversationsProvider::Format::Json
                                                               : ConversationsProvider::Format::Markdown);
    // Ends the text with a newline, adding one only where it is missing.
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    if (!file) {
        // Written as it is: an export must read back byte for byte, so no escaping for the terminal.
        flushOutput();
        QFile out;
        // Opening on the existing stdout handle leaves that handle open when QFile goes away. The
        // explicit flush brings out write errors that buffering would hide until later.
        if (!out.open(stdout, QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.flush())
            throw TaviException(QStringLiteral("写不进标准输出。"));
        co_return kExitOk;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed export
    // leaves an existing file as it was.
    QSaveFile out(*file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit())
        throw TaviException(QStringLiteral("写不进 ") + *file + QStringLiteral("：") + out.errorString());
    writeErr(QStringLiteral("已导出到 ") + *file + QLatin1Char('\n'));
    co_return kExitOk;
}

} // namespace

// The value is read as "output", the last of the two names, so -o and --output both work.
CliCommand exportCommand() {
    return {.name = QStringLiteral("export"),
            .usage = QStringLiteral("  tavi-cli export ID --format md|json [-o FILE]\n"),
            .options = {QCommandLineOption(QStringLiteral("format"), {}, QStringLiteral("FORMAT")),
                        QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")}, {},
                                           QStringLiteral("FILE"))},
            .local = &exportConversation};
}

} // namespace tavi::cli
