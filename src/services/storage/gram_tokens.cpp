#include "services/storage/gram_tokens.h"

#include <algorithm>
#include <vector>

namespace tavi::gram_tokens {

namespace {

constexpr char32_t kBreak = 0;

// The character as the index stores it, or kBreak for blanks and control characters.
char32_t indexed(char32_t c) {
    if (c <= 0x20 || c == 0x7F)
        return kBreak;
    if (c >= 0x80)
        return c;
    if (c >= 'A' && c <= 'Z')
        return c + ('a' - 'A');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return c;
    // Punctuation would split tokens: the private-use area keeps it one character. A row that holds the
    // private-use character itself becomes an extra candidate, never a wrong result.
    return 0xE000 + c;
}

QString gram(char32_t a, char32_t b = kBreak) {
    const char32_t pair[2] = {a, b};
    return QString::fromUcs4(pair, b == kBreak ? 1 : 2);
}

std::vector<char32_t> indexedCharacters(const QString& text) {
    std::vector<char32_t> out;
    const QList<uint> ucs = text.toUcs4();
    out.reserve(size_t(ucs.size()));
    for (uint c : ucs)
        out.push_back(indexed(char32_t(c)));
    return out;
}

// Every single character and every pair of neighbours that the index holds for `text`.
void addDocumentGrams(const QString& text, std::vector<QString>& out) {
    const std::vector<char32_t> chars = indexedCharacters(text);
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == kBreak)
            continue;
        out.push_back(gram(chars[i]));
        if (i + 1 < chars.size() && chars[i + 1] != kBreak)
            out.push_back(gram(chars[i], chars[i + 1]));
    }
}

// The grams a row containing `text` must have: every pair, and the characters that are in no pair.
QStringList requiredGrams(const QString& text) {
    // Bound as UTF-8 like the LIKE patterns, so a lone surrogate turns into the same character in both.
    const std::vector<char32_t> chars = indexedCharacters(QString::fromUtf8(text.toUtf8()));
    QStringList grams;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == kBreak)
            continue;
        const bool pairedBefore = i > 0 && chars[i - 1] != kBreak;
        const bool pairedAfter = i + 1 < chars.size() && chars[i + 1] != kBreak;
        if (pairedAfter)
            grams << gram(chars[i], chars[i + 1]);
        else if (!pairedBefore)
            grams << gram(chars[i]);
    }
    grams.sort();
    grams.removeDuplicates();
    return grams;
}

bool contains(const QStringList& all, const QStringList& part) {
    return std::all_of(part.cbegin(), part.cend(), [&](const QString& g) { return all.contains(g); });
}

QString conjunction(const QStringList& grams) {
    QStringList quoted;
    for (const QString& g : grams)
        quoted << QLatin1Char('"') + g + QLatin1Char('"'); // a gram never holds a double quote
    return QLatin1Char('(') + quoted.join(QStringLiteral(" AND ")) + QLatin1Char(')');
}

} // namespace

QString documentTokens(const QStringList& texts) {
    std::vector<QString> grams;
    qsizetype size = 0;
    for (const QString& text : texts)
        size += text.size();
    grams.reserve(size_t(2 * size));
    for (const QString& text : texts)
        addDocumentGrams(text, grams);
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    QString out;
    out.reserve(qsizetype(grams.size()) * 3);
    for (const QString& g : grams) {
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += g;
    }
    return out;
}

std::optional<QString> anyOf(const QStringList& texts) {
    QList<QStringList> clauses;
    for (const QString& text : texts) {
        QStringList grams = requiredGrams(text);
        if (grams.isEmpty())
            return std::nullopt;
        clauses << grams;
    }
    // A clause that asks for everything another one asks for and more adds no row to the OR.
    QStringList parts;
    for (qsizetype i = 0; i < clauses.size(); ++i) {
        bool implied = false;
        for (qsizetype j = 0; j < clauses.size() && !implied; ++j) {
            if (j != i && contains(clauses[i], clauses[j]) &&
                (clauses[i].size() > clauses[j].size() || j < i))
                implied = true;
        }
        if (!implied)
            parts << conjunction(clauses[i]);
    }
    return parts.join(QStringLiteral(" OR "));
}

std::optional<QString> allOf(const QStringList& texts) {
    QStringList grams;
    for (const QString& text : texts) {
        const QStringList required = requiredGrams(text);
        if (required.isEmpty())
            return std::nullopt;
        grams << required;
    }
    if (grams.isEmpty())
        return std::nullopt;
    grams.sort();
    grams.removeDuplicates();
    return conjunction(grams);
}

} // namespace tavi::gram_tokens
