/*
 * Checks the steps that turn the raw bytes of a response into readable text: finding the charset,
 * decoding, judging whether the outcome is garbled, telling HTML from other content, stripping
 * markup and cutting to length. Small inline rows pin the exact rules. Stored pages then send
 * whole documents through decoding and text extraction together. The slots for recorded pages
 * supply other files but run the same checks as their counterparts.
 */
#include "core/tools/builtin/web_text.h"

#include "support/test_env.h"

#include <QTest>

using namespace tavi;
using namespace tavi::web_text;

using test::fixturePath;
using test::readTestFile;
using test::testDataPath;

// Several slots share their name with the function they test, and the member hides it. Such calls
// are written with web_text:: in front, without which they would resolve to the slot.
class TestWebText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void htmlToText_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // Blocks are parted by one empty line, with none before the first or after the last.
        QTest::newRow("two paragraphs") << "<p>a</p><p>b</p>"
                                        << "a\n\nb";
        // A line break element separates as strongly as a paragraph does, giving an empty line and
        // not a single line feed.
        QTest::newRow("line break element") << "a<br>b"
                                            << "a\n\nb";
        // The blank between the two elements belongs to neither, yet it has to survive or the
        // words would run together. The next row shows the reverse: no blank is invented where the
        // source has none.
        QTest::newRow("inline elements keep their blank") << "<span>a</span> <span>b</span>"
                                                          << "a b";
        QTest::newRow("inline elements touching") << "<b>a</b><i>b</i>"
                                                  << "ab";
        // Three blocks close at once before the next opens, but their breaks merge into one
        // instead of adding up.
        QTest::newRow("nested blocks: at most one empty line") << "<div><div><p>a</p></div></div><div>b</div>"
                                                               << "a\n\nb";
        // No-break spaces, written as an entity or as the character itself, count as blanks, so
        // the whole run becomes one plain space.
        QTest::newRow("blanks, tabs and no-break spaces collapse") << "<p>a \t&nbsp;\u00a0 b</p>"
                                                                   << "a b";
        // Four line feeds are reduced to two. Line feeds from the source are thus bound by the
        // same limit as those added for blocks.
        QTest::newRow("source line feeds kept, runs capped") << "<pre>a\n\n\n\nb</pre>"
                                                             << "a\n\nb";
        QTest::newRow("list items") << "<ul><li>one</li><li>two</li></ul>"
                                    << "one\n\ntwo";
        // Only rows break the text. Cells of a row are joined with nothing between them, so 1 and
        // 2 read as 12.
        QTest::newRow("table rows") << "<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>"
                                    << "12\n\n3";
        // The title goes along with the rest of the head, and each removed element takes its
        // content with it; only the paragraph is left.
        QTest::newRow("removed elements")
            << "<html><head><title>T</title><style>p{}</style></head><body><nav>menu</nav><script>var "
               "x;</script>"
               "<noscript>js</noscript><svg><text>svg</text></svg><iframe>frame</iframe><p>kept</p>"
               "<footer>foot</footer></body></html>"
            << "kept";
        QTest::newRow("text only in script, nav and footer")
            << "<!doctype html><html><body><script>document.write('x')</script><nav>n</nav><footer>f</footer>"
               "</body></html>"
            << "";
        // A comment leaves no blank behind, so the text on its two sides joins up.
        QTest::newRow("comments skipped") << "<p>a<!-- hidden -->b</p>"
                                          << "ab";
        // The parser closes the open paragraphs itself, as HTML parsing prescribes, so the blocks
        // come out as if they had been closed in the source.
        QTest::newRow("upper-case and unclosed tags") << "<P>a<P>b<DIV>c"
                                                      << "a\n\nb\n\nc";
        // Entities become characters after the tags have been recognised, so an escaped tag stays
        // in the output as text and is not removed as markup.
        QTest::newRow("entities decoded") << "<p>&lt;tag&gt; &amp; &#x4F60;</p>"
                                          << "<tag> & 你";
        QTest::newRow("empty input") << ""
                                     << "";
        // Input without tags goes through the same path and loses its outer blanks.
        QTest::newRow("no markup at all") << "  plain text  "
                                          << "plain text";
        // gumbo ignores this doctype and never frees its strings (tests/sanitizers/lsan.supp).
        QTest::newRow("stray doctype after noscript") << "<noscript><!doctype"
                                                      << "";
    }
    void htmlToText() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(web_text::htmlToText(html), text);
    }

    // Whole pages: the article text survives; scripts, runs of blank lines and of blanks do not.
    void pages_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("article") << testDataPath(QStringLiteral("html/article-utf8.html"))
                                 << "text/html; charset=utf-8"
                                 << "每年三月，成群的候鸟飞过城市上空，停在河边的湿地里休息。";
    }
    void pages() {
        QFETCH(QString, page);
        QFETCH(QString, contentType);
        QFETCH(QString, expected);
        // The column cannot hold a missing header, so an empty string stands for it and is turned
        // into an empty optional here.
        const auto type = contentType.isEmpty() ? std::nullopt : std::optional<QString>(contentType);
        const QString text = web_text::htmlToText(decodeBody(readTestFile(page), type));
        QVERIFY(!text.isEmpty());
        QVERIFY(text.contains(expected));
        // Script tags and function bodies are looked for separately, because the tags could vanish
        // while the code inside them stayed behind as text.
        QVERIFY(!text.contains(QStringLiteral("<script")));
        QVERIFY(!text.contains(QStringLiteral("function(")));
        // Three line feeds in a row would mean more than one empty line, and the next check rules
        // out two blanks side by side. Both carry the rules of the small rows over to a full page.
        QVERIFY(!text.contains(QStringLiteral("\n\n\n")));
        QVERIFY(!text.contains(QStringLiteral("  ")));
    }
    void recordedPages_data() {
        TAVI_REQUIRE_FIXTURES();
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("news article")
            << fixturePath(QStringLiteral("html/newspaper-chinese_article/source.html"))
            << "text/html; charset=utf-8"
            << "香港行政长官梁振英在各方压力下就其大宅的违章建筑";
        QTest::newRow("encyclopedia")
            << fixturePath(QStringLiteral("html/readability-wikipedia/source.html")) << ""
            << "";
    }
    // Calling the other slot works because QFETCH looks columns up by name in the row now running.
    // The two _data slots must therefore keep the same column names and types.
    void recordedPages() { pages(); }

    void charsets_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("garbled");
        // GBK bytes (one character outside GB2312) under a meta declaration of gb2312.
        const QString gbk = testDataPath(QStringLiteral("html/gb2312-declared.html"));
        // The header names no charset, so the declaration in the page's markup has to be found and
        // used.
        QTest::newRow("GBK page, meta charset") << gbk << "text/html"
                                                << "搜一下，你就知道" << false;
        // Here the header names the charset, and the text looked for differs from the row above.
        QTest::newRow("GBK page, header charset") << gbk << "text/html; charset=GBK"
                                                  << "编辑：王堃" << false;
        // Declares gb2312 but the stored bytes are UTF-8.
        QTest::newRow("stale gb2312 declaration over UTF-8")
            << testDataPath(QStringLiteral("html/utf8-declared-gb2312.html")) << "text/html; charset=gb2312"
            << "新电脑已可利用记忆自学" << false;
    }
    void charsets() {
        QFETCH(QString, page);
        QFETCH(QString, contentType);
        QFETCH(QString, expected);
        QFETCH(bool, garbled);
        const QByteArray bytes = readTestFile(page);
        const QString text = decodeBody(bytes, contentType);
        QVERIFY(text.contains(expected));
        // The garbled check is given the size of the raw bytes and not the length of the decoded
        // text; the two differ for Chinese pages.
        QCOMPARE(looksGarbled(text, bytes.size()), garbled);
    }
    void recordedCharsets_data() {
        TAVI_REQUIRE_FIXTURES();
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("garbled");
        // Two rows read this page, once relying on the markup and once on the header, just like
        // the stored test page above.
        const QString gbk = fixturePath(QStringLiteral("html/jsoup-baidu-cn-home/source.html"));
        QTest::newRow("GBK page, meta charset") << gbk << "text/html"
                                                << "百度一下，你就知道" << false;
        QTest::newRow("GBK page, header charset") << gbk << "text/html; charset=GBK"
                                                  << "百度一下" << false;
        QTest::newRow("stale gb2312 declaration over UTF-8")
            << fixturePath(QStringLiteral("html/readability-qq/source.html")) << "text/html; charset=gb2312"
            << "DeepMind新电脑已可利用记忆自学" << false;
    }
    // Shares the checks of charsets, so the four columns here must match the ones declared there.
    void recordedCharsets() { charsets(); }

    void undeclaredGbkLooksGarbled() {
        QByteArray bytes = readTestFile(testDataPath(QStringLiteral("html/gb2312-declared.html")));
        // Removing the declaration is what makes the page unreadable: the same bytes decode
        // properly in the charsets test while it is in place.
        bytes.replace("charset=gb2312", "");
        const QString text = decodeBody(bytes, QStringLiteral("text/html"));
        // U+FFFD is the character a decoder puts in place of bytes it cannot read. First it must
        // be present at all, then frequent enough to pass the threshold.
        QVERIFY(text.contains(QChar(0xFFFD)));
        QVERIFY(looksGarbled(text, bytes.size()));
    }

    void declaredCharset_data() {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("charset");
        // The header overrides the markup. The quotes around the value are removed and the name is
        // lower-cased, so "GBK" becomes gbk.
        QTest::newRow("header wins") << "text/html; charset=\"GBK\"" << QByteArray("<meta charset=utf-8>")
                                     << "gbk";
        QTest::newRow("meta charset") << "text/html" << QByteArray("<head><meta charset='Big5'>") << "big5";
        // The older form hides the charset inside the content attribute, where it must be found as
        // well.
        QTest::newRow("http-equiv") << ""
                                    << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; "
                                                  "charset=gb2312\">")
                                    << "gb2312";
        // A charset mentioned in ordinary text does not count; it must stand in a meta element.
        QTest::newRow("none") << "text/html" << QByteArray("<p>charset=x outside meta</p>") << "";
    }
    void declaredCharset() {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, charset);
        const auto type = contentType.isEmpty() ? std::nullopt : std::optional<QString>(contentType);
        // A missing charset is turned into an empty string, to be comparable with the column.
        QCOMPARE(web_text::declaredCharset(type, body).value_or(QString()), charset);
    }

    void garbled_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("garbled");
        const QString r(QChar(0xFFFD));
        // Three replacement characters among 100 are too many, while the next row shows that
        // exactly two in 100 are still tolerated. The test is therefore a strict comparison, with
        // the limit lying from 2 up to below 3 percent.
        QTest::newRow("3 in 100") << r.repeated(3) + QString(97, QLatin1Char('a')) << 100 << true;
        QTest::newRow("exactly 2 in 100") << r.repeated(2) + QString(98, QLatin1Char('a')) << 100 << false;
        // The text consists of nothing but a replacement character, yet a size of zero bytes is
        // never reported as garbled.
        QTest::newRow("no bytes") << r << 0 << false;
        QTest::newRow("clean") << QStringLiteral("你好") << 6 << false;
        // A surrogate pair counts as one code point but two code units of length.
        QTest::newRow("pairs lengthen the text")
            << r.repeated(2) + QStringLiteral("😀").repeated(49) << 200 << false;
    }
    void garbled() {
        QFETCH(QString, text);
        QFETCH(int, bytes);
        QFETCH(bool, garbled);
        // In the row with pairs, 49 emoji take 98 code units, which with two replacement
        // characters makes a length of 100. Two in 100 is within the limit, whereas two in 51 code
        // points would be nearly 4 percent and exceed it. Counting code points would thus flip
        // that row.
        QCOMPARE(looksGarbled(text, bytes), garbled);
    }

    void truncate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("result");
        QTest::newRow("exactly max") << "abcde" << 5 << "abcde";
        // The ellipsis comes on top of the limit, so the result is six characters long for a limit
        // of 5.
        QTest::newRow("one over") << "abcdef" << 5 << "abcde…";
        QTest::newRow("zero") << "abc" << 0 << "…";
        // A negative limit must not reach the cutting code as it is, so it behaves just like zero.
        QTest::newRow("negative treated as zero") << "abc" << -3 << "…";
        // Nothing is cut from an empty text, so no ellipsis is added even at a limit of zero.
        QTest::newRow("empty text") << "" << 0 << "";
    }
    void truncate() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, result);
        QCOMPARE(web_text::truncate(text, max), result);
    }

    void isHtml_data() {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("html");
        // The type alone settles it, even though the body has no markup; parameters after the type
        // do not disturb the match.
        QTest::newRow("html type") << "text/html; charset=utf-8"
                                   << "plain" << true;
        QTest::newRow("xhtml type") << "application/xhtml+xml"
                                    << "" << true;
        // The type is not recognised in this spelling, and the body gives no hint either, so the
        // answer is no.
        QTest::newRow("type test is case-sensitive") << "text/HTML"
                                                     << "x" << false;
        // If the type does not say HTML, the start of the body is examined after skipping white
        // space and without regard to case.
        QTest::newRow("plain type, upper-case html start") << "text/plain"
                                                           << "  \n<HTML><body>x" << true;
        QTest::newRow("doctype") << ""
                                 << "<!DOCTYPE html>" << true;
        // The word html inside the body is not enough; the text has to begin like an HTML
        // document.
        QTest::newRow("json") << "application/json"
                              << "{\"html\":1}" << false;
    }
    void isHtml() {
        QFETCH(QString, contentType);
        QFETCH(QString, body);
        QFETCH(bool, html);
        const auto type = contentType.isEmpty() ? std::nullopt : std::optional<QString>(contentType);
        QCOMPARE(web_text::isHtml(type, body), html);
    }
};

// Needs no window system, since everything here works on strings and files.
QTEST_GUILESS_MAIN(TestWebText)
#include "tst_web_text.moc"
