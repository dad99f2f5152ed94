/*
 * Fixes the text formats on both sides of the page scripts: the refs and values written into a
 * script, the results read back from it, and the snapshot text made from those results. Most tests
 * are table-driven: Qt Test runs a slot once for each row that the slot with the same name plus
 * _data supplies. Failures are compared as text too, because failureOf() turns a BrowserException
 * into its message. The exact wording is therefore part of what is checked, including the advice
 * to take a new browser_snapshot.
 */
#include "core/browser/browser_exception.h"
#include "core/browser/browser_scripts.h"
#include "core/browser/browser_snapshot.h"

#include <QTest>

using namespace tavi;

namespace {

// JSON written with single quotes, to keep the tables readable.
QString q(const char* json) {
    // Every single quote is replaced, so {'a':1} becomes {"a":1}. A row that needs a real single
    // quote has to be written without this helper.
    return QString::fromUtf8(json).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// Only BrowserException is turned into text; another exception type leaves this function and fails
// the test.
QString failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const BrowserException& e) {
        return e.message();
    }
    // A marker instead of an empty string, so a call that should have thrown shows up clearly in
    // the comparison.
    return QStringLiteral("<no failure>");
}

} // namespace

class TestBrowserContract : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseBrowserRef_data() {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<int>("expected"); // -999 marks a failure
        QTest::newRow("plain") << "3" << 3;
        QTest::newRow("blanks around") << " 12\t" << 12;
        QTest::newRow("plus sign") << "+4" << 4;
        // Negative numbers and zero parse like other integers. Whether an element has that number
        // is not decided at this step.
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("decimal") << " 3.0" << -999;
        QTest::newRow("bracketed") << "[3]" << -999;
        QTest::newRow("empty") << "" << -999;
        // Beyond the range of a 32-bit int, which ends at 2147483647, so it must fail rather than
        // wrap round.
        QTest::newRow("too large") << "99999999999" << -999;
        QTest::newRow("full-width digit") << "３" << -999;
    }

    void parseBrowserRef() {
        QFETCH(QString, ref);
        QFETCH(int, expected);
        if (expected != -999) {
            // The namespace is needed: inside this class the plain name means the test slot, which
            // hides the function.
            QCOMPARE(tavi::parseBrowserRef(ref), expected);
            return;
        }
        // The message quotes the ref as it came in, blanks included, so " 3.0" is shown with its
        // leading blank.
        QCOMPARE(failureOf([&] { tavi::parseBrowserRef(ref); }),
                 QLatin1Char('"') + ref +
                     QStringLiteral("\" 不是一个编号。编号是 browser_snapshot 里方括号里的数字，比如 3。"));
    }

    void decodeScriptPayload_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // compact JSON, empty for nothing
        QTest::newRow("plain") << q(" {'status':'ok'} ") << q("{'status':'ok'}");
        // After q() this is a JSON string whose content is itself JSON, so it takes two rounds of
        // decoding to reach the object.
        QTest::newRow("serialised twice") << q("\"{\\'status\\':\\'ok\\'}\"") << q("{'status':'ok'}");
        QTest::newRow("wrapped in single quotes")
            << QStringLiteral("'{\"status\":\"ok\"}'") << q("{'status':'ok'}");
        // Not valid JSON as a whole, because the inner quotes are not escaped. The object appears
        // only once the outer pair is removed.
        QTest::newRow("wrapped in double quotes, not escaped")
            << QStringLiteral("\"{\"a\":1}\"") << q("{'a':1}");
        QTest::newRow("twice, inner not JSON") << q("'\"nope\"'") << "";
        // Valid JSON is not enough: arrays and numbers count as no payload, since only an object
        // is accepted.
        QTest::newRow("array") << "[1,2]"
                               << "";
        QTest::newRow("number") << "42"
                                << "";
        QTest::newRow("empty") << "   "
                               << "";
        QTest::newRow("not JSON") << "undefined"
                                  << "";
        QTest::newRow("lone quote") << "'"
                                    << "";
    }

    void decodeScriptPayload() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<Json> decoded = tavi::decodeScriptPayload(text);
        // QString() and "" compare equal in Qt, so the empty expected text stands for a missing
        // payload.
        QCOMPARE(decoded ? dumpJsonText(*decoded) : QString(), expected);
    }

    void ensureBrowserScriptOk_data() {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("expected"); // empty for success
        QTest::newRow("ok") << q("{'status':'ok'}") << "";
        QTest::newRow("ok serialised twice") << q("\"{\\'status\\':\\'ok\\'}\"") << "";
        QTest::newRow("stale") << q("{'status':'stale'}")
                               << "这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。";
        QTest::newRow("error") << q("{'status':'error','message':'TypeError: x'}")
                               << "页面上没做成：TypeError: x";
        QTest::newRow("error without message") << q("{'status':'error'}") << "页面上没做成：原因不明";
        QTest::newRow("error with null message")
            << q("{'status':'error','message':null}") << "页面上没做成：原因不明";
        QTest::newRow("unknown status")
            << q("{'status':'maybe'}") << q("页面上没做成，它返回了看不懂的东西：{'status':'maybe'}");
        // A result that cannot be understood is quoted untrimmed, so both blanks around true are
        // expected in the message.
        QTest::newRow("no payload") << " true "
                                    << "页面上没做成，它返回了看不懂的东西： true ";
        QTest::newRow("nothing at all") << ""
                                        << "页面上没做成，它返回了看不懂的东西：";
    }

    void ensureBrowserScriptOk() {
        QFETCH(QString, result);
        QFETCH(QString, expected);
        const QString failure = failureOf([&] { tavi::ensureBrowserScriptOk(result); });
        QCOMPARE(failure, expected.isEmpty() ? QStringLiteral("<no failure>") : expected);
    }

    void fromScriptResult() {
        // Six entries go in and three come out. The bare string, the entry without a ref and the
        // one with a null ref are skipped. The entry with ref 4 shows the conversions: numbers
        // become text, a null role becomes "element" and a null name becomes empty.
        const QString payload = q("{'url':'https://a.test/','title':null,'note':'','nodes':["
                                  "{'ref':'1','role':'link','name':'首页','value':null},"
                                  "'stray',"
                                  "{'role':'button','name':'no ref'},"
                                  "{'ref':null,'role':'button'},"
                                  "{'ref':4,'role':null,'name':null,'value':5},"
                                  "{'ref':'5','role':'textbox','name':'搜索','value':'猫'}],"
                                  "'text':'正文'}");
        const BrowserSnapshot snapshot = BrowserSnapshot::fromScriptResult(payload);
        QCOMPARE(snapshot.url, QStringLiteral("https://a.test/"));
        QCOMPARE(snapshot.title, QString());
        QCOMPARE(snapshot.text, QStringLiteral("正文"));
        const QList<BrowserNode> expected = {
            BrowserNode{QStringLiteral("1"), QStringLiteral("link"), QStringLiteral("首页"), std::nullopt},
            BrowserNode{QStringLiteral("4"), QStringLiteral("element"), QString(), QStringLiteral("5")},
            BrowserNode{QStringLiteral("5"), QStringLiteral("textbox"), QStringLiteral("搜索"),
                        QStringLiteral("猫")},
        };
        QCOMPARE(snapshot.nodes, expected);

        // An object in place of the nodes array gives an empty list, not a failure.
        QVERIFY(BrowserSnapshot::fromScriptResult(q("{'url':'u','nodes':{'ref':'1'}}")).nodes.isEmpty());
        // Something unexpected still reaches the model as text.
        const BrowserSnapshot raw =
            BrowserSnapshot::fromScriptResult(QStringLiteral("  Uncaught: 页面坏了 \n"));
        QCOMPARE(raw, (BrowserSnapshot{{}, {}, {}, {}, QStringLiteral("Uncaught: 页面坏了")}));
    }

    void toLine_data() {
        QTest::addColumn<BrowserNode>("node");
        QTest::addColumn<QString>("expected");
        QTest::newRow("button") << BrowserNode{"2", "button", "搜索", std::nullopt} << R"([2] button "搜索")";
        QTest::newRow("with value") << BrowserNode{"2", "textbox", "搜索", "1"}
                                    << R"([2] textbox "搜索" (值: "1"))";
        // An empty value is written like an absent one, without the value part.
        QTest::newRow("empty value") << BrowserNode{"3", "textbox", "", ""} << R"([3] textbox "")";
        // Quotes inside a name are not escaped, so the line is meant for reading and cannot be
        // parsed back reliably.
        QTest::newRow("quotes kept") << BrowserNode{"4", "link", R"(say "hi")", std::nullopt}
                                     << R"([4] link "say "hi"")";
    }

    void toLine() {
        QFETCH(BrowserNode, node);
        QFETCH(QString, expected);
        QCOMPARE(node.toLine(), expected);
    }

    void toModelText() {
        // The note holds only blanks, so its line is left out altogether, while the missing
        // elements are still reported as （无）. The body text is trimmed.
        BrowserSnapshot small{QStringLiteral("https://a.test/"),
                              QStringLiteral("首页"),
                              {},
                              QStringLiteral("  "),
                              QStringLiteral("  你好  \n\n")};
        QCOMPARE(small.toModelText(),
                 QStringLiteral("页面：首页\n地址：https://a.test/\n\n可交互元素：（无）\n\n正文：\n你好"));

        BrowserSnapshot big;
        big.title = QStringLiteral("大");
        big.url = QStringLiteral("https://b.test/");
        big.note = QStringLiteral("（可交互元素太多）");
        for (int i = 1; i <= 300; ++i)
            big.nodes << BrowserNode{QString::number(i), QStringLiteral("link"), QStringLiteral("L%1").arg(i),
                                     std::nullopt};
        // 5001 characters, with the limit of 4000 falling between b and c, so a cut that is off by
        // one in either direction changes the last character.
        big.text = QString(3999, QLatin1Char('a')) + QStringLiteral("bc") + QString(1000, QLatin1Char('z'));
        const QStringList out = big.toModelText().split(QLatin1Char('\n'));
        QCOMPARE(
            out.mid(0, 5),
            (QStringList{QStringLiteral("页面：大"), QStringLiteral("地址：https://b.test/"),
                         QStringLiteral("（可交互元素太多）"), QString(), QStringLiteral("可交互元素：")}));
        QCOMPARE(out.at(5), QStringLiteral(R"([1] link "L1")"));
        // Five lines precede the elements, so element 1 is at index 5 and element 300 at index
        // 304. The snapshot text does not shorten the element list.
        QCOMPARE(out.at(304), QStringLiteral(R"([300] link "L300")"));
        QCOMPARE(out.mid(305), (QStringList{QString(), QStringLiteral("正文："),
                                            QString(3999, QLatin1Char('a')) + QLatin1Char('b'),
                                            QStringLiteral("…（正文过长已截断）")}));
    }

    void jsStringLiteral_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "abc"
                               << R"("abc")";
        // The result is delimited by double quotes, so the single quote needs no escape.
        QTest::newRow("quotes and backslash") << R"(a"b\c')"
                                              << R"("a\"b\\c'")";
        QTest::newRow("controls") << "a\nb\tc\r"
                                  << R"("a\nb\tc\r")";
        // JavaScript before ES2019 treated U+2028 and U+2029 as line ends inside string literals,
        // so they are written as escapes. The raw string keeps the backslashes, so the expected
        // text holds the escapes and not the characters.
        QTest::newRow("separators") << QStringLiteral("a") + QChar(0x2028) + QChar(0x2029)
                                    << R"("a\u2028\u2029")";
        QTest::newRow("non-ASCII kept") << "你好😀"
                                        << R"("你好😀")";
    }

    void jsStringLiteral() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(tavi::jsStringLiteral(text), expected);
    }

    void scriptTemplatesAreFilledIn() {
        const QStringList scripts = {browserSnapshotJs(), browserClickJs(7),
                                     browserTypeJs(7, QStringLiteral("__REF__")),
                                     browserScrollJs(ScrollDirection::bottom)};
        for (const QString& script : scripts) {
            QVERIFY(!script.isEmpty());
            // __REF__ is not looked for here, because the typing script above contains it on
            // purpose as the text to type.
            QVERIFY(!script.contains(QStringLiteral("__TEXT__")) &&
                    !script.contains(QStringLiteral("__DIR__")) &&
                    !script.contains(QStringLiteral("__AMOUNT__")));
        }
        // Refs count from 1 and the script's array from 0, so ref 7 reads index 6.
        QVERIFY(browserClickJs(7).contains(QStringLiteral("refs[7 - 1]")));
        // The ref goes in before the text, so a text that looks like a marker stays text.
        QVERIFY(browserTypeJs(7, QStringLiteral("__REF__"))
                    .contains(QStringLiteral("const text = \"__REF__\";")));
        QVERIFY(browserScrollJs(ScrollDirection::up).contains(QStringLiteral("const dir = 'up';")));
    }

    void scrollAmount_data() {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("written");
        QTest::newRow("default") << 0.8 << "0.80";
        // Amounts are held between 0.10 and 5.00 and written with two decimals.
        QTest::newRow("below range") << 0.0 << "0.10";
        QTest::newRow("above range") << 12.0 << "5.00";
        // The double nearest to 1.255 lies slightly below it, so rounding to two decimals gives
        // 1.25 and not 1.26.
        QTest::newRow("rounded") << 1.255 << "1.25";
    }

    void scrollAmount() {
        QFETCH(double, amount);
        QFETCH(QString, written);
        // The closing bracket is part of the search, so extra digits after the second decimal
        // would be noticed.
        QVERIFY(browserScrollJs(ScrollDirection::down, amount)
                    .contains(QStringLiteral("Math.round(h * ") + written + QLatin1Char(')')));
    }

    void scrollDirectionNames() {
        for (auto d :
             {ScrollDirection::up, ScrollDirection::down, ScrollDirection::top, ScrollDirection::bottom})
            QCOMPARE(parseScrollDirection(scrollDirectionName(d)), d);
        QCOMPARE(scrollDirectionName(ScrollDirection::bottom), QStringLiteral("bottom"));
        // Names must match exactly here. The browser_scroll tool accepts " Down " because blanks
        // and case are dealt with before the name is looked up.
        QVERIFY(!parseScrollDirection(QStringLiteral("Down")));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestBrowserContract)
#include "tst_browser_contract.moc"
