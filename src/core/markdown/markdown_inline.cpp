#include "core/markdown/markdown_inline.h"

#include "core/markdown/markdown_text.h"

namespace tavi::markdown {

namespace {

struct Style {
    EmphasisSet emphasis;
    Tint tint = Tint::Inherit;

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

class InlineParser {
public:
    explicit InlineParser(QList<InlineRun>& out)
        : m_out(out) {}

    void parse(QStringView text, Style style) {
        const qsizetype n = text.size();
        QString pending;
        const auto flush = [&] {
            if (!pending.isEmpty()) {
                m_out.append(run(InlineRun::Kind::Plain, pending, style));
                pending.clear();
            }
        };
        qsizetype p = 0;
        while (p < n) {
            const char16_t c = text[p].unicode();
            const char16_t next = p + 1 < n ? text[p + 1].unicode() : 0;

            if (c == u'`') {
                const qsizetype q = text.indexOf(u'`', p + 1);
                if (q > p + 1) {
                    flush();
                    m_out.append(run(InlineRun::Kind::Code, text.sliced(p + 1, q - p - 1).toString(), style));
                    p = q + 1;
                    continue;
                }
            }

            if ((c == u'*' || c == u'~') && next == c) {
                const char16_t pair[2] = {c, c};
                const qsizetype q = text.indexOf(QStringView(pair, 2), p + 2);
                if (q >= 0) {
                    flush();
                    parse(text.sliced(p + 2, q - p - 2),
                          style.with(c == u'*' ? Emphasis::Strong : Emphasis::Strike));
                    p = q + 2;
                    continue;
                }
            }

            if ((c == u'*' || c == u'_') && (p == 0 || !isWordChar(text[p - 1].unicode()))) {
                const qsizetype q = text.indexOf(QChar(c), p + 1);
                if (q > p + 1 && (q == n - 1 || !isWordChar(text[q + 1].unicode()))) {
                    flush();
                    parse(text.sliced(p + 1, q - p - 1), style.with(Emphasis::Italic));
                    p = q + 1;
                    continue;
                }
            }

            if (c == u'[') {
                const qsizetype h = text.indexOf(u']', p + 1);
                if (h >= 0 && h + 1 < n && text[h + 1] == u'(') {
                    const qsizetype g = text.indexOf(u')', h + 2);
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
