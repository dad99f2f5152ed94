#include "core/util/json.h"

#include <QTest>

using namespace tavi;

namespace {
QByteArray nested(int depth, const QByteArray& inner = {}) {
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}
} // namespace

class TestJson : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Text nested past the limit is refused before anything recursive touches it; whatever is accepted
    // survives a copy and a dump (the recursive operations).
    void nestingLimit_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("arrays to the limit") << nested(kMaxJsonDepth) << true;
        QTest::newRow("arrays one past") << nested(kMaxJsonDepth + 1) << false;
        QTest::newRow("100,000 arrays") << nested(100000) << false;
        QByteArray objects;
        for (int i = 0; i < kMaxJsonDepth; ++i)
            objects += "{\"k\":";
        QTest::newRow("objects to the limit") << objects + "1" + QByteArray(kMaxJsonDepth, '}') << true;
        QTest::newRow("objects one past")
            << "[" + objects + "1" + QByteArray(kMaxJsonDepth, '}') + "]" << false;
        QTest::newRow("brackets inside a string") << "[\"" + QByteArray(1000, '[') + "\"]" << true;
        QTest::newRow("an escaped quote keeps the string open")
            << "[\"\\\"" + QByteArray(1000, '{') + "\"]" << true;
        QTest::newRow("an escaped backslash closes it")
            << "[\"\\\\\"," + nested(kMaxJsonDepth) + "]" << false;
    }
    void nestingLimit() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QCOMPARE(jsonDepthWithin(text), accepted);
        const std::optional<Json> parsed = parseJson(text);
        QCOMPARE(parsed.has_value(), accepted);
        if (parsed) {
            const Json copy = *parsed;
            QCOMPARE(dumpJson(copy), text);
        }
    }

    // Strings written without a JSON value come out as the dump writes them.
    void stringsAsDumped_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain") << QByteArray("咖啡 coffee");
        QTest::newRow("quote, backslash, slash") << QByteArray(R"(say "\/")");
        QTest::newRow("short escapes") << QByteArray("\b\t\n\f\r");
        QByteArray controls;
        for (char c = 0; c < 0x20; ++c)
            controls += c;
        QTest::newRow("every control character") << controls;
        QTest::newRow("DEL and C1 as they are") << QByteArray("\x7f\xc2\x80\xc2\x9f");
        QTest::newRow("line separator, emoji, BOM")
            << QByteArray("\xe2\x80\xa8\xf0\x9f\x98\x80\xef\xbb\xbfx");
        QTest::newRow("escape at the end") << QByteArray("ab\"");
    }
    void stringsAsDumped() {
        QFETCH(QByteArray, text);
        QByteArray out = "x";
        appendJsonString(out, text);
        QCOMPARE(out, "x" + dumpJson(Json(text.toStdString())));
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
