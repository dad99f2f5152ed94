/*
 * Tests the Markdown list model, the chunk list that carries a long block's text, and the text
 * feed that can drive both. Text enters through a setter or through a TextFeed, whose callback
 * must already return the grown text when the feed signals, so the tests change the string first
 * and signal second. Results are held against references made another way: a full parse, a
 * QTextDocument layout of the HTML, or a Mirror that follows the model's signals. A Mirror has to
 * be attached before the changes it is meant to follow.
 */
#include "core/markdown/markdown_parser.h"
#include "ui/widgets/markdown_document.h"

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace tavi;

namespace {

// Keeps a copy of every row's data up to date from the model's signals alone, as a view does. If the
// model forgot to report a change, the copy and a fresh read disagree.
class Mirror : public QObject {
public:
    // The model is kept as a raw pointer and must outlive the mirror. The handlers read the model
    // while its signal is being delivered, so both have to live in one thread.
    explicit Mirror(QAbstractItemModel* model)
        : m_model(model) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    // Rows are inserted in ascending order, so each index is valid when its turn
                    // comes: for first 2 and last 3 the copy grows at 2, then at 3.
                    for (int row = first; row <= last; ++row)
                        m_rows.insert(row, read(row));
                });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) { m_rows.remove(first, last - first + 1); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    // Both ends of the range are inclusive. A row counts once per signal, so two
                    // signals for the same row add two to changedRows.
                    for (int row = from.row(); row <= to.row(); ++row) {
                        ++changedRows;
                        const QVariantMap fresh = read(row);
                        // By Qt's convention an empty role list means that any role may have
                        // changed, so the whole row is taken over.
                        if (roles.isEmpty()) {
                            m_rows[row] = fresh;
                            continue;
                        }
                        // Just the reported roles are copied. A role that changed without being
                        // named keeps its old value here, and the next comparison with readAll()
                        // fails.
                        for (int role : roles) {
                            const QByteArray name = m_model->roleNames().value(role);
                            if (!name.isEmpty())
                                m_rows[row][QString::fromLatin1(name)] =
                                    fresh.value(QString::fromLatin1(name));
                        }
                    }
                });
        // A reset refreshes the copy without adding to changedRows, so a limit on changedRows
        // alone does not notice a model that resets.
        connect(model, &QAbstractItemModel::modelReset, this, [this] { m_rows = readAll(); });
        m_rows = readAll();
    }

    // Reads every role listed in roleNames(), keyed by its name; a role without a name there is
    // not compared by any test using the mirror.
    QVariantMap read(int row) const {
        QVariantMap out;
        const QHash<int, QByteArray> names = m_model->roleNames();
        for (auto it = names.begin(); it != names.end(); ++it)
            out[QString::fromLatin1(it.value())] = m_model->index(row, 0).data(it.key());
        return out;
    }
    QList<QVariantMap> readAll() const {
        QList<QVariantMap> rows;
        for (int row = 0; row < m_model->rowCount(); ++row)
            rows << read(row);
        return rows;
    }
    const QList<QVariantMap>& rows() const { return m_rows; }

    // Grows with dataChanged and nothing else. Tests take its value before a step and look at the
    // difference afterwards.
    int changedRows = 0;

private:
    QAbstractItemModel* m_model;
    QList<QVariantMap> m_rows;
};

// Twelve sections mixing headings, styled runs, links, lists, a quote, closed code and a rule. The
// bare "-" and the "2)" after "1." are there as awkward list lines for a parser that sees them
// half arrived.
QString reply() {
    QString out;
    for (int i = 0; i < 12; ++i) {
        out += QStringLiteral(
                   "## 第 %1 节\n\n这是**加粗**和*斜体*，带 `code` 和[链接](https://example.com/%1)。\n"
                   "第二行 https://example.org/%1 结束。\n\n- 一项\n  继续\n- 二项\n-\n"
                   "1. 甲\n2) 乙\n\n> 引用 %1\n> 第二行\n\n```cpp\nint x = %1;\n```\n---\n")
                   .arg(i);
    }
    // The last fence is never closed, so the text ends inside a code block, as a reply does while
    // it is still streaming.
    return out + QStringLiteral("```python\nprint('open')\n");
}

