/*
 * Runs the real tavi-cli executable in a fresh CliHome per test function or data row and checks
 * its exit codes, its output and what it leaves on disk. Commands are separate processes, so
 * whatever one test carries from step to step passes through the files in userdata. Where stored
 * data is needed, a test first runs a command that creates the database, then writes to it through
 * the store classes and reads it back through the commands. The expected exit codes are 0 for
 * success, 2 for a wrong command line and 1 for a well-formed command that fails.
 */
#include "cli_run.h"
#include "core/util/json.h"
#include "services/storage/db_schema.h"
#include "services/storage/memory_store.h"
#include "services/storage/message_store.h"
#include "services/storage/reminder_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>

using namespace tavi;
using namespace tavi::test;

namespace {

// An unparsable line becomes a default Json, so no empty optional is dereferenced.
Json jsonOf(const QByteArray& line) {
    const auto parsed = parseJson(line);
    return parsed.value_or(Json());
}

// The fallback text differs from an empty string, so a failed comparison shows whether the field
// was absent or just empty.
QString str(const Json& object, const char* key) {
    return jsonString(object, key).value_or(QStringLiteral("<missing>"));
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is a complete command line that must be turned down as wrong usage; badUsage() runs
    // once per row, with a new CliHome.
    void badUsage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"dance"};
        QTest::newRow("chat without text") << QStringList{"chat", "--json"};
        QTest::newRow("image without file") << QStringList{"chat", "hi", "--image"};
        QTest::newRow("unknown option") << QStringList{"history", "--yaml"};
        QTest::newRow("unknown provider") << QStringList{"set", "provider", "skynet"};
        QTest::newRow("temperature not a number") << QStringList{"set", "temperature", "warm"};
        // A valid number, unlike the row above, so it reaches the range check and not the parsing
        // one.
        QTest::newRow("temperature out of range") << QStringList{"set", "temperature", "7"};
        QTest::newRow("unknown setting") << QStringList{"set", "colour", "blue"};
        QTest::newRow("key without action") << QStringList{"key"};
        // The key is expected on stdin, so an extra argument is wrong usage; badUsage() also
        // checks that this text isn't echoed.
        QTest::newRow("key on the command line") << QStringList{"key", "set", "sk-secret"};
        QTest::newRow("memory delete without id") << QStringList{"memory", "delete"};
        QTest::newRow("skills show without name") << QStringList{"skills", "show"};
        QTest::newRow("reminders cancel without id") << QStringList{"reminders", "cancel"};
        // A query made of blanks counts as no words at all.
        QTest::newRow("search without words") << QStringList{"search", "  ", "--json"};
        QTest::newRow("export without id") << QStringList{"export", "--format", "md"};
        QTest::newRow("export in another format") << QStringList{"export", "conv_x", "--format", "pdf"};
        QTest::newRow("export without output file") << QStringList{"export", "conv_x", "-o"};
        QTest::newRow("import without file") << QStringList{"import"};
        // Each option is valid alone; giving both is the mistake, as one asks for a new
        // conversation and the other names an existing one.
        QTest::newRow("chat both new and given") << QStringList{"chat", "--new", "--conversation", "c", "hi"};
        QTest::newRow("history of no conversation given") << QStringList{"history", "--conversation"};
    }
    void badUsage() {
        QFETCH(QStringList, args);
        CliHome home;
        const CliResult r = home.run(args);
        QCOMPARE(r.exitCode, 2);
        // Either sign of a usage message will do: the program's name on stderr or the usage
        // heading on stdout.
        QVERIFY(r.errText().contains(QStringLiteral("tavi-cli")) ||
                r.outText().contains(QStringLiteral("用法")));
        // Both streams are searched, because an error message that quotes the offending argument
        // would put the key on the terminal. For the rows without a key these two checks hold
        // trivially.
        QVERIFY(!r.outText().contains(QStringLiteral("sk-secret")));
        QVERIFY(!r.errText().contains(QStringLiteral("sk-secret")));
    }

    // The command line is read by QCommandLineParser, whose own messages are English: each mistake is still
    // named in the interface's words, before anything is opened.
    void usageErrorsSayWhatWasWrong_data() {
        QTest::addColumn<QStringList>("args");
        // The text is looked for as a part of stderr, so more may be printed around it.
        QTest::addColumn<QString>("said");
        QTest::newRow("unknown option") << QStringList{"history", "--yaml"} << "不认识的选项：--yaml";
        QTest::newRow("unknown short option") << QStringList{"memory", "list", "-x"} << "不认识的选项：-x";
        // Here --json is a plain switch, so a value attached with an equals sign is an error of
        // its own and not an unknown option.
        QTest::newRow("option given a value it does not take")
            << QStringList{"history", "--json=yes"} << "选项不带值：--json=yes";
        QTest::newRow("value left out") << QStringList{"chat", "hi", "--image"} << "--image 后面要跟一个值。";
        QTest::newRow("words left over") << QStringList{"history", "all"} << "多余的参数：all";
    }
    void usageErrorsSayWhatWasWrong() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        CliHome home;
        const CliResult r = home.run(args);
        QCOMPARE(r.exitCode, 2);
        // The second argument prints the actual stderr when the expected words are absent.
        QVERIFY2(r.errText().contains(said), qPrintable(r.errText()));
    }

    // Each value is set by its own process and read back by another, so the settings output can be
    // right only if all of them were saved to disk and none overwrote another.
    void settingsAndKeyRoundTrip() {
        CliHome home;
        QCOMPARE(home.run({"set", "provider", "custom"}).exitCode, 0);
        QCOMPARE(home.run({"set", "base-url", "http://127.0.0.1:9/v1"}).exitCode, 0);
        QCOMPARE(home.run({"set", "model", "tiny-model"}).exitCode, 0);
        QCOMPARE(home.run({"set", "temperature", "1.25"}).exitCode, 0);
        QCOMPARE(home.run({"set", "persona", "你是一只猫。"}).exitCode, 0);
        QCOMPARE(home.run({"set", "stream-reasoning", "off"}).exitCode, 0);
        QVERIFY(QFile::exists(home.userData() + QStringLiteral("/shared_preferences.json")));

        // The key goes in through stdin with blanks and a newline around it. The key_length of 15
        // checked further down is the length of sk-cli-test-key alone, which shows that the
        // surroundings were trimmed.
        const CliResult saved = home.run({"key", "set"}, "  sk-cli-test-key \n");
        QCOMPARE(saved.exitCode, 0);
        // Neither the confirmation here nor the settings output below may contain even the start
        // of the key.
        QVERIFY(!saved.outText().contains(QStringLiteral("sk-cli")));

        const CliResult shown = home.run({"settings", "--json"});
        QCOMPARE(shown.exitCode, 0);
        QVERIFY(!shown.outText().contains(QStringLiteral("sk-cli")));
        const Json s = jsonOf(shown.lines().value(0));
        QCOMPARE(str(s, "provider_id"), QStringLiteral("custom"));
        QCOMPARE(str(s, "model"), QStringLiteral("tiny-model"));
        QCOMPARE(str(s, "base_url"), QStringLiteral("http://127.0.0.1:9/v1"));
        // The fallbacks given to value() here and below differ from the expected results, so a
        // field absent from the output fails the test: 0.0 against 1.25, true against false.
        QCOMPARE(s.value("temperature", 0.0), 1.25);
        QCOMPARE(str(s, "persona_override"), QStringLiteral("你是一只猫。"));
        QCOMPARE(s.value("stream_reasoning", true), false);
        QCOMPARE(s.value("has_key", false), true);
        QCOMPARE(s.value("key_length", 0), 15);

        // Blanks and a newline trim down to nothing. The command line itself is well formed, so
        // the exit code is 1 and not 2.
        const CliResult emptyKey = home.run({"key", "set"}, " \n");
        QCOMPARE(emptyKey.exitCode, 1);
        QVERIFY(emptyKey.errText().contains(QStringLiteral("Key 不能是空的。")));

        QCOMPARE(home.run({"key", "clear"}).exitCode, 0);
        // Asking for the status succeeds even when no key is set; the answer is in the text, not
        // in the exit code.
        const CliResult status = home.run({"key", "status"});
        QCOMPARE(status.exitCode, 0);
        QVERIFY(status.outText().contains(QStringLiteral("未设置")));
    }

    void chatWithoutKeyFails() {
        CliHome home;
        QCOMPARE(home.run({"set", "provider", "ollama"}).exitCode, 0);
        // The exit code is left unchecked, since what matters is that no key is set when chat
        // runs.
        home.run({"key", "clear"});
        const CliResult r = home.run({"chat", "--json", "你好"});
        QCOMPARE(r.exitCode, 1);
        // In JSON mode the failure is itself an event on stdout, and the single line shows that no
        // other event came before it.
        QCOMPARE(r.lines().size(), 1);
        const Json e = jsonOf(r.lines().first());
        QCOMPARE(str(e, "event"), QStringLiteral("error"));
        QCOMPARE(str(e, "message"), QStringLiteral("还没设置 API Key。去「设置」里填一个就能开始聊了。"));
        // The refused message must not have been stored either, or the history would show a
        // question without an answer.
        QCOMPARE(home.run({"history", "--json"}).lines().size(), 0);
    }

    // The storage commands run in tavi-cli itself; the others are the whole program's, beside it.
    void storageCommandsRunWithoutTheWholeProgram() {
        // With an empty path the constructor of CliHome copies no second program, so there would
        // be nothing to remove.
        if (QStringLiteral(TAVI_CLI_FULL_PATH).isEmpty())
            QSKIP("tavi-cli is the whole program here");
        CliHome home;
        // Has to run before the removal: settings is one of the commands that need tavi-cli-full,
        // as the second loop shows.
        QCOMPARE(home.run({"settings"}).exitCode, 0);
        QVERIFY(QFile::remove(QFileInfo(home.exe()).dir().filePath(QStringLiteral("tavi-cli-full"))));
        // All of these read the stores, which are still empty; finding nothing is a success with
        // exit code 0.
        for (const QStringList& args :
             {QStringList{"history", "--json"}, QStringList{"conversations"}, QStringList{"search", "咖啡"},
              QStringList{"memory", "list"}, QStringList{"reminders"}}) {
            const CliResult r = home.run(args);
            QVERIFY2(r.exitCode == 0,
                     qPrintable(args.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(r.err)));
        }
        // Wrong usage and an empty command line also depend on the whole program for their
        // message. Without it they end with 1 and the name of the absent program, not with the 2
        // that badUsage() expects.
        for (const QStringList& args :
             {QStringList{"settings"}, QStringList{"history", "--yaml"}, QStringList{}}) {
            const CliResult r = home.run(args);
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("找不到 tavi-cli-full")),
                     r.err.constData());
        }
    }

    void storedDataCommands() {
        CliHome home;
        QCOMPARE(home.run({"settings"}).exitCode, 0); // creates the data root and the database
        {
            // The enclosing braces matter: the stores and this handle go out of scope before the
            // next tavi-cli process opens the same file.
            auto db = Database::open(home.dbPath(), DbSchema::openOptions());
            SqliteMemoryStore memories(db);
            memories.save(MemoryEntry::create(QStringLiteral("用户喜欢乌龙茶"), 5, MemoryKind::preference,
                                              std::nullopt, {QStringLiteral("饮品")}));
            memories.save(
                MemoryEntry::create(QStringLiteral("用户住在杭州"), 3, MemoryKind::fact, std::nullopt, {}));
            SqliteReminderStore reminders(db);
            const QDateTime now = QDateTime::currentDateTime();
            reminders.save(Reminder::create(now.addDays(1), QStringLiteral("喝水"), now,
                                            QStringLiteral("明天提醒我喝水")));
            // Due yesterday and created the day before that. The state and the firing time are set
            // by hand, because no reminder actually fires in this test.
            Reminder fired =
                Reminder::create(now.addDays(-1), QStringLiteral("开会"), now.addDays(-2), QString());
            fired.state = ReminderState::fired;
            fired.firedAt = now.addDays(-1);
            reminders.save(fired);
            SqliteMessageStore messages(db);
            ChatMessage user = ChatMessage::user(QStringLiteral("你好"));
            ChatMessage answer = ChatMessage::assistant(QStringLiteral("你好呀"), QStringLiteral("想一想"));
            answer.promptTokens = 1234;
            answer.completionTokens = 567;
            messages.append({user, answer});
        }

        const CliResult list = home.run({"memory", "--json"});
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(list.lines().size(), 2);
        const Json first = jsonOf(list.lines().first());
        QCOMPARE(str(first, "content"), QStringLiteral("用户喜欢乌龙茶"));
        QCOMPARE(str(first, "kind"), QStringLiteral("preference"));
        // The id is generated when the entry is created, so the test takes it from the listing.
        const QString id = str(first, "id");

        const CliResult found = home.run({"memory", "search", "杭州", "--json"});
        QCOMPARE(found.lines().size(), 1);
        QCOMPARE(str(jsonOf(found.lines().first()), "content"), QStringLiteral("用户住在杭州"));

        QCOMPARE(home.run({"memory", "delete", id}).exitCode, 0);
        // The second deletion finds no such entry and fails, which also shows that the first one
        // really removed it.
        QCOMPARE(home.run({"memory", "delete", id}).exitCode, 1);
        QCOMPARE(home.run({"memory", "list", "--json"}).lines().size(), 1);

        // Without --all only the pending reminder is listed; the fired one appears in the next
        // listing.
        const CliResult pending = home.run({"reminders", "--json"});
        QCOMPARE(pending.lines().size(), 1);
        QCOMPARE(str(jsonOf(pending.lines().first()), "message"), QStringLiteral("喝水"));
        QCOMPARE(str(jsonOf(pending.lines().first()), "state"), QStringLiteral("pending"));
        const CliResult all = home.run({"reminders", "--all", "--json"});
        QCOMPARE(all.lines().size(), 2);
        // Relies on the order of the listing, the pending reminder first and the fired one second.
        // If that order changed, the cancel checks below would act on the wrong ids.
        const QString pendingId = str(jsonOf(all.lines().at(0)), "id");
        const QString firedId = str(jsonOf(all.lines().at(1)), "id");
        QCOMPARE(home.run({"reminders", "cancel", pendingId}).exitCode, 0);
        QCOMPARE(home.run({"reminders", "--json"}).lines().size(), 0);
        // Cancelling twice is a success both times, unlike deleting a memory twice.
        QCOMPARE(home.run({"reminders", "cancel", pendingId}).exitCode, 0);
        const CliResult onFired = home.run({"reminders", "cancel", firedId});
        QCOMPARE(onFired.exitCode, 1);
        QVERIFY(onFired.errText().contains(QStringLiteral("已经响过了")));
        // The cancelled reminder is gone even from --all, so of the two just the fired one is
        // left.
        QCOMPARE(home.run({"reminders", "--all", "--json"}).lines().size(), 1);
        // An id that was never stored is an error, in contrast to the id cancelled twice above.
        const CliResult unknown = home.run({"reminders", "cancel", "rem_nobody"});
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY(unknown.errText().contains(QStringLiteral("没有这条提醒：rem_nobody")));

        const CliResult history = home.run({"history", "--json"});
        QCOMPARE(history.lines().size(), 2);
        // The messages come in the order they were appended, so index 1 is the assistant's reply.
        const Json reply = jsonOf(history.lines().at(1));
        QCOMPARE(str(reply, "role"), QStringLiteral("assistant"));
        QCOMPARE(str(reply, "reasoning"), QStringLiteral("想一想"));
        // Only the presence of these keys is checked; their values may be null or differ from run
        // to run.
        QVERIFY(reply.contains("tool_call_id") && reply.contains("created_at") && reply.contains("origin"));
        // What the reply cost, in the store's own column names; nothing for the user's message.
        QCOMPARE(reply.at("prompt_tokens"), Json(1234));
        QCOMPARE(reply.at("completion_tokens"), Json(567));
        // at() needs the key to exist, so the user's message must carry the column with a null and
        // not leave it out.
        QVERIFY(jsonOf(history.lines().at(0)).at("prompt_tokens").is_null());

        // The exit code alone wouldn't show that anything was deleted, hence the second look at
        // the history.
        QCOMPARE(home.run({"clear"}).exitCode, 0);
        QCOMPARE(home.run({"history", "--json"}).lines().size(), 0);
    }

    // Several conversations from the command line: listed (pinned first, then newest), searched, one's
    // history read, exported in both forms (to standard output byte for byte, or to a file) and imported
    // again as a new one with equal messages; unknown ids fail with the reason.
    void conversationCommands() {
        CliHome home;
        QCOMPARE(home.run({"settings"}).exitCode, 0);
        QString older, newer;
        {
            auto db = Database::open(home.dbPath(), DbSchema::openOptions());
            SqliteMessageStore messages(db);
            ChatMessage question = ChatMessage::user(QStringLiteral("阳台种番茄要注意什么"));
            // Fixed times of 1000, 2000 and 3000 make the order of conversations independent of
            // how fast the test runs.
            question.createdAt = 1000;
            ChatMessage answer =
                ChatMessage::assistant(QStringLiteral("番茄要晒足太阳"), QStringLiteral("想想"));
            answer.createdAt = 2000;
            messages.append({question, answer});
            older = messages.conversationId();
            // Moves the store on to another conversation: the id read before this belongs to the
            // first two messages, the one read below to the third.
            messages.startNew();
            ChatMessage other = ChatMessage::user(QStringLiteral("Python 怎么去重"));
            other.createdAt = 3000;
            messages.append({other});
            newer = messages.conversationId();
        }

        const CliResult list = home.run({"conversations", "--json"});
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(list.lines().size(), 2);
        // The last messages are from 3000 and 2000, so the conversation created second is listed
        // first.
        QCOMPARE(str(jsonOf(list.lines().at(0)), "id"), newer);
        // No title was ever set; the listing shows the text of the first user message.
        QCOMPARE(str(jsonOf(list.lines().at(1)), "title"), QStringLiteral("阳台种番茄要注意什么"));
        QVERIFY(home.run({"conversations"}).outText().contains(QStringLiteral("Python 怎么去重")));

        const CliResult found = home.run({"search", "番茄", "--json"});
        QCOMPARE(found.exitCode, 0);
        // Both messages of the older conversation contain the word, and the assistant's answer is
        // expected as the first hit.
        QCOMPARE(found.lines().size(), 2);
        const Json hit = jsonOf(found.lines().at(0));
        QCOMPARE(str(hit, "conversation_id"), older);
        QCOMPARE(str(hit, "role"), QStringLiteral("assistant"));
        QCOMPARE(str(hit, "snippet"), QStringLiteral("番茄要晒足太阳"));
        // A single mark, 0 and 2, for the two characters of the word at the very start of the
        // snippet.
        QCOMPARE(hit.at("marks"), Json::array({Json::array({0, 2})}));
        // The stored text has a capital P, so the search must ignore case.
        QCOMPARE(home.run({"search", "python", "--json"}).lines().size(), 1);
        // Two words, given in the opposite order to the text. The question contains both, and the
        // plain output puts brackets around each match.
        QVERIFY(home.run({"search", "番茄", "阳台"})
                    .outText()
                    .contains(QStringLiteral("你：【阳台】种【番茄】")));
        // No match is an empty result rather than an error object or a line saying so.
        QCOMPARE(home.run({"search", "火星", "--json"}).lines().size(), 0);

        QCOMPARE(home.run({"history", "--json"}).lines().size(), 1); // the latest conversation, as before
        const CliResult history = home.run({"history", "--conversation", older, "--json"});
        QCOMPARE(history.lines().size(), 2);
        QCOMPARE(str(jsonOf(history.lines().at(1)), "reasoning"), QStringLiteral("想想"));
        const CliResult unknown = home.run({"history", "--conversation", "conv_nobody"});
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY(unknown.errText().contains(QStringLiteral("没有这个对话：conv_nobody")));

        const CliResult md = home.run({"export", older, "--format", "md"});
        QCOMPARE(md.exitCode, 0);
        // The title becomes the top heading, and the newline in the expected text makes sure that
        // nothing follows it on that line.
        QVERIFY(md.outText().startsWith(QStringLiteral("# 阳台种番茄要注意什么\n")));
        QVERIFY(md.outText().contains(QStringLiteral("**Tavi**")));
        const CliResult json = home.run({"export", older, "--format", "json"});
        QCOMPARE(json.exitCode, 0);
        // Inside the temporary folder, so the file disappears together with the CliHome.
        const QString file = QDir(home.home()).filePath(QStringLiteral("out.json"));
        QCOMPARE(home.run({"export", older, "--format", "json", "-o", file}).exitCode, 0);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Compares raw bytes, not parsed JSON: the file and standard output have to be the same
        // down to the last newline.
        QCOMPARE(written.readAll(), json.out);
        // The format is valid and the id is not, so this is a failure with 1 and not wrong usage.
        QCOMPARE(home.run({"export", "conv_nobody", "--format", "json"}).exitCode, 1);

        const CliResult imported = home.run({"import", file});
        QCOMPARE(imported.exitCode, 0);
        QVERIFY(imported.outText().contains(QStringLiteral("阳台种番茄要注意什么")));
        const QList<QByteArray> after = home.run({"conversations", "--json"}).lines();
        // The import adds a third conversation, although the original with the same content is
        // still there.
        QCOMPARE(after.size(), 3);
        QString copy;
        // The listing doesn't say which conversation was imported, so its id is found by
        // elimination: the one that is neither of the two known.
        for (const QByteArray& line : after) {
            const QString id = str(jsonOf(line), "id");
            if (id != older && id != newer)
                copy = id;
        }
        QVERIFY(!copy.isEmpty());
        // The import has to print the new id, since a user needs it for commands such as history
        // or export.
        QVERIFY(imported.outText().contains(copy));
        // Listed by the time of its last message, which it keeps: behind the newer conversation.
        QCOMPARE(str(jsonOf(after.at(0)), "id"), newer);
        auto db = Database::open(home.dbPath(), DbSchema::openOptions());
        SqliteMessageStore messages(db);
        // Read through the store and not through the commands, so that whole messages can be
        // compared and not just the printed fields.
        const QList<ChatMessage> original = messages.allOf(older), back = messages.allOf(copy);
        QCOMPARE(back.size(), original.size());
        for (qsizetype i = 0; i < back.size(); ++i) {
            // Everything but the id must survive export and import, including the times and the
            // reasoning. Taking over the id of the copy lets one comparison cover all that
            // ChatMessage's equality looks at.
            ChatMessage expected = original.at(i);
            expected.id = back.at(i).id; // the original still holds its ids
            QCOMPARE(back.at(i), expected);
        }
        // The database is a file that exists and can be read but is no export, so this reaches the
        // check of the content and not the one for an absent file.
        const CliResult broken = home.run({"import", home.dbPath()});
        QCOMPARE(broken.exitCode, 1);
        QVERIFY(broken.errText().contains(QStringLiteral("导入不了")));
    }

    // A database from a newer release: refused with the reason, exit 1, and the file keeps its version.
    void newerDatabaseIsRefused() {
        CliHome home;
        QCOMPARE(home.run({"settings"}).exitCode, 0);
        // Uses the sqlite3 library directly, so the version can be changed without going through
        // the program's own way of opening the database. The connection is closed again before
        // tavi-cli runs.
        const auto exec = [&](const char* sql) {
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(home.dbPath().toUtf8().constData(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        };
        // The number just has to be higher than the schema version this program knows.
        exec("PRAGMA user_version = 99");
        const CliResult r = home.run({"history", "--json"});
        QCOMPARE(r.exitCode, 1);
        // Nothing may reach standard output, where a script would take it for history lines; the
        // reason belongs on stderr.
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.errText().contains(QStringLiteral("来自更新版本的 Tavi")), qPrintable(r.errText()));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(home.dbPath().toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // Reads the version back with plain SQL, to show that the refused run neither migrated the
        // file nor reset its version.
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        const int version = sqlite3_column_int(st, 0);
        // The value is copied out first, because the column belongs to the statement, and the
        // statement is finalized before the close, because sqlite3_close() refuses while one is
        // open.
        sqlite3_finalize(st);
        sqlite3_close(db);
        QCOMPARE(version, 99);
    }

    void skillsCommands() {
        CliHome home;
        // No other command has run before this one, so skills itself must create the data folder
        // and put the bundled skills into it; the file checked below proves that it did.
        const CliResult list = home.run({"skills", "--json"});
        QCOMPARE(list.exitCode, 0);
        // Tied to the number of bundled skills: adding or removing one means changing this number.
        QCOMPARE(list.lines().size(), 5);
        QVERIFY(QFile::exists(home.userData() + QStringLiteral("/skills/web-research/SKILL.md")));

        const CliResult shown = home.run({"skills", "show", "web-research"});
        QCOMPARE(shown.exitCode, 0);
        QVERIFY(shown.outText().contains(QStringLiteral("网上调研")));
        QCOMPARE(home.run({"skills", "show", "no-such-skill"}).exitCode, 1);

        QFile file(home.userData() + QStringLiteral("/skills/web-research/SKILL.md"));
        // Truncating replaces the bundled text completely, as if a user had rewritten the skill in
        // an editor.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("---\nname: web-research\ndescription: 改了\n---\n正文\n");
        // Closing flushes the text to disk; the next process might otherwise read an empty or
        // partial file.
        file.close();
        const CliResult reloaded = home.run({"skills", "reload"});
        QCOMPARE(reloaded.exitCode, 0);
        // The new description shows up in a later process, so the edited file was read and not
        // replaced by the bundled version on start.
        QVERIFY(home.run({"skills"}).outText().contains(QStringLiteral("web-research  改了")));
    }
};

// A main without a GUI application is enough for child processes and an event loop, so the tests
// need no display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
