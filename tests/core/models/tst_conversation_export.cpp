/*
 * Checks conversation export in both directions: a conversation written as a Markdown page, and an
 * exported JSON file read back. The page is compared as one exact string, so any change to its
 * wording or spacing shows up here. For reading, a table of faulty files is passed to fromJson(),
 * and each must fail with its own message. A last case reads the smallest accepted message and
 * compares it with a default one.
 */
#include "core/models/conversation_export.h"

#include <QDateTime>
#include <QTest>

using namespace tavi;
namespace ex = tavi::conversation_export;

namespace {
// This QDateTime constructor takes local time, so the page shows 09:30 whatever time zone the
// machine is in.
std::int64_t at(int hour, int minute) {
    return QDateTime(QDate(2026, 1, 2), QTime(hour, minute)).toMSecsSinceEpoch();
}
} // namespace

class TestConversationExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The readable page: who said what and when, reasoning folded as a quote, each tool call one line with
    // its result cut short, pictures and cut-off answers named, tool answers not repeated.
    void markdownReadsAsAConversation() {
        ChatMessage user = ChatMessage::user(QStringLiteral("几点了？"),
                                             {{QStringLiteral("QQ=="), QStringLiteral("image/png")}});
        user.createdAt = at(9, 30);
        // One message covers two tool calls. c1 is answered below and c2 never is, so both endings
        // of a tool line appear. The backtick in the second argument forces a double backtick
        // fence around that call, and the blank line in the reasoning becomes a bare ">".
        ChatMessage calling = ChatMessage::assistant(
            QString(), QStringLiteral("看一下钟\n\n再回答"),
            QList<ToolCall>{{QStringLiteral("c1"), QStringLiteral("get_time"), Json{{"tz", "本地"}}},
                            {QStringLiteral("c2"), QStringLiteral("fetch"), Json{{"q", "a`b"}}}});
        calling.createdAt = at(9, 31);
        ChatMessage result = ChatMessage();
        result.role = Role::tool;
        // This id ties the answer to the first call. Its text then appears on that call's line and
        // gets no section of its own.
        result.toolCallId = QStringLiteral("c1");
        // At 100 characters it is over the limit: the page keeps 80 and adds an ellipsis.
        result.content = QString(100, QLatin1Char('x'));
        ChatMessage answer = ChatMessage::assistant(QStringLiteral("九点半。\n\n- 早"));
        answer.createdAt = at(9, 32);
        answer.incomplete = true;
        ChatMessage reminder = ChatMessage::assistant(QStringLiteral("该喝水了"));
        reminder.origin = MessageOrigin::reminder;
        reminder.createdAt = at(10, 0);
        Conversation c{QStringLiteral("conv"), QStringLiteral("几点了？"), at(9, 30), at(10, 0), false};

        // The header counts 5 messages although only four sections follow, because the tool answer
        // is counted too.
        const QString expected =
            QStringLiteral("# 几点了？\n\n"
                           "5 条消息 · 开始于 2026-01-02 09:30\n\n"
                           "---\n\n**你** · 2026-01-02 09:30\n\n几点了？\n\n（附图 1 张）\n\n"
                           "---\n\n**Tavi** · 2026-01-02 09:31\n\n"
                           "<details><summary>思考过程</summary>\n\n> 看一下钟\n>\n> 再回答\n\n</details>\n\n"
                           "- 工具 `get_time {\"tz\":\"本地\"}` → ") +
            QString(80, QLatin1Char('x')) +
            QStringLiteral(
                "…\n"
                "- 工具 ``fetch {\"q\":\"a`b\"}`` → （没有结果）\n\n"
                "---\n\n**Tavi** · 2026-01-02 09:32\n\n九点半。\n\n- 早\n\n（这条回答没有说完）\n\n"
                "---\n\n**Tavi**（提醒） · 2026-01-02 10:00\n\n该喝水了\n");
        QCOMPARE(ex::toMarkdown(c, {user, calling, result, answer, reminder}), expected);
    }

    // The why column holds just the middle of the message; the test adds the common prefix and the
    // closing full stop.
    void unreadableFilesAreRefused_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("why");
        // The text stops right after the messages key, so each row using it has to add the array
        // and the final brace.
        const QByteArray head = R"({"format":"tavi-conversation","version":1,"messages":)";
        QTest::newRow("not json") << QByteArray("# 标题\n") << "这不是 Tavi 导出的 JSON 文件";
        QTest::newRow("another format") << QByteArray(R"({"format":"other","version":1,"messages":[]})")
                                        << "这不是 Tavi 导出的 JSON 文件";
        QTest::newRow("newer version")
            << QByteArray(R"({"format":"tavi-conversation","version":2,"messages":[]})")
            << "文件来自更新版本的 Tavi（格式版本 2）";
        QTest::newRow("no version") << QByteArray(R"({"format":"tavi-conversation","messages":[]})")
                                    << "文件没写格式版本";
        QTest::newRow("no messages") << QByteArray(R"({"format":"tavi-conversation","version":1})")
                                     << "文件里没有消息列表";
        // Messages are numbered from 1 in the error texts, so the first element is reported as 1,
        // not 0.
        QTest::newRow("message not an object") << head + "[1]}"
                                               << "第 1 条消息不是对象";
        QTest::newRow("missing id") << head + R"([{"role":"user","content":"x"}]})"
                                    << "第 1 条消息缺少 id";
        QTest::newRow("unknown role") << head + R"([{"id":"a","role":"robot","content":"x"}]})"
                                      << "第 1 条消息的 role 认不出";
        // The system role gets the same refusal as an unknown one: a file cannot bring in a system
        // message.
        QTest::newRow("system message") << head + R"([{"id":"a","role":"system","content":"x"}]})"
                                        << "第 1 条消息的 role 认不出";
        QTest::newRow("images not a list")
            << head + R"([{"id":"a","role":"user","content":"","images":"[]"}]})"
            << "第 1 条消息的 images 不是数组";
        QTest::newRow("arguments as text")
            << head +
                   R"([{"id":"a","role":"assistant","content":"","tool_calls":[{"id":"c","name":"n","arguments":"{}"}]}]})"
            << "第 1 条消息的工具参数不是对象";
        QTest::newRow("count as text")
            << head + R"([{"id":"a","role":"assistant","content":"","prompt_tokens":"5"}]})"
            << "第 1 条消息的 prompt_tokens 不是整数";
        QTest::newRow("unknown origin")
            << head + R"([{"id":"a","role":"assistant","content":"","origin":"mail"}]})"
            << "第 1 条消息的 origin 认不出";
        // With 100000 nested arrays, a parser that recurses without a limit could exhaust the
        // stack. The depth has to be noticed and reported as an ordinary refusal.
        QTest::newRow("nested too deep")
            << head + "[" + QByteArray(100000, '[') + QByteArray(100000, ']') + "]}"
            << "文件里的 JSON 嵌套太深";
    }
    void unreadableFilesAreRefused() {
        QFETCH(QByteArray, file);
        QFETCH(QString, why);
        try {
            ex::fromJson(file);
            QFAIL("the file was read");
        } catch (const ConversationFormatException& e) {
            // The whole message is compared, so a file refused for a different reason than the row
            // names also fails.
            QCOMPARE(e.message(), QStringLiteral("导入不了：") + why + QStringLiteral("。"));
        }
    }

    // A file without the optional fields reads with their defaults.
    void optionalFieldsMayBeMissing() {
        const ex::Imported got = ex::fromJson(
            R"({"format":"tavi-conversation","version":1,"messages":[{"id":"a","role":"user","content":"hi"}]})");
        QCOMPARE(got.messages.size(), 1);
        // Only id and content are set, and the other fields keep their defaults. The role is not
        // set either, so the comparison relies on a new ChatMessage having the user role.
        ChatMessage expected;
        expected.id = QStringLiteral("a");
        expected.content = QStringLiteral("hi");
        QCOMPARE(got.messages.first(), expected);
        // The file has no conversation details, and the missing title is left empty instead of
        // being made up from the first message.
        QVERIFY(got.conversation.title.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConversationExport)
#include "tst_conversation_export.moc"
