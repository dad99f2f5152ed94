#include "core/markdown/markdown_parser.h"

#include "core/markdown/markdown_text.h"

#include <QRegularExpression>

#include <optional>

namespace tavi::markdown {

namespace {

// The block patterns follow ECMAScript semantics (not multi-line, no Unicode mode). PCRE's own "\s",
// "." and "$" differ from those, so they are spelled out: "\s" is the ECMAScript white-space class,
// "." excludes the ECMAScript line terminators and "$" is the very end of the line. The "\s+" before a
// final "(.*)$" is possessive: giving white space back can never rescue such a match (the rest still holds
// the same line terminator), and without it a long run of blanks before a lone "\r" backtracks for ages.
#define TAVI_S                                                                                               \
    "[\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"  \
    "\\x{FEFF}]"
#define TAVI_NOT_S_OR_TICK                                                                                   \
    "[^\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}" \
    "\\x{FEFF}`]"
#define TAVI_DOT "[^\\n\\r\\x{2028}\\x{2029}]"

struct Patterns {
    QRegularExpression fence{QStringLiteral("^" TAVI_S "*(```|~~~)" TAVI_S "*(" TAVI_NOT_S_OR_TICK "*)")};
    QRegularExpression rule{QStringLiteral("^" TAVI_S "*([-*_])" TAVI_S "*(\\1" TAVI_S "*){2,}\\z")};
    QRegularExpression heading{QStringLiteral("^(#{1,6})" TAVI_S "++(" TAVI_DOT "*)\\z")};
    QRegularExpression bullet{QStringLiteral("^(" TAVI_S "*)([-*+])" TAVI_S "++(" TAVI_DOT "*)\\z")};
    QRegularExpression ordered{
        QStringLiteral("^(" TAVI_S "*)([0-9]{1,3})[.)]" TAVI_S "++(" TAVI_DOT "*)\\z")};

    Patterns() {
        for (auto* re : {&fence, &rule, &heading, &bullet, &ordered}) {
            re->optimize();
            Q_ASSERT(re->isValid());
        }
    }
};

#undef TAVI_S
#undef TAVI_NOT_S_OR_TICK
#undef TAVI_DOT

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// A line with what the patterns need first: its first character after leading "\s". Each pattern is only
// run when that character allows a match, so plain prose lines never reach the regular expressions.
class Line {
public:
    explicit Line(const QString& text)
        : m_text(text) {
        qsizetype i = 0;
        while (i < text.size() && isPatternSpace(text[i].unicode()))
            ++i;
        m_lead = i < text.size() ? text[i].unicode() : 0;
    }

    bool blank() const { return trimmedLeft(m_text).isEmpty(); }
    bool quote() const { return trimmedLeft(m_text).startsWith(u'>'); }

    QRegularExpressionMatch fence() const {
        return matchIf(m_lead == u'`' || m_lead == u'~', patterns().fence);
    }
    bool rule() const {
        return matchIf(m_lead == u'-' || m_lead == u'*' || m_lead == u'_', patterns().rule).hasMatch();
    }
    QRegularExpressionMatch heading() const { return matchIf(m_text.startsWith(u'#'), patterns().heading); }
    QRegularExpressionMatch bullet() const {
        return matchIf(m_lead == u'-' || m_lead == u'*' || m_lead == u'+', patterns().bullet);
    }
    QRegularExpressionMatch ordered() const {
        return matchIf(m_lead >= u'0' && m_lead <= u'9', patterns().ordered);
    }

private:
    QRegularExpressionMatch matchIf(bool possible, const QRegularExpression& re) const {
        return possible ? re.match(m_text) : QRegularExpressionMatch();
    }

