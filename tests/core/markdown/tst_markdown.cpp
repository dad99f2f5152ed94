/*
 * Checks a Markdown parser on four levels: splitting text into blocks, splitting a block's text
 * into styled runs, cutting long text into pieces, and parsing text that grows while it arrives.
 * The two describe() overloads turn parser results into short strings, so the table rows can state
 * an expected result as plain text. The hostile tables feed very large inputs and check counts and
 * a short prefix, or compare with an equivalent text. The chunk and streaming tests have no
 * expected text: they feed growing prefixes and check each step against the step before, and the
 * streaming test also against a full parse. Their random texts come from generators with fixed
 * seeds, so a failing row fails the same way on the next run.
 */
#include "core/markdown/incremental_parser.h"
#include "core/markdown/markdown_inline.h"
#include "core/markdown/markdown_parser.h"
#include "core/markdown/text_chunks.h"

#include <QRandomGenerator>
#include <QTest>

using namespace tavi::markdown;

namespace {

// One line per block, so a failing comparison shows which block differs:
//   P text | H<level> text | L <marker> item (a list's first item; the others are indented) | Q text |
//   C[<language>] code | R
// Line breaks inside code are written "\n".
QString describe(const QList<Block>& blocks) {
    QStringList out;
    for (const Block& b : blocks) {
        // There is no default branch: a block of a kind without a case here would add no line and
        // drop out of the comparison unnoticed, so a new kind needs its own case.
        switch (b.kind) {
        case BlockKind::Para:
            out << u"P "_qs + b.text;
            break;
        case BlockKind::Heading:
            // The level is filled in first and the text last, so a "%1" or "%2" inside the heading
            // text is never taken for a place marker.
            out << QStringLiteral("H%1 %2").arg(b.level).arg(b.text);
            break;
        case BlockKind::ListItem:
            // The text follows the marker after one space even when it is empty, which is why the
            // row for a bare bullet expects "L • " with a trailing space.
            out << (b.listStart ? u"L "_qs : u"  "_qs) + b.marker + u' ' + b.text;
            break;
        case BlockKind::Quote:
            out << u"Q "_qs + b.text;
            break;
        case BlockKind::Code:
            // b is const and replace() edits in place, hence the copy. Code "x\ny" in language c
            // becomes the single line C[c] x\ny, so a real line break in the result always
            // separates two blocks.
            out << u"C["_qs + b.language + u"] "_qs + QString(b.code).replace(u'\n', QLatin1String("\\n"));
            break;
        case BlockKind::Rule:
            out << QStringLiteral("R");
            break;
        }
    }
    // Every case above writes at least one character, so an empty result means that there were no
    // blocks at all, not one empty block.
    return out.join(u'\n');
}

// Runs joined by " | ": a plain run that inherits its style is its text in quotes; any other run is
// <kind><emphasis><tint>'text', kind c (code), l (link, "->target" follows) or p, emphasis letters
// S (strong), X (strikethrough), I (italic), tint i (ink) or s (inkSoft).
QString describe(const QList<InlineRun>& runs) {
    QStringList out;
    for (const InlineRun& r : runs) {
        if (r.inheritsStyle()) {
            out << u'\'' + r.text + u'\'';
            continue;
        }
        // Any kind other than Code and Link falls through to p, so p marks a run that is not one
        // of those two but carries a style of its own.
        QString s = r.kind == InlineRun::Kind::Code   ? u"c"_qs
                    : r.kind == InlineRun::Kind::Link ? u"l"_qs
                                                      : u"p"_qs;
        if (r.emphasis.testFlag(Emphasis::Strong))
            s += u'S';
        if (r.emphasis.testFlag(Emphasis::Strike))
            s += u'X';
        if (r.emphasis.testFlag(Emphasis::Italic))
            s += u'I';
        // Any other tint writes no letter. Plain italics therefore read pI'word', while strong
        // text, which takes ink, reads pSi'b'.
        if (r.tint == Tint::Ink)
            s += u'i';
        else if (r.tint == Tint::InkSoft)
            s += u's';
        s += u'\'' + r.text + u'\'';
        if (r.kind == InlineRun::Kind::Link)
            s += u"->"_qs + r.target;
        out << s;
    }
    return out.join(QLatin1String(" | "));
}

// A reply of the shape models write: headings, prose with inline markup, lists with continuation lines,
// quotes, fenced code (the last one possibly still open), rules, CRLF line ends and blank lines.
QString realisticReply(QRandomGenerator& rng, int blocks) {
    // Each piece ends its own line, so the next one starts at the beginning of a line. Adding,
    // removing or moving a piece changes which text a given seed produces.
    static const QStringList pieces = {
        u"## 第 %1 节：标题文字\n"_qs,
        u"这是一段**加粗**和*斜体*混排的文字，带 `inline code` 和[链接](https://example.com/%1)。\n"_qs,
        u"接着上一行的第二行，还有 https://example.org/a/%1 这样的地址。\n"_qs,
        u"- 列表项 %1：说明文字，稍微长一点\n  继续上一项\n- 下一项\n"_qs,
        u"1. 第一步\n2) 第二步 %1\n10. 第十步\n"_qs,
        u"```cpp\nint value%1 = compute(%1);\n\n// 注释\n```\n"_qs,
        u"~~~\n```\n还在代码里 %1\n~~~\n"_qs,
        u"> 引用：%1 号\n> 第二行 **强调**\n"_qs,
        u"---\n"_qs,
        u"\n"_qs,
        u"\r\n"_qs,
        u"Windows 的行尾 %1\r\n第二行\r\n"_qs,
        u"###### 六级 %1\n####### 七个井号\n"_qs,
        u"- a\n1. b\n* c\n"_qs,
        u"  缩进的一行 %1\n"_qs,
    };
    QString out;
    // The parameter counts pieces, not parsed blocks: a list piece gives several blocks, a blank
    // line none, and neighbouring prose pieces can join into one paragraph.
    for (int i = 0; i < blocks; ++i) {
        const QString& piece = pieces[rng.bounded(int(pieces.size()))];
        // arg() warns when a string has no place marker, so pieces without "%1" are added as they
        // are. It replaces every "%1" at once: with i = 3 the code piece reads "int value3 =
        // compute(3);".
        out += piece.contains(u"%1"_qs) ? piece.arg(i) : piece;
    }
    // bounded(2) gives 0 or 1, so about half of the texts end inside a fence that is never closed.
    if (rng.bounded(2))
        out += u"```python\nprint('still streaming')\n"_qs;
    return out;
}

// Text over the characters that steer the parsers, to reach corner cases the realistic replies miss.
QString markupNoise(QRandomGenerator& rng, int length) {
    // The line feed and the space stand in the list twice and are drawn twice as often as the
    // others, which gives many short lines and blanks next to markers. Every character is a single
    // UTF-16 unit, so indexing never cuts one in half.
    static const QString alphabet = u"-*_~`#>1.) a中\n\n\r \u3000\u0085[]("_qs;
    QString out;
    for (int i = 0; i < length; ++i)
        out += alphabet[rng.bounded(int(alphabet.size()))];
    return out;
}

} // namespace

