/*
 * Lists reminders from the local stores, or cancels one when the first word is cancel. The listing
 * holds the pending reminders, with --all also the fired ones, each as a JSON line or a text line.
 * Cancelling tries the store first and looks the reminder up only if that fails, to choose the
 * message and exit code.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "services/storage/local_stores.h"

namespace tavi::cli {

namespace {

int cancelReminder(LocalStores& stores, const QStringList& words) {
    if (words.size() != 1)
        throw UsageException(QStringLiteral("用法：tavi-cli reminders cancel ID"));
    const QString id = words.first();
    const auto store = stores.reminders;
    if (store->cancel(id)) {
        writeOut(QStringLiteral("已取消。\n"));
        return kExitOk;
    }
    // A refused cancel has three outcomes: an unknown ID is an error, one already cancelled still
    // exits with kExitOk so the command can be repeated, and any other state is reported as
    // already fired.
    const std::optional<Reminder> found = store->byId(id);
    if (!found) {
        writeErr(QStringLiteral("没有这条提醒：") + id + QLatin1Char('\n'));
        return kExitError;
    }
    if (found->state == ReminderState::cancelled) {
        writeOut(QStringLiteral("这条提醒早就取消了。\n"));
        return kExitOk;
    }
    writeErr(QStringLiteral("这条提醒已经响过了，取消不了：") + id + QLatin1Char('\n'));
    return kExitError;
}

QCoro::Task<int> reminders(LocalStores& stores, CliArgs args) {
    if (!args.words().isEmpty() && args.words().first() == QLatin1String("cancel")) {
        // Drops the word cancel, so that cancelReminder's count of one covers the ID alone.
        args.takeWord();
        co_return cancelReminder(stores, args.words());
    }
    const bool json = args.isSet(QStringLiteral("json"));
    const bool all = args.isSet(QStringLiteral("all"));
    args.expectNoMore();
    QList<Reminder> listed = stores.reminders->pending();
    if (all)
        listed += stores.reminders->fired();
    for (const Reminder& r : listed) {
        if (json)
            writeJsonLine(r.toJson());
        else
            writeOut(r.id + QStringLiteral("  ") + localTime(r.fireAt) + QStringLiteral("  [") +
                     reminderStateName(r.state) + QStringLiteral("] ") + r.message + QLatin1Char('\n'));
    }
    co_return kExitOk;
}

} // namespace

CliCommand remindersCommand() {
    return {
        .name = QStringLiteral("reminders"),
        .usage = QStringLiteral("  tavi-cli reminders [--all] [--json] | reminders cancel ID\n"),
        .options = {QCommandLineOption(QStringLiteral("json")), QCommandLineOption(QStringLiteral("all"))},
        .local = &reminders};
}

} // namespace tavi::cli
