/*
 * Checks the building blocks of a chat message: generated ids, tool-call arguments decoded from
 * text or JSON, the message origin and the named constructors. Decoding is compared as dumped
 * text, which makes key order part of the result. Whatever the input, the decoded arguments in
 * these tests are an object, so malformed input shows up as a marker object and not as an error.
 */
#include "core/models/chat_message.h"
#include "core/util/ids.h"

#include <QRegularExpression>
#include <QTest>

using namespace tavi;

class TestChatMessage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newIdShape_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("msg") << "msg"
                             << "^msg_[0-9a-z]+$";
        QTest::newRow("empty prefix") << ""
                                      << "^[0-9a-z]+$";
    }
    void newIdShape() {
        QFETCH(QString, prefix);
        QFETCH(QString, pattern);
        // Read before the id is made, so it is a lower bound for the id's time part.
        const QString before = toBase36(std::uint64_t(nowMicros()));
        const QString id = newId(prefix);
        QVERIFY2(QRegularExpression(pattern).match(id).hasMatch(), qPrintable(id));
        // The time part is the microsecond count in base 36: same length as "now", then six random digits.
        const QString body = prefix.isEmpty() ? id : id.mid(prefix.size() + 1);
        QCOMPARE(body.size(), before.size() + 6);
        // Digits sort before lower-case letters, so base-36 texts of equal length compare in the
        // same order as their numbers.
        QVERIFY(body.left(before.size()) >= before);
    }

    // Two calls may fall within the same microsecond, and then only the random digits keep the ids
    // apart.
    void idsDifferInRandomPart() {
        const QString a = newId(QStringLiteral("mem"));
        const QString b = newId(QStringLiteral("mem"));
        QVERIFY(a != b);
    }

    // Padding to six digits keeps the id length fixed, which newIdShape counts on. The largest
    // draw is 36^6 - 1 = 2176782335, the last value that fits into six digits.
    void randomPartPadding_data() {
        QTest::addColumn<quint64>("draw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << quint64(0) << "000000";
        QTest::newRow("35") << quint64(35) << "00000z";
        QTest::newRow("max") << quint64(2176782335ULL) << "zzzzzz";
    }
    void randomPartPadding() {
        QFETCH(quint64, draw);
        QFETCH(QString, expected);
        QCOMPARE(randomPart(draw), expected);
    }

    // Three outcomes: an object is kept, blank text or valid JSON of another type becomes {}, and
    // text that does not parse becomes the fixed __raw object, which does not carry the input
    // along.
    void decodeArguments_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "{}";
        QTest::newRow("blanks") << "  \n\t "
                                << "{}";
        QTest::newRow("empty object") << "{}"
                                      << "{}";
        QTest::newRow("array") << "[1,2]"
                               << "{}";
        QTest::newRow("number") << "42"
                                << "{}";
        QTest::newRow("null") << "null"
                              << "{}";
        QTest::newRow("object") << R"({"url":"https://a.b"})"
                                << R"({"url":"https://a.b"})";
        QTest::newRow("key order kept") << R"({"z":1,"a":2})"
                                        << R"({"z":1,"a":2})";
        QTest::newRow("unclosed brace") << R"({"url": "x")"
                                        << R"({"__raw":"invalid json"})";
        // A U+FEFF stays a character in the JSON string form as well (it was dropped there, giving {}).
        QTest::newRow("a lone U+FEFF") << QString(QChar(0xFEFF)) << R"({"__raw":"invalid json"})";
        // Arguments from the model are copied and dumped, both recursive: nesting past the limit is as
        // unreadable as broken JSON.
        const QString toTheLimit = QStringLiteral("{\"a\":") + QString(kMaxJsonDepth - 1, u'[') +
                                   QString(kMaxJsonDepth - 1, u']') + u'}';
        QTest::newRow("nested to the limit") << toTheLimit << toTheLimit;
        QTest::newRow("nested 100,000 deep")
            << QStringLiteral("{\"a\":") + QString(100000, u'[') + QString(100000, u']') + u'}'
            << R"({"__raw":"invalid json"})";
    }
    // Each row goes in twice, as plain text and as a JSON string value holding that text; both
    // ways must agree.
    void decodeArguments() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(dumpJsonText(ToolCall::decodeArguments(text)), expected);
        QCOMPARE(dumpJsonText(ToolCall::decodeArguments(Json(toUtf8(text)))), expected);
    }

    // Arguments that arrive already decoded skip the text stage: an object comes back equal, while
    // null and a bare number turn into an empty object.
    void decodeArgumentsKeepsDecodedMaps() {
        const Json decoded = {{"b", 1}, {"a", Json::array({"x"})}};
        QVERIFY(ToolCall::decodeArguments(decoded) == decoded);
        QVERIFY(ToolCall::decodeArguments(Json()) == Json::object());
        QVERIFY(ToolCall::decodeArguments(Json(3)) == Json::object());
    }

    // Matching is exact and case-sensitive, with chat as the fallback. The present column is
    // needed to tell an empty text from no value at all.
    void originParse_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("reminder") << true << "reminder" << int(MessageOrigin::reminder);
        QTest::newRow("chat") << true << "chat" << int(MessageOrigin::chat);
        QTest::newRow("capitalised") << true << "Reminder" << int(MessageOrigin::chat);
        QTest::newRow("empty") << true << "" << int(MessageOrigin::chat);
        QTest::newRow("nothing") << false << "" << int(MessageOrigin::chat);
    }
    void originParse() {
        QFETCH(bool, present);
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto value = present ? std::optional<QString>(text) : std::nullopt;
        QCOMPARE(int(parseMessageOrigin(value)), expected);
    }

    void namedConstructors() {
        // Taken before construction, so that createdAt can be bracketed between two clock readings
        // without assuming how long the call takes.
        const qint64 before = ChatMessage::now();
        const ChatMessage u = ChatMessage::user(QStringLiteral("你好"),
                                                {{QStringLiteral("QUJD"), QStringLiteral("image/png")}});
        QVERIFY(u.id.startsWith(QLatin1String("msg_")));
        QCOMPARE(u.role, Role::user);
        QCOMPARE(u.images.size(), 1);
        QVERIFY(u.createdAt >= before && u.createdAt <= ChatMessage::now());
        QCOMPARE(u.origin, MessageOrigin::chat);

        const ChatMessage a = ChatMessage::assistant(QStringLiteral("ok"));
        QVERIFY(!a.toolCalls.has_value());
        QVERIFY(!a.reasoning.has_value());
        QVERIFY(!a.hasToolCalls());
        // An empty list is present but still counts as having no tool calls, so callers should ask
        // hasToolCalls() and not toolCalls.has_value().
        QVERIFY(!ChatMessage::assistant(QString(), std::nullopt, QList<ToolCall>{}).hasToolCalls());
        QVERIFY(ChatMessage::assistant(QString(), std::nullopt,
                                       QList<ToolCall>{{QStringLiteral("c"), QStringLiteral("t")}})
                    .hasToolCalls());

        // withImages returns a changed copy under the same id; the last check makes sure the
        // source message kept its image.
        const ChatMessage copy = u.withImages({});
        QCOMPARE(copy.id, u.id);
        QVERIFY(copy.images.isEmpty());
        QCOMPARE(u.images.size(), 1);
    }

    // The payload is already base64 and goes into the URL as it is, after the MIME type.
    void dataUrl() {
        const ImagePart p{QStringLiteral("iVBORw0KGgo="), QStringLiteral("image/png")};
        QCOMPARE(p.dataUrl(), QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
    }
};

QTEST_GUILESS_MAIN(TestChatMessage)
#include "tst_chat_message.moc"
