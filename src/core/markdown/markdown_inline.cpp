/*
 * Turns the inline source of a block into a flat list of styled runs. One forward pass tries code,
 * double marks, single marks, links and bare URLs at each position, and gathers what matches none
 * of them as plain text. Emphasis recurses into the enclosed text with an extended style, and the
 * nested passes append to the same list, so nesting survives only as the style stored on each run.
 */
#include "core/markdown/markdown_inline.h"

#include "core/markdown/markdown_text.h"

namespace tavi::markdown {

namespace {

struct Style {
    EmphasisSet emphasis;
    Tint tint = Tint::Inherit;

    // Returns a changed copy, so the enclosing style is intact once the nested text ends. Emphasis
    // adds up while the tint is overwritten: strike inside strong carries both flags but the
    // InkSoft tint. Italic keeps the tint it finds.
    Style with(Emphasis e) const {
        Style s = *this;
        s.emphasis |= e;
        if (e == Emphasis::Strong)
            s.tint = Tint::Ink;
        else if (e == Emphasis::Strike)
            s.tint = Tint::InkSoft;
        return s;
    }
};

// Full-width punctuation ends a URL, so one followed directly by "。" stops before it. An ASCII
// full stop or comma does not, and stays in the URL.
bool endsUrl(char16_t c) {
    switch (c) {
    case u'<':
    case u'>':
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u'「':
    case u'」':
    case u'【':
    case u'】':
    case u'，':
    case u'。':
    case u'；':
    case u'：':
    case u'！':
    case u'？':
        return true;
    default:
        return isPatternSpace(c);
    }
}

// The first occurrence of a mark at or after a position. The parser only asks for positions that move
// forward, so the last answer often still holds: when it lies at or after the new position (or there was
// none), nothing is scanned again. Each stretch of the text is scanned at most once per mark.
class Search {
public:
    Search(QStringView text, QStringView mark)
        : m_text(text)
        , m_mark(mark) {}

    qsizetype from(qsizetype pos) {
        // In "a]b]", asking from 0 finds 1, asking from 1 reuses that answer, and asking from 2
        // scans again and finds 3. A result of -1 also holds for later positions; a position
        // before the last one asked forces a new scan.
        if (!m_scanned || pos < m_asked || (m_found >= 0 && m_found < pos)) {
            m_found = m_text.indexOf(m_mark, pos);
            m_scanned = true;
        }
        m_asked = pos;
        return m_found;
    }

private:
    QStringView m_text;
    QStringView m_mark;
    bool m_scanned = false;
    qsizetype m_asked = 0;
    qsizetype m_found = -1;
};

class InlineParser {
public:
    explicit InlineParser(QList<InlineRun>& out)
        : m_out(out) {}

    void parse(QStringView text, Style style) {
        const qsizetype n = text.size();
        QString pending;
        // Has to run before any other run is appended or a nested parse starts, since both write
        // to the shared list and the waiting text comes first.
        const auto flush = [&] {
            if (!pending.isEmpty()) {
                m_out.append(run(InlineRun::Kind::Plain, pending, style));
                pending.clear();
            }
        };
        // Where the last search for each closing mark ended. Before that point no later search can find a
        // nearer mark, so a run of openers without partners ("[[[[…", "**a **b …") costs one scan, not one
        // scan per opener.
        Search tick(text, u"`"), strong(text, u"**"), strike(text, u"~~"), star(text, u"*"),
            underscore(text, u"_"), bracket(text, u"]"), paren(text, u")");
        qsizetype p = 0;
        while (p < n) {
            const char16_t c = text[p].unicode();
            const char16_t next = p + 1 < n ? text[p + 1].unicode() : 0;

            if (c == u'`') {
                const qsizetype q = tick.from(p + 1);
                // Rejects both a missing partner (-1) and an empty span, so two adjacent backticks
                // stay text. The content is copied without further parsing, so marks inside code
                // stay literal.
                if (q > p + 1) {
                    flush();
                    m_out.append(run(InlineRun::Kind::Code, text.sliced(p + 1, q - p - 1).toString(), style));
                    p = q + 1;
                    continue;
                }
            }

            // Tested ahead of the single mark, which would otherwise claim the first half of "**".
            // Without a closing pair, control falls through to the tests below.
            if ((c == u'*' || c == u'~') && next == c) {
                const qsizetype q = (c == u'*' ? strong : strike).from(p + 2);
                if (q >= 0) {
                    flush();
                    parse(text.sliced(p + 2, q - p - 2),
                          style.with(c == u'*' ? Emphasis::Strong : Emphasis::Strike));
                    p = q + 2;
                    continue;
                }
            }

            if ((c == u'*' || c == u'_') && (p == 0 || !isWordChar(text[p - 1].unicode()))) {
                const qsizetype q = (c == u'*' ? star : underscore).from(p + 1);
                // Only the nearest closing mark is considered: in "*a*b*" the second star is
                // followed by a word character, so the first one opens nothing.
                if (q > p + 1 && (q == n - 1 || !isWordChar(text[q + 1].unicode()))) {
                    flush();
                    parse(text.sliced(p + 1, q - p - 1), style.with(Emphasis::Italic));
                    p = q + 1;
                    continue;
                }
            }

            if (c == u'[') {
                const qsizetype h = bracket.from(p + 1);
                // For "[a](b)", h is 2 and g is 5, which gives the text "a", the target "b" and 6
                // as the next position. The link text is not parsed for emphasis.
                if (h >= 0 && h + 1 < n && text[h + 1] == u'(') {
                    const qsizetype g = paren.from(h + 2);
                    if (g >= 0) {
                        flush();
                        InlineRun link =
                            run(InlineRun::Kind::Link, text.sliced(p + 1, h - p - 1).toString(), style);
                        link.target = text.sliced(h + 2, g - h - 2).toString();
                        m_out.append(std::move(link));
                        p = g + 1;
                        continue;
                    }
                }
            }

            if (c == u'h') {
                if (const qsizetype len = urlLengthAt(text, p); len > 0) {
                    flush();
                    InlineRun link = run(InlineRun::Kind::Link, text.sliced(p, len).toString(), style);
                    link.target = link.text;
                    m_out.append(std::move(link));
                    p += len;
                    continue;
                }
            }

            // An opener without a partner ends up here too and joins the text around it, so "a [b"
            // becomes a single plain run.
            pending += QChar(c);
            ++p;
        }
        flush();
    }

private:
    static InlineRun run(InlineRun::Kind kind, const QString& text, Style style) {
        InlineRun r;
        r.kind = kind;
        r.text = text;
        r.emphasis = style.emphasis;
        r.tint = style.tint;
        return r;
    }

    QList<InlineRun>& m_out;
};

} // namespace

// Returns the length of the URL starting at the given position, or 0 if there is none. The prefix
// match is case-sensitive.
qsizetype urlLengthAt(QStringView text, qsizetype from) {
    QStringView rest = text.sliced(from);
    qsizetype len;
    if (rest.startsWith(u"http://"))
        len = 7;
    else if (rest.startsWith(u"https://"))
        len = 8;
    else
        return 0;
    const qsizetype start = len;
    while (len < rest.size() && !endsUrl(rest[len].unicode()))
        ++len;
    return len > start ? len : 0;
}

QList<InlineRun> parseInline(QStringView text) {
    QList<InlineRun> runs;
    InlineParser(runs).parse(text, Style{});
    return runs;
}

} // namespace tavi::markdown