// The rich text as Qt lays it out, with the format of the fragment that holds `needle`.
struct Laid {
    QString plain;
    QTextCharFormat format;
};

// The needle must lie within one fragment; if several fragments contain it the last one wins, and
// with no match the format stays default. Callers therefore pick words that occur once.
Laid layOut(const QString& html, const QString& needle) {
    QTextDocument doc;
    doc.setHtml(html);
    Laid laid{doc.toPlainText(), {}};
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(needle))
                laid.format = it.fragment().charFormat();
        }
    }
    return laid;
}

} // namespace

// Stands in for the system's browser and mail program.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Called by its name through Qt's meta-object system, so it has to remain a slot of a Q_OBJECT
    // class.
    void open(const QUrl& url) { opened << url; }
};

class TestMarkdownDocument : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openableLinks_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << "https://example.com/a?b=1#c" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://Example.com" << true;
        QTest::newRow("mailto") << "mailto:someone@example.com" << true;
        // The trailing character is an ideographic space, so trimming has to cover Unicode blanks
        // and not just ASCII ones.
        QTest::newRow("blanks around") << "  https://example.com\u3000" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
        QTest::newRow("ftp") << "ftp://example.com" << false;
        QTest::newRow("custom scheme") << "tavi://settings" << false;
        QTest::newRow("relative") << "docs/readme.md" << false;
        QTest::newRow("protocol-relative") << "//example.com" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty mailto") << "mailto:" << false;
        QTest::newRow("empty") << "" << false;
    }

    void openableLinks() {
        QFETCH(QString, target);
        QFETCH(bool, openable);
        QCOMPARE(MarkdownDocument::isOpenableLink(target), openable);
    }

    // Every scheme has a handler here, so a link that slipped through the check would be seen.
    void openLinkHandsOnlyWebAndMailLinksToTheSystem() {
        UrlRecorder recorder;
        const QStringList schemes{u"http"_qs, u"https"_qs, u"mailto"_qs, u"javascript"_qs,
                                  u"file"_qs, u"data"_qs,  u"tavi"_qs};
        // URL handlers are set for the whole process, and these point at a recorder on this stack;
        // they are unset again below so that later tests do not reach it.
        for (const QString& scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, &recorder, "open");
        MarkdownDocument doc;
        QVERIFY(doc.openLink(u" https://example.com/a?b=1 "_qs));
        QVERIFY(doc.openLink(u"mailto:someone@example.com"_qs));
        QVERIFY(!doc.openLink(u"javascript:alert(1)"_qs));
        QVERIFY(!doc.openLink(u"file:///etc/passwd"_qs));
        QVERIFY(!doc.openLink(u"tavi://settings"_qs));
        for (const QString& scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
        // Two entries for five calls: the refused links never reached a handler. The first URL
        // also shows that the blanks around it were removed before it was handed on.
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(u"https://example.com/a?b=1"_qs),
                                               QUrl(u"mailto:someone@example.com"_qs)}));
    }

    // The second column is what a reader sees once the generated HTML has been laid out, not the
    // HTML itself.
    void richText_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        // The source already contains "&amp;", which must be shown as those five characters; its
        // ampersand therefore needs escaping once more.
        QTest::newRow("markup characters are text") << "<b>x</b> & \"q\" 'a' &amp;"
                                                    << "<b>x</b> & \"q\" 'a' &amp;";
        // HTML folds runs of spaces into one. Non-breaking spaces would pass as well, since
        // toPlainText() turns them back into ordinary ones.
        QTest::newRow("runs of spaces kept") << "a   b"
                                             << "a   b";
        QTest::newRow("styled runs") << "**b** *i* ~~s~~ `c` [l](https://x.cn)"
                                     << "b i s c l";
        // Quotes and angle brackets in the target would end the attribute or the tag early if they
        // were put into the HTML unescaped, and part of the address would show up as text.
        QTest::newRow("link target is not shown") << "[点这里](https://a.cn/?q=<x>&y=\"1\")"
                                                  << "点这里";
        QTest::newRow("ideographic space kept") << "甲\u3000乙"
                                                << "甲\u3000乙";
        QTest::newRow("code keeps markup literal") << "`<i>&nbsp;</i>`"
                                                   << "<i>&nbsp;</i>";
    }

    void richText() {
        QFETCH(QString, source);
        QFETCH(QString, shown);
        MarkdownDocument doc;
        // The needle matters for the format alone, which is not used here; the first shown
        // character merely fills the argument.
        QCOMPARE(layOut(doc.renderInline(source), shown.left(1)).plain, shown);
    }

    // Text without markup or special characters comes back identical, with no wrapping tags. An
    // ampersand is enough to leave that path, because the result is read as HTML and needs it
    // escaped.
    void plainProseIsPassedAsIs() {
        MarkdownDocument doc;
        QCOMPARE(doc.renderInline(u"从前有座山, and a hill."_qs), u"从前有座山, and a hill."_qs);
        QVERIFY(doc.renderInline(u"a & b"_qs) != u"a & b"_qs);
    }

    // Each setter gets a different colour, so a run painted with the wrong one cannot pass by
    // chance.
    void runStyles() {
        MarkdownDocument doc;
        doc.setInk(QColor(0x11, 0x11, 0x11));
        doc.setInkSoft(QColor(0x77, 0x77, 0x77));
        doc.setAccent(QColor(0x00, 0x88, 0x44));
        doc.setAccentSoft(QColor(0xdd, 0xee, 0xdd));
        doc.setCodeInk(QColor(0x22, 0x66, 0x33));
        doc.setMonoFamily(QStringLiteral("JetBrains Mono"));
        const QString html = doc.renderInline(
            QStringLiteral("**strong** ~~gone~~ *slanted* `code` [label](https://a.cn/\"x\") **~~both~~**"));

        const QTextCharFormat strong = layOut(html, QStringLiteral("strong")).format;
        // Any weight from 600 up counts as bold, so the exact weight can be tuned without breaking
        // this test; the message prints the weight found.
        QVERIFY2(strong.fontWeight() >= 600, qPrintable(QString::number(strong.fontWeight())));
        QCOMPARE(strong.foreground().color(), QColor(0x11, 0x11, 0x11));

        const QTextCharFormat gone = layOut(html, QStringLiteral("gone")).format;
        QVERIFY(gone.fontStrikeOut());
        QCOMPARE(gone.foreground().color(), QColor(0x77, 0x77, 0x77));

        QVERIFY(layOut(html, QStringLiteral("slanted")).format.fontItalic());

        const QTextCharFormat code = layOut(html, QStringLiteral("code")).format;
        QVERIFY(code.fontFamilies().toStringList().contains(QStringLiteral("JetBrains Mono")));
        QCOMPARE(code.background().color(), QColor(0xdd, 0xee, 0xdd));
        QCOMPARE(code.foreground().color(), QColor(0x22, 0x66, 0x33));

        const QTextCharFormat link = layOut(html, QStringLiteral("label")).format;
        QVERIFY(link.isAnchor());
        // The quotes are back after the HTML was parsed, which shows they were escaped inside the
        // attribute and not dropped.
        QCOMPARE(link.anchorHref(), QStringLiteral("https://a.cn/\"x\""));
        QCOMPARE(link.foreground().color(), QColor(0x00, 0x88, 0x44));
        // Qt's HTML import underlines links by default, so the renderer has to switch that off
        // explicitly.
        QVERIFY(!link.fontUnderline());

        const QTextCharFormat both = layOut(html, QStringLiteral("both")).format;
        QVERIFY(both.fontWeight() >= 600);
        QVERIFY(both.fontStrikeOut());
        QCOMPARE(both.foreground().color(), QColor(0x77, 0x77, 0x77)); // the inner style wins
    }

    // A heading's Text is larger; its plain runs follow it, while styled runs keep the base size.
    void styledRunsKeepTheBaseSize() {
        MarkdownDocument doc;
        doc.setBaseSize(15);
        const QString html = doc.renderInline(QStringLiteral("标题 **重点**"));
        QTextDocument text;
        QFont headingFont;
        // This font plays the heading's Text. A run without a size of its own inherits 22 from it,
        // while a styled run must carry the base size of 15.
        headingFont.setPixelSize(22);
        text.setDefaultFont(headingFont);
        text.setHtml(html);
        QTextCharFormat plain;
        QTextCharFormat strong;
        // The document has one block, so walking its fragments covers all the text. The
        // conditional picks which variable receives the format, depending on whether the fragment
        // holds the bold word.
        for (auto it = text.begin().begin(); !it.atEnd(); ++it) {
            (it.fragment().text().contains(QStringLiteral("重点")) ? strong : plain) =
                it.fragment().charFormat();
        }
        QCOMPARE(strong.font().pixelSize(), 15);
        QCOMPARE(plain.font().pixelSize(), 22);
    }

    // Streamed piece by piece, the rows always match a full parse, the signals alone keep a view's copy
    // right, and each piece touches only the last rows.
    void streamingKeepsViewsInStep_data() {
        // Both rows push the same text in the same pieces and expect the same result, once by
        // setting ever longer sources and once through the feed.
        QTest::addColumn<bool>("fed");
        QTest::newRow("source grows") << false;
        QTest::newRow("feed appends") << true;
    }
    void streamingKeepsViewsInStep() {
        QFETCH(bool, fed);
        MarkdownDocument doc;
        QAbstractItemModelTester tester(&doc, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Mirror mirror(&doc);
        // Insertions are watched apart from the mirror, whose changedRows stays put when a model
        // resets.
        QSignalSpy inserted(&doc, &QAbstractItemModel::rowsInserted);
        const QString text = reply();
        qsizetype fedSoFar = 0;
        // The callback returns the part released so far, so fedSoFar has to move before the signal
        // goes out.
        TextFeed feed([&] { return text.first(fedSoFar); });
        if (fed)
            doc.setFeed(&feed);
        for (qsizetype at = 0; at < text.size();) {
            // Piece lengths vary from 1 to 13 but are the same on each run: at 0 gives 1, at 1
            // gives 3, at 4 gives 9. Cuts thus fall inside markers, links and fences, and min()
            // shortens the last piece.
            const qsizetype len = std::min<qsizetype>(text.size() - at, 1 + (at * 7919) % 13);
            at += len;
            const int before = mirror.changedRows;
            if (fed) {
                fedSoFar = at;
                Q_EMIT feed.appended(text.sliced(at - len, len));
            } else {
                doc.setSource(text.first(at));
            }
            // However long the text already is, one piece may change two rows at most; the message
            // tells at which offset the limit was broken.
            QVERIFY2(mirror.changedRows - before <= 2, qPrintable(QString::number(at)));

            // The number of rows is held against a parse from scratch of the same prefix. The
            // contents are held against a fresh read of the model, which exposes changes that were
            // not signalled.
            const QList<markdown::Block> blocks = markdown::parse(text.first(at));
            QCOMPARE(doc.rowCount(), blocks.size());
            QCOMPARE(mirror.rows(), mirror.readAll());
        }
        QCOMPARE(doc.count(), int(markdown::parse(text).size()));
        const QList<QVariantMap> rows = mirror.readAll();
        // The unclosed fence still has to be a code block and to keep its language.
        QCOMPARE(rows.last().value(QStringLiteral("kind")).toInt(), int(markdown::BlockKind::Code));
        QCOMPARE(rows.last().value(QStringLiteral("language")).toString(), QStringLiteral("python"));
        QCOMPARE(inserted.size() >= doc.rowCount() / 2, true); // rows arrive one by one, not by reset
    }

    // A feed joined mid-reply starts from its whole text; while it is set, `source` does not count; when it
    // goes away the blocks stay.
    void feedTakesOverFromSource() {
        MarkdownDocument doc;
        QAbstractItemModelTester tester(&doc, QAbstractItemModelTester::FailureReportingMode::QtTest);
        doc.setSource(QStringLiteral("old"));
        QString text = QStringLiteral("# 标题\n\n正文");
        // Held by pointer so that the test can destroy the feed while the document lives on.
        auto feed = std::make_unique<TextFeed>([&] { return text; });
        doc.setFeed(feed.get());
        QCOMPARE(doc.source(), text);
        // Heading and paragraph, both taken from the callback although no piece was ever
        // signalled.
        QCOMPARE(doc.count(), 2);
        doc.setSource(QStringLiteral("ignored"));
        QCOMPARE(doc.source(), text);
        // The string grows before the signal, and the signal carries exactly the added part. That
        // piece finishes row 1 and opens a list item, which makes three rows.
        text += QStringLiteral("继续\n\n- 一项");
        Q_EMIT feed->appended(QStringLiteral("继续\n\n- 一项"));
        QCOMPARE(doc.count(), 3);
        QCOMPARE(doc.index(1).data(MarkdownDocument::HtmlRole).toString(), QStringLiteral("正文继续"));
        // Nobody calls setFeed(nullptr): the document has to notice the destruction by itself, or
        // feed() would return a dangling pointer.
        feed.reset();
        QCOMPARE(doc.feed(), nullptr);
        QCOMPARE(doc.count(), 3);
        // With the feed gone the source counts again and replaces all three blocks.
        doc.setSource(QStringLiteral("new"));
        QCOMPARE(doc.count(), 1);
    }

    void identicalTextDoesNothing() {
        MarkdownDocument doc;
        doc.setSource(QStringLiteral("# a\n\nb"));
        QSignalSpy any(&doc, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&doc, &QAbstractItemModel::rowsInserted);
        QSignalSpy source(&doc, &MarkdownDocument::sourceChanged);
        doc.setSource(QStringLiteral("# a\n\nb"));
        // The spies were created after the first setSource(), so the sum holds the second call's
        // signals alone; even sourceChanged must stay silent.
        QCOMPARE(any.size() + inserted.size() + source.size(), 0);
    }

    // A delegate is chosen by kind when it is created, so a change of kind replaces the row.
    void kindChangeReplacesTheRow() {
        MarkdownDocument doc;
        QAbstractItemModelTester tester(&doc, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A lone "-" at the end is still a paragraph; the text that follows it turns the same row
        // into a list item.
        doc.setSource(QStringLiteral("intro\n\n-"));
        QCOMPARE(doc.index(1).data(MarkdownDocument::KindRole).toInt(), int(markdown::BlockKind::Para));
        QSignalSpy removed(&doc, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&doc, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&doc, &QAbstractItemModel::dataChanged);
        doc.setSource(QStringLiteral("intro\n\n- item"));
        // One removal and one insertion, with no dataChanged: a view drops the old delegate and
        // builds a new one, and the intro row is left alone.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(doc.index(1).data(MarkdownDocument::KindRole).toInt(), int(markdown::BlockKind::ListItem));
        QCOMPARE(doc.index(1).data(MarkdownDocument::MarkerRole).toString(), QStringLiteral("•"));
    }

    void growingParagraphChangesOnlyItsText() {
        MarkdownDocument doc;
        doc.setSource(QStringLiteral("# t\n\nabc"));
        QSignalSpy changed(&doc, &QAbstractItemModel::dataChanged);
        doc.setSource(QStringLiteral("# t\n\nabc de"));
        QCOMPARE(changed.size(), 1);
        // The arguments of dataChanged are top-left, bottom-right and roles, hence the positions 0
        // and 2. The heading in row 0 must not be touched.
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        const auto roles = changed[0][2].value<QList<int>>();
        QVERIFY(roles.contains(MarkdownDocument::HtmlRole));
        // Naming the kind here would tell views that the type of block changed when it merely got
        // longer.
        QVERIFY(!roles.contains(MarkdownDocument::KindRole));
        QVERIFY(doc.index(1).data(MarkdownDocument::HtmlRole).toString().contains(QStringLiteral("abc de")));
    }

    // A block's text reaches the view in pieces: a long paragraph, list item or code block that keeps
    // growing changes only its last piece, and the pieces always add up to the block's text.
    void longBlocksGrowInTheirLastPiece_data() {
        QTest::addColumn<QString>("opening");
        QTest::addColumn<QString>("unit");
        QTest::newRow("paragraph") << ""
                                   << "一句话，再一句话。";
        QTest::newRow("list item") << "- "
                                   << "一句话，再一句话。";
        QTest::newRow("code") << "```\n"
                              << "int x = 1;\n";
        QTest::newRow("line without breaks") << ""
                                             << "长长长长长";
    }
    void longBlocksGrowInTheirLastPiece() {
        QFETCH(QString, opening);
        QFETCH(QString, unit);
        MarkdownDocument doc;
        QString text = opening + unit;
        TextFeed feed([&] { return text; });
        doc.setFeed(&feed);
        // The segment list is fetched once and used for all 2000 rounds, so the document must keep
        // the same object while the block grows.
        auto* segments = qobject_cast<ChunkListModel*>(
            doc.index(0).data(MarkdownDocument::SegmentsRole).value<QObject*>());
        QVERIFY(segments);
        QAbstractItemModelTester tester(segments, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Mirror mirror(segments);
        const bool code = opening.startsWith(u'`');
        for (int i = 0; i < 2000; ++i) {
            const int before = mirror.changedRows;
            const int rowsBefore = segments->rowCount();
            text += unit;
            Q_EMIT feed.appended(unit);
            QCOMPARE(doc.rowCount(), 1);
            QVERIFY(mirror.changedRows - before <= 1);
            // Pieces already handed out are not merged again, so the number of rows never falls.
            QVERIFY(segments->rowCount() >= rowsBefore);
            // Parsing and joining the whole text gets slower as it grows, so the full comparison
            // runs in 22 of the 2000 rounds, the last one among them. The cheap limits above are
            // checked every time.
            if (i % 97 == 0 || i == 1999) {
                QCOMPARE(mirror.rows(), mirror.readAll());
                QString joined;
                for (const QVariantMap& row : mirror.rows())
                    joined += row.value(QStringLiteral("segment")).toString();
                const markdown::Block block = markdown::parse(text).first();
                // A code block keeps its content in another field than the blocks with inline
                // text.
                QCOMPARE(joined, code ? block.code : block.text);
            }
        }
        // The shortest case ends with 2001 units of 5 characters, 10005 in all, and even that has
        // to be spread over more than four rows of at most 4000.
        QVERIFY(segments->rowCount() > 4);
        for (int row = 0; row < segments->rowCount(); ++row)
            QVERIFY(segments->index(row).data(ChunkListModel::SegmentRole).toString().size() <= 4000);
    }

    // A chunk list following a feed (the reasoning block's) appends each piece in place: after every piece
    // its rows are those of a list given the whole text at once, and only its last rows change.
    void chunkListFollowsAFeed_data() {
        QTest::addColumn<bool>("trimmed");
        QTest::addColumn<QStringList>("pieces");
        const QString sentence = QStringLiteral("先想一想这个问题，再想一想那个问题。\n");
        QStringList many;
        for (int i = 0; i < 400; ++i)
            many << sentence.left(7) << sentence.mid(7);
        QTest::newRow("long text") << false << many;
        QTest::newRow("long text, trimmed") << true << many;
        // Blanks at the end are not final: after "一想" the " \n" and "\n" are trailing white space,
        // but once "再想" arrives they lie inside the text and have to be there.
        QTest::newRow("white space first, trimmed")
            << true << QStringList{" ", "\n\n", "  想", "一想", " \n", "\n", "再想"};
        QTest::newRow("white space first")
            << false << QStringList{" ", "\n\n", "  想", "一想", " \n", "再想"};
        // Nothing is left after trimming, however many pieces come; the rows must match those of a
        // list given the same blanks at once.
        QTest::newRow("white space only, trimmed") << true << QStringList{" ", "\n", "\t "};
        QStringList line;
        // 15000 characters without a break, so this line is cut by length as well. The blanks, the
        // line break and the tail that follow test trimming at the end of an already divided text.
        for (int i = 0; i < 1500; ++i)
            line << QStringLiteral("长长长长长长长长长长");
        line << QStringLiteral("  ") << QStringLiteral("\n") << QStringLiteral("尾");
        QTest::newRow("one long line, trimmed") << true << line;
    }
    void chunkListFollowsAFeed() {
        QFETCH(bool, trimmed);
        QFETCH(QStringList, pieces);
        QString text;
        TextFeed feed([&] { return text; });
        ChunkListModel model;
        model.setTrimmed(trimmed);
        model.setFeed(&feed);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Mirror mirror(&model);
        for (const QString& piece : std::as_const(pieces)) {
            const int before = mirror.changedRows;
            text += piece;
            Q_EMIT feed.appended(piece);
            QVERIFY(mirror.changedRows - before <= 1);
            // A new list is filled in one go after each piece, so the divisions may depend on the
            // text alone and not on how it arrived.
            ChunkListModel whole;
            whole.setTrimmed(trimmed);
            whole.setText(text);
            // The temporary mirror reads all rows of the new list when it is built; they are
            // compared with rows that were gathered from signals.
            QCOMPARE(mirror.rows(), Mirror(&whole).rows());
        }
        QCOMPARE(mirror.rows(), mirror.readAll());
        // The long cases have 800 and 1503 pieces and must really have been divided; the short
        // ones have seven at most and may fit into one row.
        if (pieces.size() > 100)
            QVERIFY(model.rowCount() > 4);
    }

    // Text that comes faster than a view can take it is handed on in portions, never between the halves of
    // a surrogate pair, until all of it is there; what the view is told it has is exactly what it was given.
    void feedHandsOnInPortions() {
        QString text;
        TextFeed feed([&] { return text; });
        QStringList pieces;
        connect(&feed, &TextFeed::appended, this, [&](const QString& piece) { pieces << piece; });
        // The emoji takes two UTF-16 units, so this is 40000 times 3, or 120000 units. A cut at a
        // fixed size could easily fall between the two halves.
        text = QStringLiteral("😀a").repeated(40000);
        // Unlike the tests that emit appended themselves, this one reports the growth and lets the
        // feed decide how much to hand on and when.
        feed.grew();
        QCOMPARE(pieces.size(), 1); // the first piece after a quiet spell goes out at once
        QVERIFY(pieces.first().size() < text.size());
        // text() answers with what has been handed on, not with all the callback could give;
        // someone joining now would otherwise receive the rest twice.
        QCOMPARE(feed.text(), pieces.join(QString()));
        // The remaining portions come from the event loop, which this macro keeps running while it
        // waits.
        QTRY_COMPARE_WITH_TIMEOUT(feed.text().size(), text.size(), 20000);
        QCOMPARE(pieces.join(QString()), text);
        for (const QString& piece : std::as_const(pieces)) {
            QVERIFY(piece.size() <= TextFeed::maxPerHandOn);
            // A piece ending in a high surrogate would leave half a character in the view until
            // the next one came.
            QVERIFY(!piece.back().isHighSurrogate());
        }
        const qsizetype before = pieces.size();
        text += QStringLiteral("end");
        feed.grew();
        // After the backlog is gone a small addition arrives as one piece, holding the new text
        // and nothing already sent.
        QTRY_COMPARE(pieces.size(), before + 1);
        QCOMPARE(pieces.last(), QStringLiteral("end"));
    }

    void coloursChangeRerendersOnce() {
        MarkdownDocument doc;
        doc.setSource(QStringLiteral("**a**\n\n- *b*"));
        QSignalSpy changed(&doc, &QAbstractItemModel::dataChanged);
        doc.setInk(QColor(0x01, 0x02, 0x03));
        doc.setAccent(QColor(0x04, 0x05, 0x06));
        // Setting the ink to the value it already has must not bring a further update.
        doc.setInk(QColor(0x01, 0x02, 0x03));
        // Nothing is signalled inside the setters. The update waits for the event loop, so a theme
        // that sets several colours in a row leads to a single dataChanged.
        QCOMPARE(changed.size(), 0);
        QTRY_COMPARE(changed.size(), 1);
        QVERIFY(doc.index(0).data(MarkdownDocument::HtmlRole).toString().contains(QStringLiteral("#010203")));
    }
};

// Fonts, rich text layout and URL handlers need an application object, and the delayed updates
// need its event loop.
QTEST_MAIN(TestMarkdownDocument)
#include "tst_markdown_document.moc"