// Qt Test runs the private slots as tests and pairs them by name: X_data() fills the table and X()
// runs once for each row. Both halves must be renamed together, and the names and types in QFETCH
// must match those given to addColumn.
class TestMarkdown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blocks_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only blank lines") << "\n  \n\t\n\u3000\n\u0085\n"
                                          << "";
        QTest::newRow("paragraph lines joined") << "one\ntwo  \n  three"
                                                << "P one two three";
        // Joined lines get a space between them in any script; there is no exception for Chinese.
        QTest::newRow("Chinese lines joined with a space") << "第一行\n第二行"
                                                           << "P 第一行 第二行";
        QTest::newRow("blank line splits paragraphs") << "a\n\nb"
                                                      << "P a\nP b";
        QTest::newRow("CRLF") << "# t\r\npara\r\n\r\nnext"
                              << "H1 t\nP para\nP next";
        // A lone CR counts as a full line end, so "\r\r" contains a blank line and splits the
        // paragraphs just as "\n\n" does.
        QTest::newRow("lone CRs end lines") << "# t\rpara\rmore\r\rnext\r"
                                            << "H1 t\nP para more\nP next";
        // Only CR directly followed by LF counts as one line end. Here CR LF ends the first line
        // and the second LF ends an empty one, hence two paragraphs; the next row has the
        // characters in the other order, where they do not pair.
        QTest::newRow("CR LF LF is two line ends") << "a\r\n\nb"
                                                   << "P a\nP b";
        QTest::newRow("LF CR is two line ends") << "a\n\rb"
                                                << "P a\nP b";

        QTest::newRow("unclosed fence keeps language and every line")
            << "```python\nprint(1)\n\n# not a heading\n- nor a list"
            << "C[python] print(1)\\n\\n# not a heading\\n- nor a list";
        // A closing line may be indented and may carry further text, which is dropped: "trailing"
        // appears nowhere in the result. The backtick line has the wrong character and stays in
        // the code.
        QTest::newRow("tilde fence closed only by tildes") << "~~~\na\n```\nb\n  ~~~ trailing\nafter"
                                                           << "C[] a\\n```\\nb\nP after";
        // Blanks before the language are skipped, and whatever follows the language on the opening
        // line is lost: " extra" in the first block, "`y" in the second.
        QTest::newRow("fence language stops at white space or backtick")
            << "``` js extra\nx\n```\n```c`y\n```"
            << "C[js] x\nC[c] ";
        // Only the fence lines may be indented without effect; blanks inside the code are kept on
        // both sides, so two spaces remain before and after the word.
        QTest::newRow("indented fence, closed by an indented fence") << "   ```\n  code  \n \t```"
                                                                     << "C[]   code  ";
        // Three backticks close a fence opened with four, so the opening length does not matter.
        // The fourth backtick also ends the language at once and leaves it empty.
        QTest::newRow("four backticks open an ordinary fence") << "````\nx\n```"
                                                               << "C[] x";
        QTest::newRow("fence directly after a paragraph ends it") << "text\n```\ncode\n```"
                                                                  << "P text\nC[] code";

        QTest::newRow("spaced hyphens are a rule") << "- - -"
                                                   << "R";
        QTest::newRow("asterisks are a rule") << "***"
                                              << "R";
        QTest::newRow("underscores are a rule") << "___"
                                                << "R";
        QTest::newRow("rule with spaces around") << "  * *  *   "
                                                 << "R";
        QTest::newRow("two hyphens are text") << "--"
                                              << "P --";
        QTest::newRow("mixed rule characters are text") << "-*-"
                                                        << "P -*-";
        // A line of hyphens under text does not turn that text into a heading: the paragraph ends
        // and a rule follows.
        QTest::newRow("rule ends a paragraph") << "a\n---\nb"
                                               << "P a\nR\nP b";

        QTest::newRow("heading levels") << "# one\n## two\n###### six"
                                        << "H1 one\nH2 two\nH6 six";
        QTest::newRow("heading text trimmed") << "##   title  \u3000"
                                              << "H2 title";
        QTest::newRow("heading without a space") << "#title"
                                                 << "P #title";
        // A heading must begin at the first column, unlike rules, fences and quote markers, which
        // may have blanks before them.
        QTest::newRow("heading with spaces before") << "  # title"
                                                    << "P # title";
        QTest::newRow("seven hashes") << "####### x"
                                      << "P ####### x";
        QTest::newRow("lone CR ends a heading") << "# a\rb"
                                                << "H1 a\nP b";
        QTest::newRow("empty heading") << "#  "
                                       << "H1 ";

        // The three bullet characters are shown alike and may be mixed in one list: changing the
        // character does not start a new one, so only the first line carries the L.
        QTest::newRow("bullets") << "- a\n* b\n+ c"
                                 << "L • a\n  • b\n  • c";
        QTest::newRow("indented bullet stays in the same list") << "- a\n    - b"
                                                                << "L • a\n  • b";
        QTest::newRow("continuation line joins the item") << "- a\n  b"
                                                          << "L • a b";
        // Joining adds no space while the item is still empty; otherwise the result would have two
        // spaces after the bullet.
        QTest::newRow("continuation of an empty item") << "-  \n  b"
                                                       << "L • b";
        QTest::newRow("unindented line ends the list") << "- a\nb"
                                                       << "L • a\nP b";
        QTest::newRow("blank line ends the list") << "- a\n\n  b"
                                                  << "L • a\nP b";
        QTest::newRow("bullet then numbered are two lists") << "- a\n1. b"
                                                            << "L • a\nL 1. b";
        QTest::newRow("numbered then bullet are two lists") << "1. a\n- b"
                                                            << "L 1. a\nL • b";
        // Indentation treats the two marker types differently: an indented hyphen under a bullet
        // becomes another item, as in a row above, while an indented number is only more text of
        // the current item.
        QTest::newRow("indented numbered line continues a bullet item") << "- a\n  1. b"
                                                                        << "L • a 1. b";
        QTest::newRow("parenthesis marker shown with a full stop") << "3) three"
                                                                   << "L 3. three";
        // Numbers are neither counted up nor normalised: 9 may follow 5, and 010 keeps its leading
        // zero. Together with the next row this fixes the limit: three digits form a marker, four
        // do not.
        QTest::newRow("numbers kept as written") << "5. a\n9. b\n010. c"
                                                 << "L 5. a\n  9. b\n  010. c";
        QTest::newRow("four digits are text") << "1234. x"
                                              << "P 1234. x";
        QTest::newRow("marker needs a space") << "1.x\n-x"
                                              << "P 1.x -x";
        QTest::newRow("fence under an item joins its text") << "- a\n  ```\n  code"
                                                            << "L • a ``` code";
        QTest::newRow("lone CR ends an item") << "- a\rb"
                                              << "L • a\nP b";
        // Order of checks matters here: within a bullet list the item test wins over the rule
        // test, so "- - -" becomes an item with the text "- -". The same line on its own, or after
        // a numbered list as in the next row, is a rule.
        QTest::newRow("rule-shaped line inside a list is an item") << "- a\n- - -\n* * *"
                                                                   << "L • a\n  • - -\n  • * *";
        QTest::newRow("rule-shaped line after a numbered list is a rule") << "1. a\n- - -"
                                                                          << "L 1. a\nR";
        QTest::newRow("item after a blank line starts a new list") << "- a\n\n- b"
                                                                   << "L • a\nL • b";
        QTest::newRow("bullet whose blanks end in a CR") << "-  \r"
                                                         << "L • ";
        QTest::newRow("item text trimmed") << "-   a \u3000"
                                           << "L • a";

        QTest::newRow("quote lines joined") << "> a\n> b"
                                            << "Q a b";
        // One space after the marker is removed and the rest is kept. The lines give "a", " b" and
        // "c", and joining them with single spaces makes "a  b c" with two spaces before the b.
        QTest::newRow("quote marker takes one space") << ">a\n>  b\n  > c"
                                                      << "Q a  b c";
        QTest::newRow("quote ends at a plain line") << "> a\nb"
                                                    << "Q a\nP b";
        QTest::newRow("quote ends a paragraph") << "a\n> b"
                                                << "P a\nQ b";
        QTest::newRow("empty quote") << ">"
                                     << "Q ";

        // U+0085 is trimmed but is not "\s" to the patterns.
        QTest::newRow("NEL before a bullet is text") << "\u0085- x"
                                                     << "P - x";
        // The line counts as blank and ends the list, so the indented line after it is a paragraph
        // and no longer continues the item.
        QTest::newRow("NEL line is blank") << "- a\n\u0085\n  b"
                                           << "L • a\nP b";
        QTest::newRow("NEL before a closing fence still closes") << "```\nx\n\u0085```\ny"
                                                                 << "C[] x\nP y";
        QTest::newRow("NEL before a quote marker") << "\u0085> q"
                                                   << "Q q";
    }

    void blocks() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(describe(parse(source)), expected);
    }

    // The gap depends on the kind of block and, for headings, on the level. Every source is a
    // single block except the later item, which must get 0 so that the items of one list stay
    // together.
    void gapBefore_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("gap");
        QTest::newRow("paragraph") << "a" << 8;
        QTest::newRow("heading 1") << "# a" << 20;
        QTest::newRow("heading 2") << "## a" << 20;
        QTest::newRow("heading 3") << "### a" << 16;
        QTest::newRow("heading 6") << "###### a" << 16;
        QTest::newRow("list") << "- a" << 8;
        QTest::newRow("later item of a list") << "- a\n- b" << 0;
        QTest::newRow("quote") << "> a" << 12;
        QTest::newRow("code") << "```" << 8;
        QTest::newRow("rule") << "---" << 16;
    }

    void gapBefore() {
        QFETCH(QString, source);
        QFETCH(int, gap);
        const QList<Block> blocks = parse(source);
        // last() must not be called on an empty list, so this check has to come first.
        QVERIFY(!blocks.isEmpty());
        QCOMPARE(blocks.last().gapBefore(), gap);
    }

    // The expected column is the describe() form of the runs. Neighbouring literal characters must
    // come out as one run, because two plain runs would show as two quoted parts.
    void inlineRuns_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << "just text"
                               << "'just text'";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("code span") << "a `b*c*` d"
                                   << "'a ' | c'b*c*' | ' d'";
        QTest::newRow("two backticks are literal") << "``"
                                                   << "'``'";
        // The first two backticks have nothing between them and form no span. The first one stays
        // literal, and the second then pairs with the one after the word.
        QTest::newRow("two backticks, word, backtick") << "``word`"
                                                       << "'`' | c'word'";
        QTest::newRow("unclosed backtick") << "a `b"
                                           << "'a `b'";

        QTest::newRow("strong") << "**b**"
                                << "pSi'b'";
        QTest::newRow("unclosed strong is literal") << "**open"
                                                    << "'**open'";
        // Unlike two backticks, which stay visible, an empty pair of strong markers disappears and
        // leaves no run behind.
        QTest::newRow("four asterisks show nothing") << "****"
                                                     << "";
        QTest::newRow("strikethrough") << "~~x~~"
                                       << "pXs'x'";
        QTest::newRow("single tilde is literal") << "~x~"
                                                 << "'~x~'";

        QTest::newRow("emphasis as the whole text") << "*word*"
                                                    << "pI'word'";
        QTest::newRow("emphasis ending the text") << "see *word*"
                                                  << "'see ' | pI'word'";
        QTest::newRow("emphasis between punctuation") << "(*w*)"
                                                      << "'(' | pI'w' | ')'";
        // An asterisk with a letter on its outer side does not mark emphasis. The next rows show
        // that Chinese characters and emoji count the same way, while the punctuation row above
        // shows that brackets do not.
        QTest::newRow("letters around asterisks") << "a*word*b"
                                                  << "'a*word*b'";
        QTest::newRow("Chinese around asterisks") << "中*词*文"
                                                  << "'中*词*文'";
        QTest::newRow("emoji before asterisk") << "😀*x*"
                                               << "'😀*x*'";
        QTest::newRow("identifier with underscores") << "snake_case_name"
                                                     << "'snake_case_name'";
        QTest::newRow("underscore emphasis") << "_it_"
                                             << "pI'it'";
        QTest::newRow("empty emphasis is literal") << "a ** b"
                                                   << "'a ** b'";
        // The opener looks at the second asterisk, which has the letter b after it and so cannot
        // close. It does not go on to the later ones but becomes literal, and parsing continues
        // far enough to find "*c*".
        QTest::newRow("only the first closing asterisk is tried") << "*a*b *c*"
                                                                  << "'*a*b ' | pI'c'";

        QTest::newRow("italic inside strong") << "**b *i* b**"
                                              << "pSi'b ' | pSIi'i' | pSi' b'";
        // Emphasis adds up through the nesting, but the tint is that of the innermost marker which
        // sets one: strong sets ink, strikethrough sets inkSoft. The next but one row nests them
        // the other way round and gets the other tint.
        QTest::newRow("strong inside strikethrough takes ink") << "~~x **y**~~"
                                                               << "pXs'x ' | pSXi'y'";
        QTest::newRow("strikethrough inside strong takes inkSoft") << "**x ~~y~~**"
                                                                   << "pSi'x ' | pSXs'y'";
        QTest::newRow("code inside strong") << "**`c`**"
                                            << "cSi'c'";
        QTest::newRow("link inside emphasis") << "*[a](u)*"
                                              << "lI'a'->u";

        QTest::newRow("link") << "go [here](https://x.cn/a?b=1) now"
                              << "'go ' | l'here'->https://x.cn/a?b=1 | ' now'";
        QTest::newRow("link label is literal") << "[**a**](u)"
                                               << "l'**a**'->u";
        QTest::newRow("space between label and target") << "[a] (u)"
                                                        << "'[a] (u)'";
        QTest::newRow("link without closing parenthesis") << "[a](u"
                                                          << "'[a](u'";
        // The first opening bracket meets "]" followed by a space, so it is no link and stays
        // text. The search does not run on to the second "](", which would have made the label "a]
        // [b".
        QTest::newRow("first closing bracket decides") << "[a] [b](c)"
                                                       << "'[a] ' | l'b'->c";
        QTest::newRow("empty label and target") << "[]()"
                                                << "l''->";

        QTest::newRow("bare address before a full-width stop")
            << "见https://a.cn/x。后"
            << "'见' | l'https://a.cn/x'->https://a.cn/x | '。后'";
        // Only the full-width stop ends an address; an ASCII full stop can be part of one, so it
        // goes into both the text and the target.
        QTest::newRow("bare address keeps an ASCII full stop")
            << "see http://a.cn/x."
            << "'see ' | l'http://a.cn/x.'->http://a.cn/x.";
        QTest::newRow("bare address stops at brackets") << "(https://a.cn)"
                                                        << "'(' | l'https://a.cn'->https://a.cn | ')'";
        QTest::newRow("bare address stops at ideographic space")
            << "https://a.cn\u3000x"
            << "l'https://a.cn'->https://a.cn | '\u3000x'";
        // At least one address character must follow the scheme; here a space comes directly after
        // the slashes.
        QTest::newRow("scheme alone is text") << "http:// x"
                                              << "'http:// x'";
        QTest::newRow("other schemes are text") << "ftp://a.cn"
                                                << "'ftp://a.cn'";
        // Nothing is required before the scheme, so an address can start in the middle of a word.
        // This lets one follow Chinese text without a space, as in the first address row.
        QTest::newRow("address inside a word") << "xhttp://a"
                                               << "'x' | l'http://a'->http://a";
    }

    void inlineRuns() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(describe(parseInline(text)), expected);
    }

    // Inputs shaped to make a parser slow (their timing is in bench_markdown): each still parses to what its
    // small form gives.
    void hostileInputs_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("equivalent"); // a text that must parse to the same blocks
        QTest::addColumn<int>("blockCount");

        // After the line ends are read, the text is one long paragraph without a blank line, hence
        // one block. replace() works on a copy so that the source column keeps its CRs.
        const QString lone = u"a\rb "_qs.repeated(20000);
        QTest::newRow("lone CRs") << lone << QString(lone).replace(u'\r', u'\n') << 1;
        QTest::newRow("lone CRs between words")
            << u"a\rb"_qs.repeated(5000) << u"a\nb"_qs.repeated(5000) << 1;
        QString list;
        for (int i = 0; i < 1000; ++i)
            list += QStringLiteral("- 第 %1 项：一点说明文字\n").arg(i);
        // Source and equivalent are the same here, so this row only proves the count of 1000 that
        // the next two rows rely on with other line ends.
        QTest::newRow("list of 1000 items") << list << list << 1000;
        QTest::newRow("list with CR line ends") << QString(list).replace(u'\n', u'\r') << list << 1000;
        QTest::newRow("CR LF line ends") << QString(list).replace(u"\n"_qs, u"\r\n"_qs) << list << 1000;
    }

    void hostileInputs() {
        QFETCH(QString, source);
        QFETCH(QString, equivalent);
        QFETCH(int, blockCount);
        const QList<Block> blocks = parse(source);
        QCOMPARE(blocks.size(), blockCount);
        // This compares the Block values themselves and not their describe() form, unlike the
        // table test for small inputs.
        QCOMPARE(blocks, parse(equivalent));
    }

    // The head is a prefix of the description of at most three runs. It usually lacks the closing
    // quote, because the run goes on far beyond the characters listed.
    void hostileInline_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("head"); // the first runs
        QTest::addColumn<int>("runCount");

        QTest::newRow("unclosed brackets") << u"["_qs.repeated(100000) << u"'[[["_qs << 1;
        QTest::newRow("brackets never followed by a target")
            << u"[a]"_qs.repeated(50000) << u"'[a][a"_qs << 1;
        QTest::newRow("links without a closing parenthesis")
            << u"[a]("_qs.repeated(50000) << u"'[a]("_qs << 1;
        QTest::newRow("unclosed code spans") << u"a`"_qs + u"b"_qs.repeated(100000) << u"'a`bb"_qs << 1;
        // None of these markers finds a partner, so all 20000 repeats must end up in a single
        // literal run.
        QTest::newRow("openers without partners")
            << u"**a ~~b "_qs + u"*c _d [e "_qs.repeated(20000) << u"'**a ~~b *c _d [e"_qs << 1;
        // The markers pair up in order: the first two enclose an a, the next a is plain, and so
        // on. 30000 markers make 15000 strong and 15000 plain runs. The repeat count must stay
        // even, or the last marker is left over and the total changes.
        QTest::newRow("strong runs") << u"**a"_qs.repeated(30000) << u"pSi'a' | 'a' | pSi'a'"_qs << 30000;
        QTest::newRow("long address")
            << u"https://a.cn/"_qs + u"x"_qs.repeated(200000) << u"l'https://a.cn/xx"_qs << 1;
    }

    void hostileInline() {
        QFETCH(QString, text);
        QFETCH(QString, head);
        QFETCH(int, runCount);
        const QList<InlineRun> runs = parseInline(text);
        QCOMPARE(runs.size(), runCount);
        // first() may not ask for more runs than exist, hence the minimum. The message is cut to
        // 80 characters because a single run can hold 200000.
        QVERIFY2(describe(runs.first(std::min<qsizetype>(3, runs.size()))).startsWith(head),
                 qPrintable(describe(runs.first(std::min<qsizetype>(3, runs.size()))).left(80)));
        qsizetype shown = 0;
        for (const InlineRun& run : runs)
            shown += run.text.size();
        QVERIFY(shown > 0);
    }

    // Pieces of a growing text: every piece but the last stays exactly as it was, none is longer than the
    // rule allows, and none starts inside a surrogate pair.
    void chunksBeforeTheLastNeverChange_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("code");
        // One generator serves several rows, so their order matters: moving or adding a row that
        // draws from it changes the text of every random row after it.
        QRandomGenerator rng(7);
        // The line feeds become spaces because this row is cut by the prose rule; the code row
        // further down keeps them. The two rows after the noise offer no space to cut at, and the
        // emoji row makes each possible cut a risk of splitting a pair.
        QTest::newRow("reply") << realisticReply(rng, 300).replace(u'\n', u' ') << false;
        QTest::newRow("noise") << markupNoise(rng, 20000) << false;
        QTest::newRow("one long word") << u"长"_qs.repeated(9000) << false;
        QTest::newRow("emoji") << u"😀"_qs.repeated(4000) << false;
        QTest::newRow("code") << realisticReply(rng, 300) << true;
        QTest::newRow("code with one huge line")
            << u"x = 1\n"_qs.repeated(50) + u"y"_qs.repeated(9000) << true;
    }
    void chunksBeforeTheLastNeverChange() {
        QFETCH(QString, text);
        QFETCH(bool, code);
        const ChunkRule rule = code ? ChunkRule::code() : ChunkRule::prose();
        // Stands for the state before any text: one piece that starts at 0. The size is therefore
        // at least 1, and size() - 1 below cannot become negative.
        QList<qsizetype> before{0};
        // The steps vary from 1 to 211 characters, which tests small and large growth without
        // trying every length: the prefixes run 1, 3, 7, 15, 31, 63, 127, 255, 300 and so on.
        for (qsizetype at = 1; at <= text.size(); at += 1 + at % 211) {
            const QStringView prefix = QStringView(text).first(at);
            const QList<qsizetype> starts = chunkStarts(prefix, rule);
            // With old starts 0, 500 and 900 this compares 0 and 500; the last one is not
            // compared. The new list must have at least that many entries, since first() cannot
            // return more than there are.
            QCOMPARE(starts.first(before.size() - 1), before.first(before.size() - 1));
            for (qsizetype i = 0; i < starts.size(); ++i) {
                const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : prefix.size();
                QVERIFY(end - starts[i] <= rule.max);
                QVERIFY(!prefix[starts[i]].isLowSurrogate());
                // The line limit is checked for finished pieces only; the size limit above also
                // holds for the last, still growing piece.
                if (code && i + 1 < starts.size())
                    QVERIFY(prefix.sliced(starts[i], end - starts[i]).count(u'\n') <= rule.lines);
            }
            before = starts;
        }
        // Here before holds the starts for the last prefix tried. A text this long cannot fit into
        // two pieces, so the check also shows that the loop really reached the cases with several
        // pieces.
        if (text.size() > 3 * rule.max)
            QVERIFY(before.size() > 2);
    }

    // Streaming: however a reply is cut into pieces, the incremental blocks equal a full parse of the text
    // so far, the blocks before `first` stay as they were, and `replaced` holds exactly the old rest.
    void incrementalMatchesFullParse_data() {
        // The seed is part of the row name, so a failing case can be run again on its own.
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("noise");
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("reply %u", seed) << seed << false;
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("noise %u", seed) << seed << true;
    }

    void incrementalMatchesFullParse() {
        QFETCH(quint32, seed);
        QFETCH(bool, noise);
        // The same generator first makes the text and then chooses the cuts, so one seed fixes
        // both.
        QRandomGenerator rng(seed);
        const QString text = noise ? markupNoise(rng, 1500) : realisticReply(rng, 40);

        // The two parsers receive the same text in different ways: one gets only the new part, the
        // other the whole text so far. Both must agree with a fresh parse after every step.
        IncrementalParser viaAppend;
        IncrementalParser viaSource;
        qsizetype at = 0;
        while (at < text.size()) {
            // Pieces are 1 to 8 characters long for noise and 1 to 24 for replies, with the last
            // one cut to what is left. They can therefore end between a CR and its LF or in the
            // middle of a fence or marker.
            const qsizetype len = std::min<qsizetype>(text.size() - at, 1 + rng.bounded(noise ? 8 : 24));
            const QString sofar = text.first(at + len);
            // Copied by value before the append, because the old blocks are needed afterwards to
            // check the update.
            const QList<Block> before = viaAppend.blocks();

            const IncrementalParser::Update update = viaAppend.append(QStringView(text).sliced(at, len));
            viaSource.setSource(sofar);
            at += len;

            const QString full = describe(parse(sofar));
            QCOMPARE(describe(viaAppend.blocks()), full);
            QCOMPARE(describe(viaSource.blocks()), full);
            // Must come before the next two checks, which cut the old list at this position. With
            // four old blocks and first = 2, blocks 0 and 1 must be unchanged and replaced must
            // hold the old blocks 2 and 3.
            QVERIFY(update.first <= before.size());
            QCOMPARE(viaAppend.blocks().first(update.first), before.first(update.first));
            QCOMPARE(update.replaced, before.sliced(update.first));
        }
        QCOMPARE(viaAppend.source(), text);
    }

    // Both texts begin with the same item, yet nothing is reused: first is 0 and replaced holds
    // all three old blocks. Reuse needs the new source to continue the whole old one.
    void sourceThatIsNotAnExtensionParsesAgain() {
        IncrementalParser parser;
        parser.setSource(u"- a\n- b\n\npara"_qs);
        const QList<Block> before = parser.blocks();
        const IncrementalParser::Update update = parser.setSource(u"- a\n\n# h"_qs);
        QCOMPARE(update.first, 0);
        QCOMPARE(update.replaced, before);
        QCOMPARE(describe(parser.blocks()), u"L • a\nH1 h"_qs);

        // Setting the same text again changes nothing, which shows as first equal to the number of
        // blocks and nothing replaced. A caller can take this as the sign that there is nothing to
        // update.
        const IncrementalParser::Update same = parser.setSource(u"- a\n\n# h"_qs);
        QCOMPARE(same.first, parser.blocks().size());
        QVERIFY(same.replaced.isEmpty());

        parser.setSource(QString());
        QVERIFY(parser.blocks().isEmpty());
    }

    // The random test would accept an update that replaces everything from block 0, since such a
    // result is also consistent. Fixing first at 2 here makes sure that the heading and the
    // paragraph are really kept.
    void appendKeepsLeadingBlocks() {
        IncrementalParser parser;
        parser.setSource(u"# title\n\npara one\n\n- item\n"_qs);
        const IncrementalParser::Update update = parser.append(u"- more"_qs);
        QCOMPARE(update.first, 2); // only the list, whose end looked at the open last line
        QCOMPARE(describe(parser.blocks()), u"H1 title\nP para one\nL • item\n  • more"_qs);
    }
};

// The guiless variant starts a QCoreApplication, so the tests need no display. The moc file is
// included below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestMarkdown)
#include "tst_markdown.moc"
