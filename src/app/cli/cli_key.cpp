/*
 * Sets, clears or reports the provider's API key through the session's settings. One coroutine
 * picks the branch from its single word, after waiting for the key state. Messages give at most
 * the key's length, not its text.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "controllers/providers/settings_provider.h"

#include <QFile>

namespace tavi::cli {

namespace {

QCoro::Task<int> key(CliSession& session, CliArgs args) {
    // Exactly one word is accepted, so a key typed after "set" ends in the usage error and is not
    // stored.
    if (args.words().size() != 1)
        throw UsageException(QStringLiteral("用法：tavi-cli key set|clear|status"));
    const QString action = args.words().first();
    auto settings = settingsOf(session.runtime);
    // The branches below read keyError(), hasKey() and keyLength(), so the key state has to be
    // settled first.
    co_await settings->waitForKeyState();
    if (action == QLatin1String("status")) {
        // An error is reported before hasKey() is consulted, so that a key state in error does not
        // show as "not set".
        if (settings->keyError()) {
            writeErr(*settings->keyError() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(settings->providerId() + QStringLiteral("：") +
                 (settings->hasKey() ? QStringLiteral("已设置（") + QString::number(settings->keyLength()) +
                                           QStringLiteral(" 个字符）")
                                     : QStringLiteral("未设置")) +
                 QLatin1Char('\n'));
        co_return kExitOk;
    }
    if (action == QLatin1String("set")) {
        // Never from the command line, where it would sit in the shell history and the process list.
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            writeErr(QStringLiteral("读不到标准输入。\n"));
            co_return kExitError;
        }
        const QString key = QString::fromUtf8(in.readAll());
        if (!co_await settings->saveApiKey(key)) {
            writeErr(settings->keyErrorText() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(QStringLiteral("Key 已保存（") + QString::number(settings->keyLength()) +
                 QStringLiteral(" 个字符）。\n"));
        co_return kExitOk;
    }
    if (action == QLatin1String("clear")) {
        co_await settings->clearApiKey();
        // The result of clearing is read from keyError() afterwards; success is printed only when
        // it holds no error.
        if (settings->keyError()) {
            writeErr(*settings->keyError() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(QStringLiteral("Key 已清除。\n"));
        co_return kExitOk;
    }
    // Reached by a word that is none of the three actions.
    throw UsageException(QStringLiteral("用法：tavi-cli key set|clear|status"));
}

} // namespace

CliCommand keyCommand() {
    return {.name = QStringLiteral("key"),
            .usage = QStringLiteral("  tavi-cli key set|clear|status      （key set 从标准输入读 Key）\n"),
            .options = {},
            .run = &key};
}

} // namespace tavi::cli
