/*
 * Drives the clock, memory, reminder, skill and web fetch tools through a real ToolRegistry and
 * checks the exact text the model would read. A Session bundles the database, the stores, the
 * context and the registry, and its call() takes a tool name and raw JSON text and returns the
 * finished result. Each test then compares that result with what the stores, the log or a local
 * HTTP server show, so an answer and its side effect are checked together. Tests share no state,
 * because each builds its own Session over its own temporary folder.
 */
#include "core/skills/skill_registry.h"
#include "core/tools/builtin/builtin_tools.h"
#include "core/tools/builtin/memory_tools.h"
#include "core/tools/builtin/reminder_tools.h"
#include "core/tools/builtin/skill_tools.h"
#include "core/tools/builtin/web_tools.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "services/storage/db_schema.h"
#include "services/storage/memory_store.h"
#include "services/storage/reminder_store.h"
#include "support/run_task.h"

#include "support/test_env.h"
#include "support/test_http_server.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using tavi::test::Response;
using tavi::test::TestHttpServer;

namespace {

// The five seconds matter: a reminder for 10:00 on this day is already past, although its minute
// equals the current one. The clock test also relies on the date being a Tuesday.
const QDateTime kNow(QDate(2026, 9, 1), QTime(10, 0, 5));

// A session's registry and context over a real database in a temporary folder.
struct Session {
    // Members are initialised in this order and destroyed in reverse, so the folder must stay
    // first: the database file is opened inside it and both stores are built on that database.
    QTemporaryDir dir;
    std::shared_ptr<Database> db =
        Database::open(dir.filePath(QStringLiteral("t.db")), DbSchema::openOptions());
    std::shared_ptr<SqliteMemoryStore> memories = std::make_shared<SqliteMemoryStore>(db);
    std::shared_ptr<SqliteReminderStore> reminders = std::make_shared<SqliteReminderStore>(db);
    QStringList log;
    std::shared_ptr<ToolContext> context;
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();

    // Skills have to be passed in here, because the context receives them when it is built; a test
    // that needs other skills makes a second Session.
    explicit Session(const SkillRegistry& skills = SkillRegistry()) {
        // The log callback captures this, so a Session must stay where it was constructed for as
        // long as its context may write a line.
        context = std::make_shared<ToolContext>(memories, skills, nullptr, reminders,
                                                [this](const QString& line) { log << line; });
        // The built-in set, with the two clock tools at a fixed time.
        registerTools(*registry, alwaysOnTools());
        // Registering a name again replaces the earlier tool, so these two lines must follow
        // registerTools. In the other order the built-in versions would win and the expected dates
        // would depend on the day of the run.
        registry->registerTool(makeTool(getTimeTool([] { return kNow; })));
        registry->registerTool(makeTool(reminderCreateTool([] { return kNow; })));
    }

    // Arguments go through decodeArguments as raw text, so rows can hold wrong types and odd
    // values just as a model might send them. The call blocks until the invocation has finished
    // and keeps only its result.
    ToolResult call(const QString& name, const QString& arguments = QStringLiteral("{}")) {
        const ToolCall call{QStringLiteral("call_1"), name, ToolCall::decodeArguments(arguments)};
        return tavi::test::runTask(registry->invoke(call, context)).result;
    }
};

// Gives an empty string both for a result without data and for a key that is absent, so comparing
// with a non-empty expected value also proves the key exists. A value that is not a string comes
// back as its JSON text, for example 200 as "200".
QString dataText(const ToolResult& r, const char* key) {
    if (!r.data || !r.data->contains(key))
        return QString();
    const Json& v = (*r.data)[key];
    return v.is_string() ? fromUtf8(v.get<std::string>()) : fromUtf8(v.dump());
}

} // namespace

