/*
 * Changes one setting, chosen by name, through the settings provider of the session's runtime. A
 * branch first checks the value if it has a rule for it, then awaits the matching setter; the
 * shared confirmation at the end is printed only after that. Values refused here leave by
 * UsageException before a setter is called.
 */
#include "cli_command.h"
#include "cli_output.h"
#include "controllers/providers/settings_provider.h"

#include <cmath>

namespace tavi::cli {

namespace {

QCoro::Task<int> set(CliSession& session, CliArgs args) {
    // A value with spaces, such as a persona text, has to arrive as one quoted argument, since a
    // third word is refused.
    if (args.words().size() != 2)
        throw UsageException(QStringLiteral("用法：tavi-cli set 名称 值"));
    const QString name = args.words().at(0);
    const QString value = args.words().at(1);
    auto settings = settingsOf(session.runtime);
    if (name == QLatin1String("provider")) {
        if (!providerById(value)) {
            QStringList ids;
            for (const LlmProvider& p : kProviders())
                ids << p.id;
            throw UsageException(QStringLiteral("没有这个服务商：") + value + QStringLiteral("。可选：") +
                                 ids.join(QStringLiteral("、")));
        }
        co_await settings->selectProvider(value);
    } else if (name == QLatin1String("model")) {
        co_await settings->setModel(value);
    } else if (name == QLatin1String("base-url")) {
        co_await settings->setBaseUrl(value);
    } else if (name == QLatin1String("temperature")) {
        bool ok = false;
        const double t = value.toDouble(&ok);
        if (!ok || !std::isfinite(t) || t < 0 || t > 2)
            throw UsageException(QStringLiteral("温度要是 0 到 2 之间的数。"));
        co_await settings->setTemperature(t);
    } else if (name == QLatin1String("persona")) {
        co_await settings->setPersonaOverride(value);
    } else if (name == QLatin1String("stream-reasoning")) {
        static const QStringList on = {QStringLiteral("on"), QStringLiteral("true"), QStringLiteral("1")};
        static const QStringList off = {QStringLiteral("off"), QStringLiteral("false"), QStringLiteral("0")};
        if (!on.contains(value.toLower()) && !off.contains(value.toLower()))
            throw UsageException(QStringLiteral("stream-reasoning 只能是 on 或 off。"));
        // The check above leaves only the two lists, so a value not in on means off; ON works too,
        // as case is folded.
        co_await settings->setStreamReasoning(on.contains(value.toLower()));
    } else {
        throw UsageException(QStringLiteral("不认识的设置：") + name);
    }
    writeOut(QStringLiteral("已保存。\n"));
    co_return kExitOk;
}

} // namespace

CliCommand setCommand() {
    return {.name = QStringLiteral("set"),
            .usage = QStringLiteral(
                "  tavi-cli set provider|model|base-url|temperature|persona|stream-reasoning VALUE\n"),
            .options = {},
            .run = &set};
}

} // namespace tavi::cli
