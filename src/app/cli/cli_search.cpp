/*
 * Joins the command's words into one query, runs it against the conversation store over the local
 * database and prints each hit. Text output brackets the matches inside the snippet through
 * marked(), while JSON output leaves the snippet plain and gives the match positions separately.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "services/storage/conversation_store.h"
#include "services/storage/local_stores.h"

namespace tavi::cli {

namespace {

// The snippet with its marks set off by 【】.
QString marked(const SearchHit& hit) {
    QString out;
    int at = 0;
    for (const auto& [start, length] : hit.marks) {
        // Marks must come in ascending order without overlap: a start below at makes the length
        // negative, and mid() then copies the whole remainder. Snippet abcdef with marks (1,2) and
        // (4,1) becomes a【bc】d【e】f.
        out += hit.snippet.mid(at, start - at) + QStringLiteral("【") + hit.snippet.mid(start, length) +
               QStringLiteral("】");
        at = start + length;
    }
    return out + hit.snippet.mid(at);
}

QCoro::Task<int> search(LocalStores& stores, CliArgs args) {
    const bool json = args.isSet(QStringLiteral("json"));
    const QString query = args.words().join(QLatin1Char(' '));
    // Tests the words the store extracts, not the argument count, so input that yields none is
    // refused as well.
    if (SqliteConversationStore::words(query).isEmpty())
        throw UsageException(QStringLiteral("要搜什么：tavi-cli search WORDS..."));
    const QList<SearchHit> hits = SqliteConversationStore(stores.database).search(query);
    for (const SearchHit& h : hits) {
        if (json) {
            // Positions count UTF-16 units of the QString, not bytes of the UTF-8 output.
            Json marks = Json::array();
            for (const auto& [start, length] : h.marks)
                marks.push_back(Json::array({start, length}));
            writeJsonLine(Json{{"conversation_id", toUtf8(h.conversationId)},
                               {"conversation_title", toUtf8(h.conversationTitle)},
                               {"message_id", toUtf8(h.messageId)},
                               {"role", toUtf8(h.role)},
                               {"created_at", h.createdAt},
                               {"snippet", toUtf8(h.snippet)},
                               {"marks", std::move(marks)}});
            continue;
        }
        writeOut(QStringLiteral("[") + localTime(h.createdAt) + QStringLiteral("] ") + h.conversationTitle +
                 QStringLiteral("（") + h.conversationId + QStringLiteral("）\n  ") +
                 (h.role == QLatin1String("user") ? QStringLiteral("你") : QStringLiteral("Tavi")) +
                 QStringLiteral("：") + marked(h) + QLatin1Char('\n'));
    }
    // No hits still exits with kExitOk; with --json the result is simply no lines.
    if (hits.isEmpty() && !json)
        writeErr(QStringLiteral("没找到。\n"));
    co_return kExitOk;
}

} // namespace

CliCommand searchCommand() {
    return {.name = QStringLiteral("search"),
            .usage = QStringLiteral("  tavi-cli search WORDS... [--json]\n"),
            .options = {QCommandLineOption(QStringLiteral("json"))},
            .local = &search};
}

} // namespace tavi::cli
