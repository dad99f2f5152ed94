/*
 * Turns the words after a command into the options, option values and remaining words that command
 * code asks for, and formats times and one-line previews for output. The constructor first rejects
 * the mistakes it can name itself, then lets QCommandLineParser read the words, and copies the
 * result into plain members so that the parser need not be kept. Bad input surfaces as
 * UsageException. Taking words out first and checking for leftovers last is how a command proves
 * it used them all.
 */
#include "cli_command.h"

#include <QCommandLineParser>
#include <QDateTime>

namespace tavi::cli {

namespace {

// The word of `args` that named `name` ("--yaml", "-x"), as the user wrote it.
QString spelledOption(const QStringList& args, const QString& name) {
    for (const QString& a : args) {
        if (a == QLatin1String("--"))
            break;
        // Drops the dashes and anything from "=" on, so "--colour=red" is compared as "colour".
        const QString bare = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        if (a.startsWith(QLatin1Char('-')) && bare == name)
            return a;
    }
    // Reached when no word matches; one-letter names get one dash, longer ones two.
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

CliArgs::CliArgs(const QStringList& args, const QList<QCommandLineOption>& options) {
    // An option that takes a value and ends the words has none; the parser's own message would be English.
    for (const QCommandLineOption& option : options) {
        // The emptiness check also guards args.last() below, which must not be called on an empty
        // list.
        if (option.valueName().isEmpty() || args.isEmpty())
            continue;
        for (const QString& name : option.names()) {
            const QString spelled = (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
            // Only the last word can lack a value, because the parser takes whatever word follows
            // as the value.
            if (args.last() == spelled)
                throw UsageException(spelled + QStringLiteral(" 后面要跟一个值。"));
        }
    }
    // "--json=yes": the parser's own message would be English too.
    for (const QString& a : args) {
        if (a == QLatin1String("--"))
            break;
        // Words without "=" cannot carry an inline value, and "--image=a.png" passes the check
        // below because that option has a value name.
        if (!a.startsWith(QLatin1Char('-')) || !a.contains(QLatin1Char('=')))
            continue;
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        for (const QCommandLineOption& option : options)
            if (option.valueName().isEmpty() && option.names().contains(name))
                throw UsageException(QStringLiteral("选项不带值：") + a);
    }
    QCommandLineParser parser;
    // Makes "-json" mean the option "json" rather than the letters j, s, o and n bundled together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options);
    // The parser skips the first entry as the program name, so a placeholder goes in front.
    if (!parser.parse(QStringList{QStringLiteral("tavi-cli")} + args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            throw UsageException(QStringLiteral("不认识的选项：") + spelledOption(args, unknown.first()));
        throw UsageException(QStringLiteral("选项写得不对：") + args.join(QLatin1Char(' ')));
    }
    for (const QCommandLineOption& option : options) {
        // Options are filed under their last name only: for the pair "o" and "output", callers
        // must ask for "output", whichever the user typed.
        const QString name = option.names().constLast();
        if (!parser.isSet(name))
            continue;
        m_set.insert(name);
        if (!option.valueName().isEmpty())
            m_values.insert(name, parser.value(name));
    }
    m_words = parser.positionalArguments();
}

CliArgs CliArgs::verbatim(const QStringList& args) {
    CliArgs out;
    out.m_words = args;
    return out;
}

std::optional<QString> CliArgs::value(const QString& option) const {
    // An option given an empty value ("--image=") yields an empty string, while an absent one
    // yields nullopt.
    const auto it = m_values.constFind(option);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

QString CliArgs::takeWord(const QString& fallback) {
    return m_words.isEmpty() ? fallback : m_words.takeFirst();
}

void CliArgs::expectNoMore() const {
    if (!m_words.isEmpty())
        throw UsageException(QStringLiteral("多余的参数：") + m_words.join(QLatin1Char(' ')));
}

QString localTime(std::int64_t msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString localTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString oneLine(const QString& text, int limit) {
    QString flat = text.simplified();
    // The ellipsis comes on top of the limit: 200 characters at limit 160 become 161.
    if (flat.size() > limit)
        flat = flat.left(limit) + QStringLiteral("…");
    return flat;
}

} // namespace tavi::cli
