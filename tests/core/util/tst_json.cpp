#include "core/util/json.h"

#include <QTest>

using namespace tavi;

namespace {

// Appends `bytes` as a JSON string through the validating writer, the way the history lines use it: false,
// with `out` as it was, for bytes that are not well-formed UTF-8.
bool appendOfUtf8(QByteArray& out, QByteArrayView bytes) {
    const qsizetype start = out.size();
    out.resize(start + jsonStringRoom(bytes.size()));
    char* const end = writeJsonStringOfUtf8(out.data() + start, bytes);
    out.resize(end ? end - out.constData() : start);
    return end != nullptr;
}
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
        // The openings built above, the innermost value 1 and as many closing braces make exactly
        // the limit; the next row's outer array adds the one level too many.
        QTest::newRow("objects to the limit") << objects + "1" + QByteArray(kMaxJsonDepth, '}') << true;
        QTest::newRow("objects one past")
            << "[" + objects + "1" + QByteArray(kMaxJsonDepth, '}') + "]" << false;
        QTest::newRow("brackets inside a string") << "[\"" + QByteArray(1000, '[') + "\"]" << true;
        // The text starts with [" and then \", which doesn't end the string, so the 1000 braces
        // are content and the depth stays 1.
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
            // The comparison is byte for byte, so an accepted row has to be written just as the
            // dump writes it, without spaces.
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
        const QByteArray dumped = dumpJson(Json(text.toStdString()));
        QByteArray out = "x";
        appendJsonString(out, text);
        QCOMPARE(out, "x" + dumped);
        out = "x";
        QVERIFY(appendOfUtf8(out, text));
        QCOMPARE(out, "x" + dumped);
    }

    // Text read from outside keeps a leading U+FEFF (QString::fromUtf8 would drop it as a byte-order mark)
    // and reads like the decoder that keeps it in every other case, broken UTF-8 included.
    void textFromUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("U+FEFF first") << QByteArray("\xef\xbb\xbf"
                                                    "12:00");
        QTest::newRow("U+FEFF alone") << QByteArray("\xef\xbb\xbf");
        QTest::newRow("U+FEFF twice") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf");
        QTest::newRow("U+FEFF later") << QByteArray("x\xef\xbb\xbf");
        QTest::newRow("its first two bytes") << QByteArray("\xef\xbb");
        QTest::newRow("U+FEFF, then broken") << QByteArray("\xef\xbb\xbf\xc3");
        QTest::newRow("broken") << QByteArray("a\xc3(\xed\xa0\x80\xf4\x90\x80\x80\xff");
        QTest::newRow("NUL inside") << QByteArray("a\0b", 3);
    }
    void textFromUtf8() {
        QFETCH(QByteArray, bytes);
        QStringDecoder keepingIt(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                             QStringConverter::Flag::ConvertInitialBom);
        const QString expected = keepingIt.decode(bytes);
        QCOMPARE(fromUtf8(bytes.constData(), bytes.size()), expected);
        QCOMPARE(fromUtf8(bytes.toStdString()), expected);
    }

    // Bytes from outside are written only when they are UTF-8 that reads back the same through a QString; the
    // rest is left to the caller, and nothing is written.
    void stringsOfBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII past eight bytes") << QByteArray("0123456789abcdef\"q");
        QTest::newRow("two, three and four bytes")
            << QByteArray("\xc2\x80\xdf\xbf\xe0\xa0\x80\xf0\x90\x80\x80");
        QTest::newRow("last before surrogates, first after") << QByteArray("\xed\x9f\xbf\xee\x80\x80");
        QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf");
        QTest::newRow("noncharacters") << QByteArray("\xef\xbf\xbe\xef\xbf\xbf\xef\xb7\x90");
        QTest::newRow("lone continuation") << QByteArray("abcdefgh\x80");
        QTest::newRow("overlong two") << QByteArray("\xc1\xbf");
        QTest::newRow("overlong three") << QByteArray("\xe0\x9f\xbf");
        QTest::newRow("overlong four") << QByteArray("\xf0\x8f\xbf\xbf");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80");
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
        QTest::newRow("F5 lead") << QByteArray("\xf5\x80\x80\x80");
        QTest::newRow("cut short") << QByteArray("0123456789\xe4\xb8");
        QTest::newRow("cut short by the next character") << QByteArray("\xe4\xb8"
                                                                       "a\xe4\xb8\x80");
        QTest::newRow("FF") << QByteArray("\xff");
    }
    void stringsOfBytes() {
        QFETCH(QByteArray, bytes);
        const bool readsBack = fromUtf8(bytes.constData(), bytes.size()).toUtf8() == bytes;
        QByteArray out = "x";
        QCOMPARE(appendOfUtf8(out, bytes), readsBack);
        QCOMPARE(out, readsBack ? "x" + dumpJson(Json(bytes.toStdString())) : QByteArray("x"));
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