    const QString& m_text;
    char16_t m_lead = 0;
};

QString trimmedString(QStringView s) {
    return trimmed(s).toString();
}

// Parses the list item whose marker line `i` matched as `m`; returns the index of the line after it. The
// item ends at a blank line, at the next item of its list, or at a line that is neither that nor indented by
// two spaces (such a line continues the item's text).
qsizetype parseItem(const QStringList& lines, qsizetype i, const QRegularExpressionMatch& m, bool ordered,
                    bool listStart, Block& out) {
    QString text = trimmedString(m.capturedView(3));
    const QString marker = ordered ? m.captured(2) + u'.' : QStringLiteral("•");
    qsizetype j = i + 1;
    for (; j < lines.size(); ++j) {
        const QString& raw = lines[j];
        const Line line(raw);
        if (line.blank() || (ordered ? line.ordered() : line.bullet()).hasMatch())
            break;
        if (!raw.startsWith(QLatin1String("  ")))
            break;
        if (!text.isEmpty())
            text += u' ';
        text += trimmed(raw);
    }
    out = Block::listItem(text, marker, ordered, listStart);
    return j;
}

// Parses the block that starts at the non-blank line `i`; returns the index of the line after it. `list` is
// the list the previous block belonged to, if that block was an item directly above: a line that is an item
// of the same list continues it, even where it would otherwise read as a rule ("- - -").
qsizetype parseBlock(const QStringList& lines, qsizetype i, std::optional<bool> list, Block& out) {
    const qsizetype n = lines.size();
    const Line first(lines[i]);

    if (list) {
        if (const auto m = *list ? first.ordered() : first.bullet(); m.hasMatch())
            return parseItem(lines, i, m, *list, false, out);
    }

    if (const auto m = first.fence(); m.hasMatch()) {
        const QString marker = m.captured(1);
        QStringList code;
        qsizetype j = i + 1;
        for (; j < n; ++j) {
            if (trimmedLeft(lines[j]).startsWith(marker)) {
                ++j; // the closing line is consumed, not collected
                break;
            }
            code << lines[j];
        }
        out = Block::codeBlock(code.join(u'\n'), m.captured(2));
        return j;
    }

    if (first.rule()) {
        out = Block::rule();
        return i + 1;
    }

    if (const auto m = first.heading(); m.hasMatch()) {
        out = Block::heading(int(m.capturedLength(1)), trimmedString(m.capturedView(2)));
        return i + 1;
    }

    if (first.quote()) {
        QString text;
        qsizetype j = i;
        for (; j < n; ++j) {
            QStringView piece = trimmedLeft(lines[j]);
            if (!piece.startsWith(u'>'))
                break;
            // The quote marker "^>\s?": the ">" and at most one white-space character after it.
            piece = piece.mid(piece.size() > 1 && isPatternSpace(piece[1].unicode()) ? 2 : 1);
            if (j > i)
                text += u' ';
            text += piece;
        }
        out = Block::quote(trimmedString(text));
        return j;
    }

    if (const auto m = first.ordered(); m.hasMatch())
        return parseItem(lines, i, m, true, true, out);
    if (const auto m = first.bullet(); m.hasMatch())
        return parseItem(lines, i, m, false, true, out);

    QString text;
    qsizetype j = i;
    for (; j < n; ++j) {
        const Line line(lines[j]);
        if (j > i && (line.blank() || line.quote() || line.fence().hasMatch() || line.heading().hasMatch() ||
                      line.bullet().hasMatch() || line.ordered().hasMatch() || line.rule()))
            break;
        if (j > i)
            text += u' ';
        text += trimmed(lines[j]);
    }
    out = Block::para(text);
    return j;
}

} // namespace

QStringList splitLines(QStringView source, qsizetype* lastLineStart) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = source.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = source[i].unicode();
        if (c == u'\n') {
            lines.append(source.sliced(start, i - start).toString());
            start = i + 1;
        } else if (c == u'\r') {
            if (i + 1 == n) {
                // A "\r" that ends the text may still be the first half of a "\r\n": it ends the line, but
                // the line after it has not begun.
                lines.append(source.sliced(start, i - start).toString());
                if (lastLineStart)
                    *lastLineStart = start;
                return lines;
            }
            lines.append(source.sliced(start, i - start).toString());
            if (source[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    lines.append(source.sliced(start).toString());
    if (lastLineStart)
        *lastLineStart = start;
    return lines;
}

void parseLines(const QStringList& lines, qsizetype from, QList<Block>& blocks, QList<qsizetype>* ends) {
    qsizetype i = from;
    // The list of an item that ended right at `from`: a parse that resumes there continues that list.
    std::optional<bool> list;
    if (!blocks.isEmpty() && blocks.last().kind == BlockKind::ListItem)
        list = blocks.last().ordered;
    while (i < lines.size()) {
        if (Line(lines[i]).blank()) {
            list.reset();
            ++i;
            continue;
        }
        Block block;
        i = parseBlock(lines, i, list, block);
        list = block.kind == BlockKind::ListItem ? std::optional<bool>(block.ordered) : std::nullopt;
        blocks.append(std::move(block));
        if (ends)
            ends->append(i);
    }
}

QList<Block> parse(const QString& source) {
    QList<Block> blocks;
    parseLines(splitLines(source), 0, blocks);
    return blocks;
}

} // namespace tavi::markdown
