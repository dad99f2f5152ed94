/*
 * Checks how durations and tool names are turned into the short texts and icon names a chat shows.
 * Each table function fills rows that the slot of the same name without "_data" reads back, one
 * run per row. The functions under test are called statically and their results compared exactly,
 * so a changed label, separator or rounding rule fails here.
 */
#include "chat_text.h"

#include <QTest>

using namespace tavi;

class TestChatText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows sit on the borders between formats. The unit and the number of decimals follow from
    // the unrounded milliseconds: 9960 is below 10000, so it keeps one decimal and reads "10.0s",
    // while 10000 reads "10s".
    void duration_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0ms");
        QTest::newRow("below 100") << qint64(99) << QStringLiteral("99ms");
        QTest::newRow("100 is seconds") << qint64(100) << QStringLiteral("0.1s");
        QTest::newRow("rounds down") << qint64(9949) << QStringLiteral("9.9s");
        QTest::newRow("one decimal below 10") << qint64(9960) << QStringLiteral("10.0s");
        QTest::newRow("whole from 10") << qint64(10000) << QStringLiteral("10s");
        // 12.5 seconds tells the rounding modes apart: rounding half to even would give 12.
        QTest::newRow("half away from zero") << qint64(12500) << QStringLiteral("13s");
    }
    void duration() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(ChatText::formatDuration(ms), text);
    }

    void tools_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::newRow("clock") << "get_time"
                               << "查看时间"
                               << "clock";
        QTest::newRow("fetch") << "http_fetch"
                               << "抓取网页"
                               << "download";
        QTest::newRow("save") << "memory_save"
                              << "记下来"
                              << "bookmark";
        QTest::newRow("recall") << "memory_search"
                                << "回忆"
                                << "search";
        QTest::newRow("skill list") << "skill_list"
                                    << "翻技能"
                                    << "skills";
        QTest::newRow("scroll") << "browser_scroll"
                                << "翻页"
                                << "swap";
        QTest::newRow("screenshot") << "browser_screenshot"
                                    << "截图"
                                    << "globe";
        // A single underscore does not mark a server prefix, so an unlisted name comes back
        // unchanged with the globe icon.
        QTest::newRow("no label of its own") << "reminder_create"
                                             << "reminder_create"
                                             << "globe";
        QTest::newRow("an MCP server's tool") << "files__read_text_file"
                                              << "files · read_text_file"
                                              << "plug";
        // The double underscore alone decides: the part after it is empty, yet the separator and
        // the plug icon still appear.
        QTest::newRow("a name that only ends in __") << "odd__"
                                                     << "odd · "
                                                     << "plug";
    }
    void tools() {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QCOMPARE(ChatText::toolLabel(name), label);
        QCOMPARE(ChatText::toolIcon(name), icon);
    }
};

QTEST_APPLESS_MAIN(TestChatText)
#include "tst_chat_text.moc"