class TestCompanionTools : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void schemasKeepTheirKeyOrder() {
        // Compares serialised text, not parsed JSON, because only the text shows key order. The
        // prefix stops inside the first key of "kind", which is enough to pin "type" before
        // "properties" and "content" before "kind".
        QVERIFY(
            dumpJsonText(memorySaveTool().inputSchema)
                .startsWith(QStringLiteral(
                    "{\"type\":\"object\",\"properties\":{\"content\":{\"type\":\"string\",\"description\":"
                    "\"一句话说清这件事。写\\\"用户不吃香菜\\\"，不要写\\\"用户说他不喜欢吃香菜\\\"。\"},"
                    "\"kind\":{\"t")));
        const Json kind = memorySaveTool().inputSchema["properties"]["kind"];
        // items() walks the keys in stored order. A container that sorted them would give
        // description, enum, type and fail the comparison below.
        QStringList keys;
        for (const auto& [k, v] : kind.items())
            keys << fromUtf8(k);
        QCOMPARE(keys, (QStringList{"type", "enum", "description"}));
        QCOMPARE(dumpJsonText(skillListTool().inputSchema),
                 QStringLiteral("{\"type\":\"object\",\"properties\":{}}"));
        QCOMPARE(
            dumpJsonText(reminderListTool().inputSchema),
            QStringLiteral("{\"type\":\"object\",\"properties\":{\"include_fired\":{\"type\":\"boolean\","
                           "\"description\":\"连已经响过的也一起列出来。默认 false，只列还没响的。\"}}}"));
        QVERIFY(reminderCreateTool().description.contains(
            QStringLiteral("都算。\n\n**什么时候别用**：\n- 用户没给时间")));
        QCOMPARE(getTimeTool().description,
                 QStringLiteral("获取当前日期和时间。需要知道\"现在几点\"\"今天几号\"\"星期几\"时使用。"));
    }

    void clock() {
        Session s;
        // An argument the tool does not know is ignored and does not fail the call.
        const ToolResult r = s.call(QStringLiteral("get_time"), QStringLiteral("{\"ignored\":1}"));
        QVERIFY(r.ok);
        // The seconds of kNow are dropped, and month and day carry no leading zero.
        QCOMPARE(r.content, QStringLiteral("2026年9月1日 星期二 10:00"));
        QVERIFY(!r.data);
    }

    void memorySave_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("importance");
        QTest::addColumn<QStringList>("tags");
        // Importance 9 is lowered to 5, and of eight tags the first six are kept; neither excess
        // is an error.
        QTest::newRow("clamped and cut")
            << "{\"content\":\"用户养了一只猫\",\"kind\":\"fact\",\"importance\":9,"
               "\"tags\":[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\"]}"
            << true << "已记住。" << 5 << QStringList{"1", "2", "3", "4", "5", "6"};
        QTest::newRow("importance as text") << "{\"content\":\"c\",\"kind\":\"event\",\"importance\":\"4\"}"
                                            << true << "已记住。" << 4 << QStringList{};
        // Text that is no number falls back to importance 3, and a bare string in place of the tag
        // array gives no tags, not a single one.
        QTest::newRow("importance unreadable")
            << "{\"content\":\"c\",\"kind\":\"event\",\"importance\":\"high\","
               "\"tags\":\"猫\"}"
            << true << "已记住。" << 3 << QStringList{};
        // The number 2 is skipped, not turned into "2", while the tags around it keep their order.
        QTest::newRow("tags mixed") << "{\"content\":\"c\",\"kind\":\"fact\",\"tags\":[\"a\",2,\"b\"]}"
                                    << true << "已记住。" << 3 << QStringList{"a", "b"};
        // Rows that fail carry 0 and an empty list only to fill the columns; memorySave() reads
        // them when ok is true and otherwise checks that nothing was stored.
        QTest::newRow("kind case matters")
            << "{\"content\":\"c\",\"kind\":\"Fact\"}" << false
            << "参数错误：`kind` 只能是 fact/preference/event/relation/summary，收到的是 \"Fact\"" << 0
            << QStringList{};
        QTest::newRow("blank content") << "{\"content\":\"  \",\"kind\":\"fact\"}" << false
                                       << "参数错误：缺少必填参数 `content`" << 0 << QStringList{};
        // Whatever is stored reaches every later prompt: a memory is bounded, in UTF-16 code units.
        auto saving = [](const QString& content, const QString& subject = QString()) {
            // Text is pasted into the JSON without escaping, so content and subject must not
            // contain quotes, backslashes or control characters.
            return QStringLiteral("{\"content\":\"") + content + QStringLiteral("\",\"kind\":\"fact\"") +
                   (subject.isEmpty() ? QString() : QStringLiteral(",\"subject\":\"") + subject + u'"') +
                   u'}';
        };
        const QString cat = QStringLiteral("🐱");
        // This character takes one UTF-16 unit, so 2000 of them sit exactly on the limit and are
        // accepted.
        QTest::newRow("content at the bound")
            << saving(QString(2000, u'猫')) << true << "已记住。" << 3 << QStringList{};
        QTest::newRow("content one over")
            << saving(QString(2001, u'猫')) << false
            << "参数错误：记忆内容太长：最多 2000 个字符，这次有 2001 个。请精简后再存。" << 0
            << QStringList{};
        QTest::newRow("content of 300,000")
            << saving(QString(300000, u'a')) << false
            << "参数错误：记忆内容太长：最多 2000 个字符，这次有 300000 个。请精简后再存。" << 0
            << QStringList{};
        // The cat emoji is a surrogate pair: 1001 of them make 2002 units, over the limit although
        // there are far fewer than 2000 visible characters.
        QTest::newRow("pairs count twice")
            << saving(cat.repeated(1001)) << false
            << "参数错误：记忆内容太长：最多 2000 个字符，这次有 2002 个。请精简后再存。" << 0
            << QStringList{};
        // The subject has the same limit as the content but is measured on its own, and its error
        // message names the field.
        QTest::newRow("subject at the bound")
            << saving(QStringLiteral("c"), QString(2000, u'猫')) << true << "已记住。" << 3 << QStringList{};
        QTest::newRow("subject one over")
            << saving(QStringLiteral("c"), QString(2001, u'猫')) << false
            << "参数错误：记忆的主题（subject）太长：最多 2000 个字符，这次有 2001 个。请精简后再存。" << 0
            << QStringList{};
    }
    void memorySave() {
        QFETCH(QString, arguments);
        QFETCH(bool, ok);
        QFETCH(QString, content);
        QFETCH(int, importance);
        QFETCH(QStringList, tags);
        Session s;
        const ToolResult r = s.call(QStringLiteral("memory_save"), arguments);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.content, content);
        // Reading the store back shows that a refused call left nothing behind, which the error
        // text alone would not prove.
        const QList<MemoryEntry> stored = s.memories->index(10);
        QCOMPARE(stored.size(), ok ? 1 : 0);
        if (ok) {
            QCOMPARE(dataText(r, "memory_id"), stored.first().id);
            QCOMPARE(stored.first().importance, importance);
            QCOMPARE(stored.first().tags, tags);
        }
    }

    void memorySearch_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("lines");
        // Limits are pulled into the range 1 to 30: 0 becomes 1 and 100 becomes 30, and neither is
        // refused.
        QTest::newRow("limit 0 uses 1") << "{\"query\":\"猫\",\"limit\":0}" << 1;
        QTest::newRow("limit 100 uses 30") << "{\"query\":\"猫\",\"limit\":100}" << 30;
        QTest::newRow("limit as text") << "{\"query\":\"猫\",\"limit\":\"5\"}" << 5;
        QTest::newRow("default 8") << "{\"query\":\"猫\"}" << 8;
        // A blank or missing query lists memories without searching, with the same default of 8
        // lines.
        QTest::newRow("empty query is the index") << "{\"query\":\"  \"}" << 8;
        QTest::newRow("missing query is the index") << "{}" << 8;
    }
    void memorySearch() {
        QFETCH(QString, arguments);
        QFETCH(int, lines);
        Session s;
        // Forty entries exceed the largest limit of 30, so the line count is decided by the limit
        // and not by running out of matches. All share one kind and importance, so the suffix
        // check below holds whichever entry comes last.
        s.db->transaction([&] {
            for (int i = 0; i < 40; ++i)
                s.memories->save(MemoryEntry::create(QStringLiteral("猫的第 %1 件事").arg(i), 3,
                                                     MemoryKind::fact, std::nullopt, {}));
        });
        const ToolResult r = s.call(QStringLiteral("memory_search"), arguments);
        QVERIFY(r.ok);
        // Each memory takes one line and the texts hold no line break, so counting lines counts
        // results.
        QCOMPARE(r.content.split(QLatin1Char('\n')).size(), lines);
        QVERIFY(r.content.endsWith(QStringLiteral("  (fact, 重要度 3)")));
    }

    void memorySearchEdges() {
        Session s;
        QCOMPARE(s.call(QStringLiteral("memory_search"), QStringLiteral("{\"query\":\"狗\"}")).content,
                 QStringLiteral("没找到相关记忆。"));
        // A number as query is neither searched for nor treated as missing. The call fails, but
        // not as an argument error, so the usual prefix must be absent.
        const ToolResult wrongType =
            s.call(QStringLiteral("memory_search"), QStringLiteral("{\"query\":42}"));
        QVERIFY(!wrongType.ok);
        QVERIFY(!wrongType.content.startsWith(QStringLiteral("参数错误：")));
    }

    void reminderCreate_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("content");
        // The trailing space after the time is deliberate: it is trimmed before the format is
        // checked.
        QTest::newRow("set") << "{\"fire_at\":\"2026-09-26 15:00 \",\"say\":\"该交作业啦\"}" << true
                             << "设好了：9月26日 15:00提醒用户。";
        QTest::newRow("T separator")
            << "{\"fire_at\":\"2026-09-26T15:00\",\"say\":\"x\"}" << false
            << "参数错误：`fire_at` 格式不对：「2026-09-26T15:00」。要写成 `YYYY-MM-DD HH:MM`，例如 "
               "2026-09-26 15:00。";
        // 10:00:00 lies five seconds before kNow, so the current minute already counts as past.
        QTest::newRow("past minute")
            << "{\"fire_at\":\"2026-09-01 10:00\",\"say\":\"x\"}" << false
            << "参数错误：`fire_at` 是过去的时间（2026-09-01 10:00）。设不了已经过去的提醒。";
        QTest::newRow("missing say") << "{\"fire_at\":\"2026-09-26 15:00\"}" << false
                                     << "参数错误：缺少必填参数 `say`";
    }
    void reminderCreate() {
        QFETCH(QString, arguments);
        QFETCH(bool, ok);
        QFETCH(QString, content);
        Session s;
        const ToolResult r = s.call(QStringLiteral("reminder_create"), arguments);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.content, content);
        const QList<Reminder> pending = s.reminders->pending();
        QCOMPARE(pending.size(), ok ? 1 : 0);
        if (ok) {
            QCOMPARE(dataText(r, "reminder_id"), pending.first().id);
            // Only the "set" row succeeds, so its text can be written out here. What was passed as
            // "say" ends up both as the message and as the source text.
            QCOMPARE(pending.first().message, QStringLiteral("该交作业啦"));
            QCOMPARE(pending.first().sourceText, QStringLiteral("该交作业啦"));
            // The line arrives through the context's log callback and must carry the same id as
            // the stored reminder.
            QCOMPARE(s.log, QStringList{QStringLiteral("设了提醒 ") + pending.first().id +
                                        QStringLiteral(" → 2026-09-26 15:00:00.000")});
        }
    }

    void reminderList() {
        Session s;
        // The two empty answers differ: without fired reminders the tool can only say that none is
        // waiting, with them it can say that there are none at all.
        QCOMPARE(s.call(QStringLiteral("reminder_list")).content, QStringLiteral("现在没有待响的提醒。"));
        QCOMPARE(s.call(QStringLiteral("reminder_list"), QStringLiteral("{\"include_fired\":true}")).content,
                 QStringLiteral("一条提醒都没有。"));
        s.call(QStringLiteral("reminder_create"),
               QStringLiteral("{\"fire_at\":\"2026-09-26 15:00\",\"say\":\"交作业\"}"));
        // This one goes straight into the store, because reminder_create refuses a time before
        // kNow. State and firing time are therefore set by hand.
        Reminder fired = Reminder::create(QDateTime(QDate(2026, 8, 1), QTime(8, 0)), QStringLiteral("吃药"),
                                          kNow, QStringLiteral("吃药"));
        fired.state = ReminderState::fired;
        fired.firedAt = QDateTime(QDate(2026, 8, 1), QTime(8, 0));
        s.reminders->save(fired);
        // Only the boolean true counts.
        QCOMPARE(
            s.call(QStringLiteral("reminder_list"), QStringLiteral("{\"include_fired\":\"true\"}")).content,
            QStringLiteral("还没响的：\n- 2026-09-26 15:00｜交作业"));
        // Waiting reminders come first, then the fired ones under their own heading after a blank
        // line.
        QCOMPARE(s.call(QStringLiteral("reminder_list"), QStringLiteral("{\"include_fired\":true}")).content,
                 QStringLiteral(
                     "还没响的：\n- 2026-09-26 15:00｜交作业\n\n已经响过的：\n- 2026-08-01 08:00｜吃药"));
    }

    void skills() {
        Session s;
        QCOMPARE(s.call(QStringLiteral("skill_list")).content, QStringLiteral("当前没有可用技能。"));
        ToolResult r = s.call(QStringLiteral("skill_read"), QStringLiteral("{\"name\":\"web-research\"}"));
        QVERIFY(!r.ok);
        QCOMPARE(r.content, QStringLiteral("没有叫 `web-research` 的技能。可用的是：（无）"));

        SkillRegistry skills;
        // Registered as web-research, then empty, yet both the listing and the not-found message
        // below show empty first.
        skills.registerSkill(
            {QStringLiteral("web-research"), QStringLiteral("查"), QStringLiteral("1. 先想清楚")});
        skills.registerSkill({QStringLiteral("empty"), QStringLiteral("空"), QString()});
        Session t(skills);
        // Spaces around the name are trimmed, and the data carries the trimmed name. Case is not
        // forgiven, as the Web-Research call below shows.
        r = t.call(QStringLiteral("skill_read"), QStringLiteral("{\"name\":\"  web-research \"}"));
        QVERIFY(r.ok);
        QCOMPARE(r.content, QStringLiteral("# web-research\n\n1. 先想清楚"));
        QCOMPARE(dataText(r, "skill"), QStringLiteral("web-research"));
        QCOMPARE(t.call(QStringLiteral("skill_read"), QStringLiteral("{\"name\":\"empty\"}")).content,
                 QStringLiteral("# empty\n\n"));
        r = t.call(QStringLiteral("skill_read"), QStringLiteral("{\"name\":\"Web-Research\"}"));
        QCOMPARE(r.content, QStringLiteral("没有叫 `Web-Research` 的技能。可用的是：empty、web-research"));
        QCOMPARE(t.call(QStringLiteral("skill_list")).content,
                 QStringLiteral("- empty: 空\n- web-research: 查"));
    }

    void httpFetch_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("content");
        QTest::newRow("page") << "/p"
                              << "" << true << "标题\n\n正文";
        // A limit of 2 keeps the first two characters of the text and adds an ellipsis; the note
        // about the cut goes above it. The same number written as text works too.
        QTest::newRow("max_chars as text")
            << "/p"
            << ",\"max_chars\":\"2\"" << true << "（正文已截断到 2 字）\n\n标题…";
        // A fraction is cut towards zero, so 2.9 acts as 2 and not as 3.
        QTest::newRow("max_chars fraction")
            << "/p"
            << ",\"max_chars\":2.9" << true << "（正文已截断到 2 字）\n\n标题…";
        // A negative limit is not clamped to a small number but ignored, so the whole short page
        // comes back.
        QTest::newRow("max_chars negative uses the default") << "/p"
                                                             << ",\"max_chars\":-5" << true << "标题\n\n正文";
        QTest::newRow("max_chars boolean uses the default")
            << "/p"
            << ",\"max_chars\":true" << true << "标题\n\n正文";
        QTest::newRow("404") << "/missing"
                             << "" << false << "HTTP 404——这个地址抓不到内容。";
    }
    void httpFetch() {
        QFETCH(QString, path);
        QFETCH(QString, extra);
        QFETCH(bool, ok);
        QFETCH(QString, content);
        TestHttpServer server;
        // The expected text holds only the heading and the paragraph, so this page also checks
        // that the document title and the footer are left out.
        server.route(QStringLiteral("/p"), Response(200)
                                               .contentType("text/html; charset=utf-8")
                                               .body("<html><head><title>t</title></head><body><h1>标题</h1>"
                                                     "<p>正文</p><footer>版权</footer></body></html>"));
        Session s;
        const QString url = server.url(path).toString();
        // The URL is sent with a space on each side, and the data check below expects it without
        // them. The extra column is a raw JSON fragment that brings its own leading comma. Passing
        // both to one arg() call fills them in a single pass, so a percent sign in the URL cannot
        // be taken for a placeholder.
        const ToolResult r =
            s.call(QStringLiteral("http_fetch"), QStringLiteral("{\"url\":\" %1 \"%2}").arg(url, extra));
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.content, content);
        if (ok) {
            QCOMPARE(dumpJsonText(*r.data), QStringLiteral("{\"url\":\"%1\",\"status\":200}").arg(url));
        } else {
            // A failed fetch must not carry data, so a caller cannot mistake the URL for a page
            // that was read.
            QVERIFY(!r.data);
        }
    }

    void httpFetchHugeAndRefused() {
        TestHttpServer server;
        // 10 << 20 is 10,485,760, so the body is at least 10 MiB and far beyond the 512KB that the
        // tool reads.
        server.route(QStringLiteral("/big"),
                     Response(200).contentType("text/plain").repeat("abcdefgh", 10 << 20));
        Session s;
        ToolResult r =
            s.call(QStringLiteral("http_fetch"),
                   QStringLiteral("{\"url\":\"%1\"}").arg(server.url(QStringLiteral("/big")).toString()));
        QVERIFY(r.ok);
        // Two cuts apply one after the other, first to the bytes of the response and then to the
        // characters of the text, and each leaves its own note in that order.
        QVERIFY(r.content.startsWith(
            QStringLiteral("（响应过大，只取了前 512KB）\n（正文已截断到 8000 字）\n\nabcdefgh")));
        // 8001 is the 8000 characters kept plus the single ellipsis. The header is measured, not
        // counted by hand, so only its wording has to match.
        QCOMPARE(r.content.size(),
                 QStringLiteral("（响应过大，只取了前 512KB）\n（正文已截断到 8000 字）\n\n").size() + 8001);

        r = s.call(QStringLiteral("http_fetch"), QStringLiteral("{\"url\":\"ftp://example.com/a\"}"));
        QVERIFY(!r.ok);
        // Only the end of the message is pinned; it names the scheme that was refused.
        QVERIFY(r.content.endsWith(QStringLiteral("只支持 http/https，收到的是 ftp")));
        QCOMPARE(s.call(QStringLiteral("http_fetch"), QStringLiteral("{}")).content,
                 QStringLiteral("参数错误：缺少必填参数 `url`"));
    }
};

// The macro sets up a QCoreApplication without a GUI, and with it the event loop that the
// coroutines and the local server run on. The moc include must stay below the class, since the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCompanionTools)
#include "tst_companion_tools.moc"
