// The parts the event-stream reader is made of, each on its own: joining UTF-16 pieces, splitting inline
// "<think>" reasoning from the answer, carrying lone surrogate escapes through a JSON parser, the lean event
// reader (what it keeps and where it must give up), and which bytes count as UTF-8.
// (JSON is written with escaped quotes rather than raw strings: moc misreads some raw strings and then finds
// no test class.)

#include "core/llm/lean_event_reader.h"
#include "core/llm/lone_surrogates.h"
#include "core/llm/sse_chunk_parser.h"
#include "core/llm/think_splitter.h"
#include "core/llm/utf16_joiner.h"
#include "core/util/json.h"

#include <QTest>

using namespace tavi;

namespace {

// The two halves combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. kPair is built from them, so
// it has to stay below both: globals in one source file are initialised in the order they are
// written.
const QChar kHigh(char16_t(0xD83D));
const QChar kLow(char16_t(0xDE00));
const QString kPair = QString(kHigh) + kLow; // U+1F600
const QString kReplacement(QChar::ReplacementCharacter);

// Neighbouring pieces of the same kind are not merged, so a comparison also checks where the
// splitter cuts, not just the joined text.
QStringList rendered(const std::vector<ThinkSplitter::Piece>& pieces) {
    QStringList out;
    for (const ThinkSplitter::Piece& p : pieces)
        out << (p.reasoning ? QStringLiteral("r:") : QStringLiteral("a:")) + p.text;
    return out;
}

// What the lean reader kept, as one line per field, so a table row can spell it out.
QStringList fields(const LeanEvent& e) {
    QStringList out;
    auto text = [&](const char* name, const std::optional<std::string>& v) {
        if (v)
            out << QString::fromLatin1(name) + u'=' + QString::fromStdString(*v);
    };
    // Counts are held as JSON values, with null meaning absent, so a real 0 is still printed.
    auto count = [&](const char* name, const nlohmann::json& v) {
        if (!v.is_null())
            out << QString::fromLatin1(name) + u'=' + QString::fromStdString(v.dump());
    };
    if (e.usage)
        out << QStringLiteral("usage");
    count("prompt", e.promptTokens);
    count("completion", e.completionTokens);
    count("hit", e.hitTokens);
    count("cached", e.cachedTokens);
    if (e.choice)
        out << QStringLiteral("choice");
    text("finish", e.finishReason);
    if (e.delta)
        out << QStringLiteral("delta");
    text("reasoning_content", e.reasoningContent);
    text("reasoning", e.reasoning);
    text("content", e.content);
    if (e.callList)
        out << QStringLiteral("calls");
    for (const LeanCall& c : e.calls) {
        out << QStringLiteral("call");
        count("index", c.index);
        text("id", c.id);
        text("name", c.name);
        text("arguments", c.arguments);
    }
    return out;
}

// The arrays sit inside one object, so the real nesting is depth + 1: nested(2) gives {"x":[[]]},
// three levels.
QByteArray nested(int depth) {
    return QByteArray("{\"x\":") + QByteArray(depth, '[') + QByteArray(depth, ']') + '}';
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Renaming one of a pair without the other leaves the test without its rows.
class TestStreamParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void utf16Joiner_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("out"); // what each take() gives
        QTest::addColumn<QString>("flushed");
        QTest::newRow("plain text") << QStringList{"ab", "你好"} << QStringList{"ab", "你好"} << QString();
        QTest::newRow("pair inside a piece")
            << QStringList{"a" + kPair} << QStringList{"a" + kPair} << QString();
        // The first take() gives "a" and keeps the high half back; the second puts it in front of
        // the low half, so the character comes out whole.
        QTest::newRow("pair split across pieces")
            << QStringList{"a" + QString(kHigh), kLow + QStringLiteral("b")}
            << QStringList{"a", kPair + QStringLiteral("b")} << QString();
        // An empty piece must not be taken for the end of the text: the held half stays held and
        // this take() gives an empty string.
        QTest::newRow("an empty piece while waiting") << QStringList{QString(kHigh), QString(), QString(kLow)}
                                                      << QStringList{"", "", kPair} << QString();
        QTest::newRow("low half without a high one")
            << QStringList{kLow + QStringLiteral("a")} << QStringList{kReplacement + "a"} << QString();
        QTest::newRow("high half before a letter")
            << QStringList{kHigh + QStringLiteral("a")} << QStringList{kReplacement + "a"} << QString();
        // The second high half proves the first has no partner, so the first leaves as U+FFFD
        // while the second is held and then completed by the low half.
        QTest::newRow("two high halves, then a low one")
            << QStringList{QString(kHigh), QString(kHigh), QString(kLow)}
            << QStringList{"", kReplacement, kPair} << QString();
        QTest::newRow("the stream ends on a high half")
            << QStringList{"a" + QString(kHigh)} << QStringList{"a"} << kReplacement;
    }
    void utf16Joiner() {
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, out);
        QFETCH(QString, flushed);
        Utf16Joiner joiner;
        QStringList got;
        // One result is recorded per take(), empty ones included, so the rows also check when text
        // is released and not merely what it adds up to.
        for (const QString& piece : pieces)
            got << joiner.take(piece);
        QCOMPARE(got, out);
        QCOMPARE(joiner.flush(), flushed);
        // After a flush nothing may be left behind, or the half would be reported again or glued
        // to later text.
        QVERIFY(!joiner.holding());
        QCOMPARE(joiner.flush(), QString()); // once only
    }

    void thinkSplitter_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("out"); // after flush; "r:" reasoning, "a:" answer
        // The first piece already decides that this is a plain answer, so the tag that follows is
        // passed on as text.
        QTest::newRow("ordinary reply, piece for piece")
            << QStringList{"你好", "<think>"} << QStringList{"a:你好", "a:<think>"};
        QTest::newRow("one piece") << QStringList{"<think>想一想</think>答"}
                                   << QStringList{"r:想一想", "a:答"};
        // An incomplete tag yields no piece until the next input settles it. The line breaks after
        // the close tag are dropped, so the answer starts directly with its first character.
        QTest::newRow("tags cut in every place")
            << QStringList{"<th", "ink>", "想", "</th", "ink>\n\n答"} << QStringList{"r:想", "a:答"};
        QTest::newRow("white space before the tag")
            << QStringList{" \n", "<think>a</think>b"} << QStringList{"r:a", "a:b"};
        // White space is held because a tag might still follow. Once "hi" rules that out, the held
        // part goes out as its own piece instead of being merged with the new one.
        QTest::newRow("white space, then an answer keeps its pieces")
            << QStringList{"  ", "hi"} << QStringList{"a:  ", "a:hi"};
        QTest::newRow("white space after the close tag in pieces of its own")
            << QStringList{"<think>a</think>", "\n", "\n", "b c"} << QStringList{"r:a", "a:b c"};
        // "</th" is held as a possible close tag, so "a" goes out first. With "en>" it turns out
        // to be "</then>", and the held text must return to the reasoning in its original place.
        QTest::newRow("something like the close tag inside the reasoning")
            << QStringList{"<think>a</th", "en>b</think>c"} << QStringList{"r:a", "r:</then>b", "a:c"};
        QTest::newRow("a tag later in the reply is text")
            << QStringList{"答", "<think>x</think>"} << QStringList{"a:答", "a:<think>x</think>"};
        QTest::newRow("another tag at the start") << QStringList{"<b>粗</b>"} << QStringList{"a:<b>粗</b>"};
        QTest::newRow("unclosed reasoning lets its held end out")
            << QStringList{"<think>abc</thi"} << QStringList{"r:abc", "r:</thi"};
        // "<thi" never becomes a whole tag, so the flush gives it out as answer text; nothing the
        // model wrote is lost.
        QTest::newRow("the reply ends undecided") << QStringList{"<thi"} << QStringList{"a:<thi"};
        QTest::newRow("empty reasoning") << QStringList{"<think></think>答"} << QStringList{"a:答"};
    }
    void thinkSplitter() {
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, out);
        ThinkSplitter splitter;
        std::vector<ThinkSplitter::Piece> got;
        for (const QString& piece : pieces)
            splitter.take(piece, got);
        // take() appends to the same vector call after call, and flush() adds whatever was still
        // held. Without the flush, a reply ending in a partial tag would lose its last characters.
        splitter.flush(got);
        QCOMPARE(rendered(got), out);
    }

    // Once past the start, pieces go out as they came and the caller may skip the splitter.
    void thinkSplitterPassesOnceDecided() {
        ThinkSplitter splitter;
        std::vector<ThinkSplitter::Piece> out;
        splitter.take(QStringLiteral("<think>a"), out);
        QVERIFY(!splitter.passing());
        splitter.take(QStringLiteral("</think>\n"), out);
        QVERIFY(!splitter.passing()); // white space before the answer is still dropped
        splitter.take(QStringLiteral("答"), out);
        QVERIFY(splitter.passing());
        QCOMPARE(rendered(out), (QStringList{"r:a", "a:答"}));
    }

    // A JSON text with lone surrogate escapes parses once rewritten, and its text comes back with the halves.
    void loneSurrogates_data() {
        // The rows give raw JSON source: two backslashes in the C++ literal are one backslash in
        // the text, which JSON then reads as the start of an escape.
        QTest::addColumn<QByteArray>("text"); // the body of a JSON string
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<QString>("value");
        QTest::newRow("no escapes") << QByteArray("a") << false << QStringLiteral("a");
        QTest::newRow("an escaped pair") << QByteArray("\\ud83d\\ude00") << false << kPair;
        QTest::newRow("other escapes")
            << QByteArray("\\n\\u4f60\\\"\\\\") << false << QStringLiteral("\n你\"\\");
        QTest::newRow("an escaped backslash before u")
            << QByteArray("\\\\ud83d") << false << QStringLiteral("\\ud83d");
        QTest::newRow("high half at the end") << QByteArray("a\\ud83d") << true << "a" + QString(kHigh);
        QTest::newRow("low half at the start")
            << QByteArray("\\ude00b") << true << kLow + QStringLiteral("b");
        QTest::newRow("upper-case digits") << QByteArray("\\uD83D") << true << QString(kHigh);
        QTest::newRow("high half before another escape")
            << QByteArray("\\ud83d\\u0041") << true << kHigh + QStringLiteral("A");
        QTest::newRow("halves the wrong way round")
            << QByteArray("\\ude00\\ud83d") << true << QString(kLow) + kHigh;
        // Only the first half needs rewriting; the pair behind it must not be torn apart by a scan
        // that has lost its place.
        QTest::newRow("a pair after a lone half")
            << QByteArray("\\udc00\\ud83d\\ude00") << true << QChar(char16_t(0xDC00)) + kPair;
    }
    void loneSurrogates() {
        QFETCH(QByteArray, text);
        QFETCH(bool, rewritten);
        QFETCH(QString, value);
        const QByteArray json = "[\"" + text + "\"]";
        QByteArray storage("untouched");
        QCOMPARE(rewriteLoneSurrogates(json, storage), rewritten);
        // With a false result the caller goes on with the original text, so the storage must not
        // have been touched.
        if (!rewritten)
            QCOMPARE(storage, QByteArray("untouched"));
        const QByteArray parsed = rewritten ? storage : json;
        // With the last argument false, a parse error gives a discarded value rather than an
        // exception. A lone surrogate escape left in the text would end up here as such an error.
        const auto tree = nlohmann::json::parse(parsed.begin(), parsed.end(), nullptr, false);
        QVERIFY(!tree.is_discarded());
        QCOMPARE(restoreLoneSurrogates(fromUtf8(tree[0].get<std::string>())), value);
    }

    // Text that merely contains the marks (no half was rewritten into it) keeps them.
    void restoringLeavesOtherTextAlone() {
        // U+FDD0 is followed once by an ordinary letter and once by nothing at all, and U+E000
        // stands without U+FDD0 in front of it. None of these may be read as a rewritten half.
        const QString marks = QString(QChar(char16_t(0xFDD0))) + QStringLiteral("a") +
                              QChar(char16_t(0xE000)) + QChar(char16_t(0xFDD0));
        QCOMPARE(restoreLoneSurrogates(marks), marks);
        QCOMPARE(restoreLoneSurrogates(QStringLiteral("你好")), QStringLiteral("你好"));
    }

    void leanReaderKeeps_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("fields");
        // Both "usage" and "finish_reason" are null here and leave no trace, and fields nobody
        // asks for, such as "logprobs", are skipped.
        QTest::newRow("typical text delta") << QByteArray("{\"id\":\"c1\",\"object\":\"chat.completion."
                                                          "chunk\",\"created\":1,\"choices\":[{\"index\":0,"
                                                          "\"delta\":{\"content\":\"你好\"},\"logprobs\":"
                                                          "null,\"finish_reason\":null}],\"usage\":null}")
                                            << QStringList{"choice", "delta", "content=你好"};
        QTest::newRow("escapes decoded")
            << QByteArray(
                   "{\"choices\":[{\"delta\":{\"content\":\"a\\n\\t\\\"\\\\\\/\\u4f60\\ud83d\\ude00\"}}]}")
            << QStringList{"choice", "delta", "content=a\n\t\"\\/你" + kPair};
        QTest::newRow("both reasoning fields, finish reason")
            << QByteArray("{\"choices\":[{\"finish_reason\":\"stop\",\"delta\":{\"reasoning_content\":\"想\","
                          "\"reasoning\":\"也想\"}}]}")
            << QStringList{"choice", "finish=stop", "delta", "reasoning_content=想", "reasoning=也想"};
        // An empty "choices" list is fine and gives no choice. Negative counts are passed on as
        // they are, so judging them is left to the caller.
        QTest::newRow("usage with cached tokens")
            << QByteArray("{\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":-3,"
                          "\"prompt_cache_hit_tokens\":4,\"prompt_tokens_details\":{\"cached_tokens\":5}}}")
            << QStringList{"usage", "prompt=12", "completion=-3", "hit=4", "cached=5"};
        // Two fragments with the same index stay two separate calls, in the order they came;
        // joining their arguments into {"q":1} is not done here. The null id of the second counts
        // as absent.
        QTest::newRow("tool call fragments")
            << QByteArray(
                   "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_1\",\"function\":"
                   "{\"name\":\"web_search\",\"arguments\":\"{\\\"q\\\":\"}},{\"index\":1,\"id\":null,"
                   "\"function\":{\"arguments\":\"1}\"}}]}}]}")
            << QStringList{"choice",  "delta",     "calls",           "call",
                           "index=1", "id=call_1", "name=web_search", "arguments={\"q\":",
                           "call",    "index=1",   "arguments=1}"};
        QTest::newRow("only the first choice")
            << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"}}]}")
            << QStringList{"choice", "delta", "content=a"};
        // Skipped values are still checked as JSON but may hold fractions, which a count may not.
        // White space around the object is accepted.
        QTest::newRow("unknown fields of every kind skipped")
            << QByteArray(
                   " {\"x\":[1,-2.5,true,false,null,{\"y\":[\"z\",{}]}],\"choices\":[{\"delta\":{\"content\":"
                   "\"a\",\"extra\":{\"deep\":[[[]]]}}}],\"n\":0.125} ")
            << QStringList{"choice", "delta", "content=a"};
        QTest::newRow("null fields stay absent")
            << QByteArray("{\"choices\":[{\"finish_reason\":null,\"delta\":{\"content\":null,\"role\":"
                          "\"assistant\"}}],"
                          "\"error\":null}")
            << QStringList{"choice", "delta"};
        QTest::newRow("an empty object") << QByteArray("{}") << QStringList{};
    }
    void leanReaderKeeps() {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, fields);
        LeanEvent e;
        QVERIFY(readLeanEvent(payload, e));
        // The local variable "fields" hides the helper of the same name, so the call needs the
        // leading "::".
        QCOMPARE(::fields(e), fields);
    }

    // Everything the lean reader is not sure of goes to the whole JSON tree, which decides.
    void leanReaderGivesUp_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("not an object") << QByteArray("[\"a\"]");
        QTest::newRow("not JSON") << QByteArray("hello");
        QTest::newRow("text after the object") << QByteArray("{\"a\":1} x");
        QTest::newRow("two objects") << QByteArray("{}{}");
        QTest::newRow("cut short") << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"a");
        // A null "error" is ignored, but one with content makes the reader give up, so that a
        // failure is not taken for an empty event.
        QTest::newRow("an error entry") << QByteArray("{\"error\":{\"message\":\"限流\"}}");
        QTest::newRow("list-valued content")
            << QByteArray("{\"choices\":[{\"delta\":{\"content\":[{\"type\":\"text\",\"text\":\"a\"}]}}]}");
        QTest::newRow("a repeated field of interest")
            << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"a\",\"content\":\"b\"}}]}");
        QTest::newRow("an escaped key") << QByteArray("{\"choic\\u0065s\":[]}");
        QTest::newRow("an exponent") << QByteArray("{\"usage\":{\"prompt_tokens\":1e3}}");
        QTest::newRow("an exponent anywhere") << QByteArray("{\"x\":1E3}");
        QTest::newRow("a fraction in a count") << QByteArray("{\"usage\":{\"prompt_tokens\":1.5}}");
        // This 19-digit number would still fit a signed 64-bit integer; the reader refuses it all
        // the same and leaves it to the full parser.
        QTest::newRow("a number too long")
            << QByteArray("{\"usage\":{\"prompt_tokens\":1234567890123456789}}");
        QTest::newRow("a leading plus") << QByteArray("{\"x\":+1}");
        QTest::newRow("a tool call id of the wrong type")
            << QByteArray("{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":42}]}}]}");
        QTest::newRow("tool arguments of the wrong type")
            << QByteArray("{\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"arguments\":{}}}]}}]}");
        QTest::newRow("a lone surrogate escape")
            << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"\\ud83d\"}}]}");
        QTest::newRow("an unknown escape") << QByteArray("{\"x\":\"\\q\"}");
        QTest::newRow("a control character in a string") << QByteArray("{\"x\":\"a\tb\"}");
        QTest::newRow("a bare word") << QByteArray("{\"x\":nil}");
        QTest::newRow("a trailing comma") << QByteArray("{\"x\":1,}");
        QTest::newRow("nested past the limit") << nested(kMaxJsonDepth);
    }
    void leanReaderGivesUp() {
        QFETCH(QByteArray, payload);
        LeanEvent e;
        // Nothing is asserted about e after a refusal, so a caller should not rely on what it
        // holds then.
        QVERIFY(!readLeanEvent(payload, e));
    }

    void leanReaderNestingLimit() {
        LeanEvent e;
        // With the outer object counted, this payload has kMaxJsonDepth - 1 levels and the next
        // one kMaxJsonDepth + 1, one on each side of the limit.
        QVERIFY(readLeanEvent(nested(kMaxJsonDepth - 2), e));
        QVERIFY(!readLeanEvent(nested(kMaxJsonDepth), e));
    }

    // Every line of the stream must be UTF-8; a comment line carries the bytes without being read otherwise.
    void lineMustBeUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ASCII") << QByteArray("hello") << true;
        QTest::newRow("Chinese") << QByteArray("\xE4\xBD\xA0\xE5\xA5\xBD") << true;
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
        // These bytes are U+10FFFF. The row further down with F4 90 would be U+110000, one past
        // the end of Unicode.
        QTest::newRow("the last code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        QTest::newRow("a noncharacter") << QByteArray("\xEF\xBF\xBF") << true;
        QTest::newRow("a long ASCII run, then two bytes")
            << QByteArray(40, 'a') + QByteArray("\xC3\xA9") + QByteArray(9, 'b') << true;
        // C0 AF would decode to 0x2F, the slash, which has to be written as one byte. The next two
        // rows spell the same character in three and four bytes.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << false;
        QTest::newRow("overlong in three bytes") << QByteArray("\xE0\x80\xAF") << false;
        QTest::newRow("overlong in four bytes") << QByteArray("\xF0\x80\x80\xAF") << false;
        // ED A0 80 would decode to U+D800, a surrogate half, which UTF-8 does not allow.
        QTest::newRow("an encoded surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above the last code point") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("a lead byte that never starts anything") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::newRow("a stray continuation byte") << QByteArray("a\x80") << false;
        QTest::newRow("cut at the end of the line") << QByteArray("\xE4\xBD") << false;
        // The literal is split because C++ would otherwise read the letter a as one more hex digit
        // of \xBD.
        QTest::newRow("cut before ASCII") << QByteArray("\xE4\xBD"
                                                        "a")
                                          << false;
        QTest::newRow("FF after a long ASCII run") << QByteArray(16, 'a') + QByteArray("\xFF") << false;
    }
    void lineMustBeUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        SseChunkParser parser;
        std::vector<LlmChunk> out;
        bool threw = false;
        try {
            // The leading colon makes this a comment line, so no chunk comes out whether the bytes
            // are valid or not. The line break completes the line, which is what turns a cut-off
            // sequence into an error instead of a wait for more bytes.
            parser.feed(": " + bytes + "\n", out);
        } catch (const StreamFormatException&) {
            threw = true;
        }
        // Both directions are checked: bad bytes must throw and good ones must not. Any other
        // exception type is not caught here and fails the test.
        QCOMPARE(threw, !valid);
        QVERIFY(out.empty());
    }
};

QTEST_GUILESS_MAIN(TestStreamParts)
#include "tst_stream_parts.moc"
