/*
 * Pins the wording of the texts that the built-in tools return: time, fetched pages, memories,
 * reminders and skills. Expected strings are compared whole, apart from one log line of which just
 * the ending is checked, so a change of punctuation or line feeds in the helpers fails here.
 * Inputs are built in memory and the current time is passed in as an argument, so neither network
 * nor clock affects the outcome. Table-driven slots get their rows from the slot of the same name
 * ending in _data, while the others hold their cases inline.
 */
#include "core/tools/builtin/tool_texts.h"

#include <QTest>

using namespace tavi;
using namespace tavi::tool_texts;

namespace {

// Builds a fetch result by hand, so that the answer text can be tested without a request. An empty
// content type leaves the optional field unset, which is how a row stands for a response without
// that header.
HttpFetchResult page(int status, const QString& body,
                     const QString& contentType = QStringLiteral("text/html"), bool truncated = false,
                     bool garbled = false) {
    HttpFetchResult r;
    r.status = status;
    r.body = body;
    if (!contentType.isEmpty())
        r.contentType = contentType;
    r.truncated = truncated;
    r.garbled = garbled;
    return r;
}

// Passes the message as the last argument too, and a fixed date as the third, so list tests depend
// on nothing but the due time and the message.
Reminder due(const QDateTime& at, const QString& message) {
    return Reminder::create(at, message, QDateTime(QDate(2026, 1, 1), QTime(0, 0)), message);
}

// Repeats the notice as a literal instead of taking it from the code under test, so a changed
// wording shows up as a failure.
const QString kGarbled = QStringLiteral(
    "注意：这个页面不是 UTF-8 编码（多半是 GBK），下面内容可能乱码。建议改用 browser_open 打开它。");
const QString kTooBig = QStringLiteral("（响应过大，只取了前 512KB）");

} // namespace

