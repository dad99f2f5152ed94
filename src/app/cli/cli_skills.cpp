/*
 * Shows, reloads or lists the skills known to a provider built over the session's runtime. The
 * first word picks the action and an empty one means the listing; show and reload return from
 * their own branches, and any other word is a usage error. The provider is local to the call and
 * keeps the outcome of show and reload, which the code reads back from openSkill() or error().
 */
#include "app/runtime/runtime_skills_source.h"
#include "cli_command.h"
#include "cli_output.h"
#include "controllers/providers/skills_provider.h"

namespace tavi::cli {

namespace {

QCoro::Task<int> skills(CliSession& session, CliArgs args) {
    const bool json = args.isSet(QStringLiteral("json"));
    SkillsProvider skills(std::make_shared<RuntimeSkillsSource>(session.runtime));
    const QString action = args.takeWord();
    // Read after takeWord(), so it holds just what follows the action: for skills show NAME, only
    // NAME.
    const QStringList rest = args.words();
    if (action == QLatin1String("show")) {
        if (rest.size() != 1)
            throw UsageException(QStringLiteral("用法：tavi-cli skills show NAME"));
        skills.showNamed(rest.first());
        // The result of showNamed() is picked up here; an empty openSkill() is how an unknown name
        // shows.
        if (!skills.openSkill()) {
            writeErr(QStringLiteral("没有这个技能：") + rest.first() + QLatin1Char('\n'));
            co_return kExitError;
        }
        const Skill& s = *skills.openSkill();
        if (json)
            writeJsonLine(Json{{"name", toUtf8(s.name)},
                               {"description", toUtf8(s.description)},
                               {"body", toUtf8(s.body)},
                               {"path", toUtf8(skills.pathOf(s.name))}});
        else
            writeOut(s.name + QStringLiteral("：") + s.description + QStringLiteral("\n（") +
                     skills.pathOf(s.name) + QStringLiteral("）\n\n") + s.body + QLatin1Char('\n'));
        co_return kExitOk;
    }
    if (action == QLatin1String("reload")) {
        args.expectNoMore();
        co_await skills.reload();
        // A failed reload is read from the provider's error state, which must be checked before
        // the count is reported as loaded.
        if (skills.error()) {
            writeErr(*skills.error() + QLatin1Char('\n'));
            co_return kExitError;
        }
        writeOut(QStringLiteral("已重新加载 ") + QString::number(skills.skills().size()) +
                 QStringLiteral(" 个技能。\n"));
        co_return kExitOk;
    }
    if (!action.isEmpty())
        throw UsageException(
            QStringLiteral("用法：tavi-cli skills [--json] | skills show NAME | skills reload"));
    for (const Skill& s : skills.skills()) {
        if (json)
            writeJsonLine(Json{{"name", toUtf8(s.name)},
                               {"description", toUtf8(s.description)},
                               {"path", toUtf8(skills.pathOf(s.name))}});
        else
            writeOut(s.name + QStringLiteral("  ") + s.description + QLatin1Char('\n'));
    }
    // An empty list is no failure; the notice is left out with --json, whose output is then no
    // lines at all.
    if (!json && skills.isEmpty())
        writeErr(QStringLiteral("（没有技能）\n"));
    co_return kExitOk;
}

} // namespace

CliCommand skillsCommand() {
    return {.name = QStringLiteral("skills"),
            .usage = QStringLiteral("  tavi-cli skills [--json] | skills show NAME | skills reload\n"),
            .options = {QCommandLineOption(QStringLiteral("json"))},
            .run = &skills};
}

} // namespace tavi::cli
