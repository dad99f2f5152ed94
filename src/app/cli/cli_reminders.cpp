#include "app/runtime/tavi_runtime.h"
#include "cli_command.h"
#include "cli_output.h"

namespace tavi::cli {

namespace {

int cancelReminder(CliSession& session, const QStringList& words) {
    if (words.size() != 1)
        throw UsageException(QStringLiteral("用法：tavi-cli reminders cancel ID"));
    const QString id = words.first();
    const auto store = session.runtime->reminders();
    if (store->cancel(id)) {
        writeOut(QStringLiteral("已取消。\n"));
        return kExitOk;
    }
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

QCoro::Task<int> reminders(CliSession& session, CliArgs args) {
    if (!args.words().isEmpty() && args.words().first() == QLatin1String("cancel")) {
        args.takeWord();
        co_return cancelReminder(session, args.words());
    }
    const bool json = args.isSet(QStringLiteral("json"));
    const bool all = args.isSet(QStringLiteral("all"));
    args.expectNoMore();
    QList<Reminder> listed = session.runtime->reminders()->pending();
    if (all)
        listed += session.runtime->reminders()->fired();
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
        .run = &reminders};
}

} // namespace tavi::cli