// Qt Test runs each private slot as a test of its own. In a _data slot the values of a row are
// streamed in the order the columns were added, so inserting a column means editing every row
// below it.
class TestToolTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timeLine() {
        // The namespace has to be spelled out: inside this class the slot's own name hides the
        // function. Seconds are dropped, not rounded, so 14:05:59 stays 14:05. Month and day carry
        // no leading zero, while hour and minute do.
        QCOMPARE(tool_texts::timeLine(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 59))),
                 QStringLiteral("2025年3月7日 星期五 14:05"));
        // A Sunday covers the last weekday in Qt's count, where Monday is 1 and Sunday 7, and
        // midnight must show as 00:00.
        QCOMPARE(tool_texts::timeLine(QDateTime(QDate(2026, 11, 15), QTime(0, 0))),
                 QStringLiteral("2026年11月15日 星期日 00:00"));
    }

    void fetchAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<bool>("garbled");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        // A failed status yields a fixed sentence with the code in it, and nothing of the body
        // gets into the answer.
        QTest::newRow("404") << 404 << "<p>x</p>"
                             << "text/html" << false << false << 8000 << false
                             << "HTTP 404——这个地址抓不到内容。";
        // Together with the 299 row this holds both edges of the accepted range: 199 is refused
        // and 299 still passes.
        QTest::newRow("199") << 199 << ""
                             << "" << false << false << 8000 << false << "HTTP 199——这个地址抓不到内容。";
        QTest::newRow("299 is fine") << 299 << "ok"
                                     << "text/plain" << false << false << 8000 << true << "ok";
        // The limit is inclusive: five characters under a limit of 5 come back with neither notice
        // nor ellipsis.
        QTest::newRow("exactly max") << 200 << "abcde"
                                     << "text/plain" << false << false << 5 << true << "abcde";
        // The sixth character triggers the cut. The notice goes first, then an empty line, then
        // five characters and an ellipsis that is not counted in the 5.
        QTest::newRow("one over max")
            << 200 << "abcdef"
            << "text/plain" << false << false << 5 << true << "（正文已截断到 5 字）\n\nabcde…";
        // A limit of zero still gives a successful answer, made up of the notice and a bare
        // ellipsis.
        QTest::newRow("max 0") << 200 << "a"
                               << "text/plain" << false << false << 0 << true << "（正文已截断到 0 字）\n\n…";
        // When all three notices apply they keep this order: encoding, response size, character
        // limit. A single line feed parts them, and one empty line parts the last from the body.
        QTest::newRow("notices in order") << 200 << "abcdef"
                                          << "text/plain" << true << true << 3 << true
                                          << kGarbled + "\n" + kTooBig + "\n（正文已截断到 3 字）\n\nabc…";
        // The start of the body outweighs the declared plain type, despite leading blanks and
        // upper-case letters, so the tags are stripped.
        QTest::newRow("plain type but HTML body")
            << 200 << "  <HTML><body><p>a</p><p>b</p>"
            << "text/plain" << false << false << 8000 << true << "a\n\nb";
        QTest::newRow("no type, doctype") << 200 << "<!doctype html><div>x</div>"
                                          << "" << false << false << 8000 << true << "x";
        QTest::newRow("JSON unchanged")
            << 200 << "{\"a\": 1}"
            << "application/json" << false << false << 8000 << true << "{\"a\": 1}";
        // A page whose text sits only in removed elements still counts as fetched: ok stays true
        // although no text is left.
        QTest::newRow("text only in script, nav, footer")
            << 200 << "<html><body><script>x()</script><nav>n</nav><footer>f</footer></body></html>"
            << "text/html" << false << false << 8000 << true << "";
        QTest::newRow("empty body") << 200 << ""
                                    << "" << false << false << 8000 << true << "";
    }
    void fetchAnswer() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, contentType);
        QFETCH(bool, truncated);
        QFETCH(bool, garbled);
        QFETCH(int, maxChars);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        const FetchAnswer answer =
            tool_texts::fetchAnswer(page(status, body, contentType, truncated, garbled), maxChars);
        QCOMPARE(answer.ok, ok);
        QCOMPARE(answer.text, text);
    }

    void memoryKind() {
        // An empty optional means that the kind is accepted.
        QCOMPARE(memoryKindError(QStringLiteral("relation")), std::nullopt);
        // Kinds are matched with case, so a capital letter is enough for refusal. The error lists
        // the allowed kinds and quotes the input as received.
        QCOMPARE(memoryKindError(QStringLiteral("Fact")),
                 std::optional<QString>(QStringLiteral(
                     "`kind` 只能是 fact/preference/event/relation/summary，收到的是 \"Fact\"")));
    }

    void memoryTags_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("tags");
        // The first six of the eight are kept, in their order; the surplus is dropped without an
        // error.
        QTest::newRow("eight texts keep six") << "[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\"]"
                                              << QStringList{"1", "2", "3", "4", "5", "6"};
        // A lone text is not taken as a list of one, so it gives no tags.
        QTest::newRow("single text") << "\"猫\"" << QStringList{};
        // Entries that are not texts are skipped one by one, without spoiling the rest. Blanks
        // around a tag and repeated tags are left as they are.
        QTest::newRow("mixed") << "[\"猫\", 3, null, \" 狗 \", \"猫\"]" << QStringList{"猫", " 狗 ", "猫"};
        QTest::newRow("object") << "{\"a\":\"b\"}" << QStringList{};
    }
    void memoryTags() {
        QFETCH(QString, json);
        QFETCH(QStringList, tags);
        // The parse result is dereferenced unchecked, so each row must hold valid JSON.
        QCOMPARE(tool_texts::memoryTags(*parseJson(json)), tags);
    }

    void memorySearch() {
        QCOMPARE(memorySearchText({}), QStringLiteral("没找到相关记忆。"));
        MemoryEntry a = MemoryEntry::create(QStringLiteral("养了一只猫"), 4, MemoryKind::fact,
                                            QStringLiteral("用户"), {});
        MemoryEntry b =
            MemoryEntry::create(QStringLiteral("不吃香菜"), 3, MemoryKind::preference, std::nullopt, {});
        // The subject appears in brackets only if there is one; the second entry has none and
        // starts straight with its content.
        QCOMPARE(memorySearchText({a, b}),
                 QStringLiteral("[用户] 养了一只猫  (fact, 重要度 4)\n不吃香菜  (preference, 重要度 3)"));
        // A row stored before memories were bounded comes back cut to the bound.
        const MemoryEntry old =
            MemoryEntry::create(QString(300000, u'c'), 3, MemoryKind::fact, QString(300000, u's'), {});
        // Subject and content are bounded separately: each 300000-character text shrinks to
        // kMaxMemoryChars plus an ellipsis, and the closing bracket, kind and weight survive the
        // cut.
        QCOMPARE(memorySearchText({old}), u'[' + QString(kMaxMemoryChars, u's') + QStringLiteral("…] ") +
                                              QString(kMaxMemoryChars, u'c') +
                                              QStringLiteral("…  (fact, 重要度 3)"));
    }

    void planReminder_data() {
        QTest::addColumn<QString>("fireAt");
        QTest::addColumn<QString>("error");
        QTest::newRow("accepted") << "2026-09-26 15:00"
                                  << "";
        // The month lacks its leading zero, so the text already fails on its shape, before the
        // numbers matter.
        QTest::newRow("format")
            << "2026-9-26 15:00"
            << "`fire_at` 格式不对：「2026-9-26 15:00」。要写成 `YYYY-MM-DD HH:MM`，例如 2026-09-26 15:00。";
        // The shape is right but there is no month 13, which has its own message, distinct from
        // the next row, where each number is plausible and only the combination is no real date.
        QTest::newRow("range") << "2026-13-01 10:00"
                               << "`fire_at` 里的数字越界了：「2026-13-01 10:00」。";
        QTest::newRow("not a date") << "2026-02-30 10:00"
                                    << "`fire_at` 不是真实存在的日期：「2026-02-30 10:00」。";
        // One minute and five seconds before the test's current time of 10:00:05.
        QTest::newRow("past") << "2026-09-01 09:59"
                              << "`fire_at` 是过去的时间（2026-09-01 09:59）。设不了已经过去的提醒。";
        // This lies 367 days after the test's current date, just past the one-year limit.
        QTest::newRow("too far")
            << "2027-09-03 10:00"
            << "`fire_at` 太远了（2027-09-03 10:00）。最多只能设一年以内——这个多半是年份写错了，确认一下。";
    }
    void planReminder() {
        QFETCH(QString, fireAt);
        QFETCH(QString, error);
        const QDateTime now(QDate(2026, 9, 1), QTime(10, 0, 5));
        const ReminderPlan plan =
            tool_texts::planReminder(fireAt, QStringLiteral("交作业"), std::nullopt, now);
        QCOMPARE(plan.error, error);
        // A plan holds either a reminder or an error, never both and never neither.
        QCOMPARE(plan.reminder.has_value(), error.isEmpty());
        if (plan.reminder) {
            QCOMPARE(plan.reminder->createdAt, now);
            QCOMPARE(reminderCreatedText(*plan.reminder, plan.note),
                     QStringLiteral("设好了：9月26日 15:00提醒用户。"));
            // The log line ends in the full due time down to milliseconds, unlike the reply to the
            // user, which leaves out the year.
            QVERIFY(reminderLogLine(*plan.reminder).endsWith(QStringLiteral(" → 2026-09-26 15:00:00.000")));
        }
    }

    void longSayIsCutButKeptAsSource() {
        // Each character is a single UTF-16 unit, so left(200) below counts whole characters.
        const QString say = QString(250, QChar(0x5B57));
        const QDateTime now(QDate(2026, 9, 1), QTime(10, 0));
        ReminderPlan plan =
            tool_texts::planReminder(QStringLiteral("2026-09-26 15:00"), say, std::nullopt, now);
        // Only the message is shortened to 200. With no separate source given, the full 250
        // characters are kept as the source text, and the note tells that the message was cut.
        QCOMPARE(plan.reminder->message, say.left(200));
        QCOMPARE(plan.reminder->sourceText, say);
        QCOMPARE(reminderCreatedText(*plan.reminder, plan.note),
                 QStringLiteral("设好了：9月26日 15:00提醒用户。\n（原话太长，截到 200 字了）"));
        // An explicitly given source takes precedence over the uncut message.
        plan = tool_texts::planReminder(QStringLiteral("2026-09-26 15:00"), say, QStringLiteral("原话"), now);
        QCOMPARE(plan.reminder->sourceText, QStringLiteral("原话"));
    }

    void reminderList() {
        // The flag says whether reminders that already fired were asked for, and it decides which
        // sentence stands for an empty list.
        QCOMPARE(reminderListText({}, {}, false), QStringLiteral("现在没有待响的提醒。"));
        QCOMPARE(reminderListText({}, {}, true), QStringLiteral("一条提醒都没有。"));
        const Reminder p = due(QDateTime(QDate(2026, 9, 26), QTime(15, 0)), QStringLiteral("交作业"));
        Reminder f = due(QDateTime(QDate(2026, 8, 1), QTime(8, 5)), QStringLiteral("吃药"));
        // Fired one minute after it was due, to show that the list prints the due time 08:05 and
        // not 08:06.
        f.firedAt = QDateTime(QDate(2026, 8, 1), QTime(8, 6));
        QCOMPARE(reminderListText({p}, {}, false), QStringLiteral("还没响的：\n- 2026-09-26 15:00｜交作业"));
        QCOMPARE(reminderListText({p}, {f}, true),
                 QStringLiteral(
                     "还没响的：\n- 2026-09-26 15:00｜交作业\n\n已经响过的：\n- 2026-08-01 08:05｜吃药"));
        // A group without entries loses its heading as well, and no empty line is left in its
        // place.
        QCOMPARE(reminderListText({}, {f}, true), QStringLiteral("已经响过的：\n- 2026-08-01 08:05｜吃药"));
    }

    void skills() {
        SkillRegistry empty;
        QCOMPARE(skillListText(empty), QStringLiteral("当前没有可用技能。"));
        QCOMPARE(skillNotFoundText(empty, QStringLiteral("x")),
                 QStringLiteral("没有叫 `x` 的技能。可用的是：（无）"));
        SkillRegistry registry;
        // Registered in reverse order on purpose of the check below: the list must come out sorted
        // by name. The empty body leaves just the heading and an empty line when the skill is
        // read.
        registry.registerSkill({QStringLiteral("web-research"), QStringLiteral("查"), QString()});
        registry.registerSkill(
            {QStringLiteral("browser-task"), QStringLiteral("浏览"), QStringLiteral("步骤")});
        QCOMPARE(skillListText(registry), QStringLiteral("- browser-task: 浏览\n- web-research: 查"));
        QCOMPARE(skillNotFoundText(registry, QStringLiteral("Web-research")),
                 QStringLiteral("没有叫 `Web-research` 的技能。可用的是：browser-task、web-research"));
        QCOMPARE(skillReadText(*registry.find(QStringLiteral("web-research"))),
                 QStringLiteral("# web-research\n\n"));
    }
};

// Starts a QCoreApplication, so no display is needed. The generated moc source has to follow the
// class, because it needs the full definition.
QTEST_GUILESS_MAIN(TestToolTexts)
#include "tst_tool_texts.moc"
