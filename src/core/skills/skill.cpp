/*
 * Splits a text into front matter between two "---" markers and a body, then picks two keys out of
 * simple "key: value" lines. Other lines are skipped, and the result is a skill only if both
 * values end up non-empty.
 */
#include "core/skills/skill.h"

#include <QStringList>

namespace tavi {

namespace {

QString unquote(const QString& value) {
    // The length check keeps a lone quote from counting as both opening and closing.
    if (value.size() >= 2) {
        if (value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            return value.mid(1, value.size() - 2);
        if (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
            return value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace

std::optional<Skill> Skill::parse(const QString& raw) {
    QString text = raw;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.startsWith(QStringLiteral("---")))
        return std::nullopt;
    const qsizetype close = text.indexOf(QStringLiteral("\n---"), 3);
    if (close < 0)
        return std::nullopt;

    QString name;
    QString description;
    const QStringList lines = text.mid(3, close - 3).split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first colon splits, so "description: a: b" keeps "a: b" as its value.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = unquote(line.mid(colon + 1).trimmed());
        if (key == QStringLiteral("name"))
            name = value;
        else if (key == QStringLiteral("description"))
            description = value;
    }
    if (name.isEmpty() || description.isEmpty())
        return std::nullopt;
    // The 4 skips the newline and the three dashes of the closing marker.
    return Skill{name, description, text.mid(close + 4).trimmed()};
}

} // namespace tavi
