/*
 * Prints the current settings of the session, as one JSON line or as labelled text, and ends with
 * an error code if the provider holds a key error. Neither form prints the key itself, only
 * whether there is one and how long it is.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "controllers/providers/settings_provider.h"

namespace tavi::cli {

namespace {

QCoro::Task<int> showSettings(CliSession& session, CliArgs args) {
    const bool json = args.isSet(QStringLiteral("json"));
    args.expectNoMore();
    auto settings = settingsOf(session.runtime);
    // hasKey(), keyLength() and keyError() are read only after this wait; read earlier, they could
    // describe a key state that is not settled yet.
    co_await settings->waitForKeyState();
    if (json) {
        writeJsonLine(Json{{"provider_id", toUtf8(settings->providerId())},
                           {"model", toUtf8(settings->model())},
                           {"base_url", toUtf8(settings->baseUrl())},
                           {"temperature", settings->temperature()},
                           {"persona_override", toUtf8(settings->personaOverride())},
                           {"stream_reasoning", settings->streamReasoning()},
                           {"has_key", settings->hasKey()},
                           {"key_length", settings->keyLength()}});
    } else {
        QString keyState = settings->hasKey()
                               ? QStringLiteral("已设置（") + QString::number(settings->keyLength()) +
                                     QStringLiteral(" 个字符）")
                               : QStringLiteral("未设置");
        // The text tells only whether the persona is overridden; the JSON form carries the
        // override text in full.
        writeOut(QStringLiteral("服务商：") + settings->providerLabel() + QStringLiteral("（") +
                 settings->providerId() + QStringLiteral("）\n模型：") + settings->model() +
                 QStringLiteral("\n地址：") + settings->baseUrl() + QStringLiteral("\n温度：") +
                 QString::number(settings->temperature()) + QStringLiteral("\n显示思考：") +
                 (settings->streamReasoning() ? QStringLiteral("开") : QStringLiteral("关")) +
                 QStringLiteral("\n人设：") +
                 (settings->isPersonaOverridden() ? QStringLiteral("自定义") : QStringLiteral("默认")) +
                 QStringLiteral("\nKey：") + keyState + QLatin1Char('\n'));
    }
    // Checked after printing, so the other settings are still shown; a key error then turns the
    // exit code into kExitError in both forms.
    if (settings->keyError()) {
        writeErr(*settings->keyError() + QLatin1Char('\n'));
        co_return kExitError;
    }
    co_return kExitOk;
}

} // namespace

CliCommand settingsCommand() {
    return {.name = QStringLiteral("settings"),
            .usage = QStringLiteral("  tavi-cli settings [--json]\n"),
            .options = {QCommandLineOption(QStringLiteral("json"))},
            .run = &showSettings};
}

} // namespace tavi::cli
