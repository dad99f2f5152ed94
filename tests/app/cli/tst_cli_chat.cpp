/*
 * Runs the command-line program as a child process against a scripted local HTTP server, then
 * checks its output, its exit code, the requests it sent and the history it stored. Small builders
 * at the top turn texts and tool calls into server-sent events; a test queues such replies on the
 * completions route before the chat that will fetch them, since they are handed out in queue
 * order. The home folder with settings and history is made anew for each test, while the server
 * object serves the whole run, so request counts are compared with a number taken earlier. Turns
 * that must be interrupted are started as a bare process instead, so the test can signal them
 * while a reply is still streaming.
 */
#include "cli_run.h"
#include "core/util/json.h"
#include "support/test_browser.h"
#include "support/test_http_server.h"
#include "support/test_images.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace tavi;
using namespace tavi::test;

namespace {

// Wraps one delta in the envelope of a streamed completion. The default null for the finish reason
// becomes JSON null, which says the stream goes on; a string there closes the answer.
QByteArray chunk(const Json& delta, const Json& finish = nullptr) {
    Json body = {{"id", "chatcmpl-1"},
                 {"object", "chat.completion.chunk"},
                 {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    // The empty line made by the second line feed ends a server-sent event; without it the client
    // would go on collecting the same event.
    return "data: " + dumpJson(body) + "\n\n";
}

// The end marker is plain text and not JSON, so it can't go through chunk().
QByteArray done() {
    return "data: [DONE]\n\n";
}

// Builds an ordinary answer: an opening chunk with the role, one chunk for each piece, an empty
// delta with the finish reason, then the end marker. Two pieces therefore make five events. A
// pause in milliseconds spreads the events out, which the kill tests need in order to strike in
// the middle of an answer.
Response textReply(const QStringList& pieces, const char* finish = "stop", int pauseMs = 0) {
    // The opening content is empty on purpose: it must not come out as a text event, as plainTurn
    // shows by expecting two text events for two pieces.
    QList<QByteArray> events{chunk(Json{{"role", "assistant"}, {"content", ""}})};
    for (const QString& p : pieces)
        events.append(chunk(Json{{"content", toUtf8(p)}}));
    events.append(chunk(Json::object(), finish));
    events.append(done());
    return Response::sse(events, pauseMs);
}

// Builds one round that asks for several tools without arguments. A call arrives in two fragments,
// first its id and name with empty arguments, then the arguments "{}", so the client has to join
// fragments before it can run anything.
Response toolCalls(const QList<std::pair<QString, QString>>& calls) {
    QList<QByteArray> events{chunk(Json{{"role", "assistant"}, {"content", nullptr}})};
    // The position of the call in its round. It ties the two fragments together and must go up
    // once per call, not once per event.
    int index = 0;
    for (const auto& [id, name] : calls) {
        events.append(chunk(Json{
            {"tool_calls", Json::array({Json{{"index", index},
                                             {"id", toUtf8(id)},
                                             {"type", "function"},
                                             {"function", {{"name", toUtf8(name)}, {"arguments", ""}}}}})}}));
        // This fragment carries neither id nor name; the index is all that says which call the
        // arguments belong to.
        events.append(chunk(Json{
            {"tool_calls", Json::array({Json{{"index", index}, {"function", {{"arguments", "{}"}}}}})}}));
        ++index;
    }
    // The finish reason "tool_calls" ends the round and tells the client to run the calls and ask
    // again, so a test queues another reply after this one.
    events.append(chunk(Json::object(), "tool_calls"));
    events.append(done());
    return Response::sse(events);
}

// One round asking for a single call with the given arguments.
Response oneCall(const QString& id, const QString& name, const Json& arguments) {
    // The arguments field is a string that itself holds JSON. The object is therefore written out
    // as text first, and chunk() escapes that text a second time. Unlike in toolCalls, the whole
    // call comes in a single fragment.
    return Response::sse(
        {chunk(Json{{"role", "assistant"}, {"content", nullptr}}),
         chunk(Json{
             {"tool_calls", Json::array({Json{{"index", 0},
                                              {"id", toUtf8(id)},
                                              {"type", "function"},
                                              {"function",
                                               {{"name", toUtf8(name)},
                                                {"arguments", dumpJsonText(arguments).toStdString()}}}}})}}),
         chunk(Json::object(), "tool_calls"), done()});
}

// A streamed reply whose pieces are given as JSON string literals, exactly as the service writes them (so a
// piece can hold half of a surrogate pair).
Response literalReply(const QList<QByteArray>& pieces) {
    // The pieces are spliced in as raw text between events made in the usual way. A Json string
    // holds UTF-8, which has no form for half a surrogate pair, so chunk() could not carry such a
    // piece. Each literal must bring its own quotation marks.
    QList<QByteArray> events{chunk(Json{{"role", "assistant"}, {"content", ""}})};
    for (const QByteArray& literal : pieces)
        events.append("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":" + literal + "}}]}\n\n");
    events.append(chunk(Json::object(), "stop"));
    events.append(done());
    return Response::sse(events);
}

// Why the messages of a request could not be sent to a strict service: every assistant call must be answered
// by the tool messages right after it, and every tool message must answer such a call. Empty when sound.
QString malformedHistory(const QByteArray& body) {
    const Json request = parseJson(body).value_or(Json());
    const Json messages = request.value("messages", Json::array());
    // The index is moved on inside the body too: tool messages that follow a call are consumed
    // there. For user, assistant asking call_0, tool call_0, assistant, the loop visits 0 and 1,
    // the inner loop takes 2, and the next visit is 3, so the result is empty.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Json& m = messages[i];
        const std::string role = m.value("role", std::string());
        // Answers in the right place were consumed together with their assistant message, so a
        // tool message met here has no call directly before it.
        if (role == "tool")
            return QStringLiteral("tool message %1 answers no call right before it").arg(i);
        if (role != "assistant" || !m.contains("tool_calls"))
            continue;
        QStringList asked;
        for (const Json& c : m["tool_calls"])
            asked << fromUtf8(c.value("id", std::string()));
        QStringList answered;
        // Looks one message ahead before moving, so the index stops on the last answer and the
        // outer loop goes on with the message after it.
        while (i + 1 < messages.size() && messages[i + 1].value("role", std::string()) == "tool") {
            ++i;
            answered << fromUtf8(messages[i].value("tool_call_id", std::string()));
        }
        // Compares whole lists, so a missing answer, a surplus one and a different order all count
        // as malformed. A turn killed before its tool answered would give "calls call_0 answered
        // by" with nothing after it.
        if (answered != asked)
            return QStringLiteral("calls %1 answered by %2").arg(asked.join(u','), answered.join(u','));
    }
    return {};
}

// Reads output that has one JSON value per line, as chat and history print it with --json. A line
// that doesn't parse stays in the list as null instead of being dropped, so the number of entries
// still matches the number of lines.
QList<Json> jsonLines(const CliResult& r) {
    QList<Json> out;
    for (const QByteArray& line : r.lines())
        out.append(parseJson(line).value_or(Json()));
    return out;
}

// Reduces the output to the order of its events. A line without an event name shows up as "?",
// which makes the comparison fail at the very place where the stray line stood.
QStringList eventNames(const QList<Json>& lines) {
    QStringList out;
    for (const Json& j : lines)
        out << jsonString(j, "event").value_or(QStringLiteral("?"));
    return out;
}

// Makes a JPEG of random noise. The seed is fixed, so the same size gives the same pixels in every
// run, and noise compresses badly, which keeps the file large.
QByteArray jpegOf(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator gen(3);
    // The low 24 bits of the random number are the colour; the top byte is set to ff so that the
    // pixel is opaque.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, 0xff000000u | (gen.generate() & 0xffffffu));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

// The image parts of every message of a request body, per message.
QList<QStringList> imageUrlsPerMessage(const QByteArray& body) {
    // Keeps an entry for messages without images as well, so positions match those in the request
    // and the last entry belongs to the newest message.
    QList<QStringList> out;
    const Json request = parseJson(body).value_or(Json());
    for (const Json& m : request.value("messages", Json::array())) {
        QStringList urls;
        // The content is a list of parts when a message carries an image and a plain string
        // otherwise; a string has no parts to walk through.
        if (m.contains("content") && m["content"].is_array()) {
            for (const Json& part : m["content"]) {
                if (part.value("type", std::string()) == "image_url")
                    urls << fromUtf8(part["image_url"].value("url", std::string()));
            }
        }
        out.append(urls);
    }
    return out;
}

} // namespace

// The test functions run one after another on a single object. The server member keeps its
// recorded requests from one test to the next, while init and cleanup replace the home around each
// of them.
class TestCliChat : public QObject {
    Q_OBJECT

    TestHttpServer m_server;
    // Holds what a run leaves behind, so commands within one test see each other's settings and
    // history and those of other tests don't.
    std::unique_ptr<CliHome> m_home;

    // A stand-in on the search path that notes each start and runs the real Chromium headless; yields the
    // file it notes starts in.
    QString installBrowserStandIn() {
        // Call this after init, which sets a search path without any browser; the last steps here
        // replace that path.
        const QString bin = m_home->home() + QStringLiteral("/fakebin");
        QDir().mkpath(bin);
        const QString marker = m_home->home() + QStringLiteral("/browser-starts");
        QFile script(bin + QStringLiteral("/chromium"));
        if (!script.open(QIODevice::WriteOnly))
            qFatal("cannot write the stand-in browser");
        // The script adds a line to the marker file at each start. It then sets a normal search
        // path, because the one it inherits holds nothing but its own folder. With exec, Chromium
        // takes over the script's process id, so whoever started the script can wait for or kill
        // the browser directly. "$@" hands on the caller's arguments after the headless switches.
        script.write("#!/bin/sh\necho started >> '" + marker.toUtf8() +
                     "'\nexport PATH=/usr/bin:/bin\nexec /usr/bin/chromium " +
                     headlessBrowserSwitches().join(QLatin1Char(' ')).toUtf8() + " \"$@\"\n");
        script.close();
        // A newly written file has no execute permission, and without it the search path lookup
        // would pass over the script.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        m_home->setEnv(QStringLiteral("PATH"), bin);
        // The title of this page is what a later check looks for in the tool's result, as proof
        // that the page was really loaded.
        m_server.route(QStringLiteral("/page"),
                       Response(200)
                           .contentType("text/html; charset=utf-8")
                           .body("<!doctype html><meta charset=utf-8><title>本地页</title><p>在这儿</p>"));
        return marker;
    }

    // The address is asked of the running server, so the browser opens the page routed by
    // installBrowserStandIn; without that route there is nothing to load.
    Json pageArguments() const {
        return Json{{"url", toUtf8(m_server.url(QStringLiteral("/page")).toString())}};
    }

private Q_SLOTS:
    // Configures the program through its own commands, one process per setting, so storing and
    // reading back settings is exercised by every test. A check that fails in here makes Qt Test
    // skip the test function that would follow.
    void init() {
        m_home = std::make_unique<CliHome>();
        // No browser on the search path: these turns need none, and a browser without a display only costs
        // its start-up time limit on every run.
        m_home->setEnv(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
        QCOMPARE(m_home->run({"set", "provider", "custom"}).exitCode, 0);
        // The base address ends in /v1 and the program adds the rest, which is why replies are
        // queued on /v1/chat/completions.
        QCOMPARE(m_home->run({"set", "base-url", m_server.url(QStringLiteral("/v1")).toString()}).exitCode,
                 0);
        QCOMPARE(m_home->run({"set", "model", "test-model"}).exitCode, 0);
        // The key is handed over apart from the command's arguments. Its value must match the one
        // plainTurn expects in the Authorization header and the one the key-hiding test searches
        // for.
        QCOMPARE(m_home->run({"key", "set"}, "sk-e2e-key\n").exitCode, 0);
    }
    void cleanup() { m_home.reset(); }

    void plainTurn() {
        // Chats go through runServing or start; commands that only look at local data, such as
        // history, go through run.
        m_server.enqueue(QStringLiteral("/v1/chat/completions"),
                         textReply({QStringLiteral("你好"), QStringLiteral("呀！")}));
        const CliResult r = m_home->runServing({"chat", "--json", "你好"});
        QCOMPARE(r.exitCode, 0);
        const QList<Json> lines = jsonLines(r);
        // Five events were streamed but three lines come out: the empty opening piece gives none,
        // and the finish reason and end marker together give one "done".
        QCOMPARE(eventNames(lines), (QStringList{"text", "text", "done"}));
        QCOMPARE(jsonString(lines.at(1), "text"), QStringLiteral("呀！"));
        QCOMPARE(jsonString(lines.at(2), "finish_reason"), QStringLiteral("stop"));

        const RecordedRequest& req = m_server.lastRequest();
        QCOMPARE(req.header("Authorization"), QByteArray("Bearer sk-e2e-key"));
        const Json body = parseJson(req.body).value_or(Json());
        QCOMPARE(body.value("model", std::string()), std::string("test-model"));
        // The typed text must be the last message sent; without an image its content is a plain
        // string.
        QCOMPARE(body["messages"].back().value("content", std::string()), std::string("你好"));

        // Two rows, the question and one answer: the pieces 你好 and 呀！ are stored joined together,
        // not as two rows.
        const QList<Json> history = jsonLines(m_home->run({"history", "--json"}));
        QCOMPARE(history.size(), 2);
        QCOMPARE(jsonString(history.at(1), "content"), QStringLiteral("你好呀！"));

        const CliResult plain = [&] {
            m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("第二句")}));
            return m_home->runServing({"chat", "再说一句"});
        }();
        QCOMPARE(plain.exitCode, 0);
        // Plain output is the bare answer plus one line feed, which the service did not send.
        QCOMPARE(plain.outText(), QStringLiteral("第二句\n"));
    }

    // "--new" talks in a new conversation (the model sees nothing of the other), "--conversation ID" goes on
    // in that one; without either, the one with the latest message goes on.
    void chatPicksTheConversation() {
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("一")}));
        QCOMPARE(m_home->runServing({"chat", "第一个话题"}).exitCode, 0);
        // The id is read while there is a single conversation, so the first row can't be any
        // other; after the next chat that would depend on the order of the list.
        const QString first = jsonString(jsonLines(m_home->run({"conversations", "--json"})).value(0), "id")
                                  .value_or(QString());
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("二")}));
        QCOMPARE(m_home->runServing({"chat", "--new", "第二个话题"}).exitCode, 0);
        Json body = parseJson(m_server.lastRequest().body).value_or(Json());
        for (const Json& m : body["messages"])
            QVERIFY(m.value("content", std::string()) != std::string("第一个话题"));
        QCOMPARE(jsonLines(m_home->run({"conversations", "--json"})).size(), 2);

        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("三")}));
        QCOMPARE(m_home->runServing({"chat", "--conversation", first, "回到第一个"}).exitCode, 0);
        body = parseJson(m_server.lastRequest().body).value_or(Json());
        // System messages are left out, since the program writes them itself. What remains must be
        // the first conversation in order, with neither 第二个话题 nor its answer 二 in between.
        QStringList said;
        for (const Json& m : body["messages"]) {
            if (m.value("role", std::string()) != "system")
                said << QString::fromStdString(m.value("content", std::string()));
        }
        QCOMPARE(said, (QStringList{"第一个话题", "一", "回到第一个"}));
        // That one has the latest message now: a plain chat goes on there.
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("四")}));
        QCOMPARE(m_home->runServing({"chat", "接着说"}).exitCode, 0);
        // Three turns went into this conversation, with the answers 一, 三 and 四; at two rows a turn
        // that makes six.
        QCOMPARE(jsonLines(m_home->run({"history", "--conversation", first, "--json"})).size(), 6);

        // No reply is queued here: an unknown id must make the command fail with a message that
        // names it, not open a conversation under that id.
        const CliResult unknown = m_home->runServing({"chat", "--conversation", "conv_nobody", "你好"});
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY(unknown.errText().contains(QStringLiteral("没有这个对话：conv_nobody")));
    }

    void turnWithTwoToolCalls() {
        // The turn makes two requests: the first gets the calls, the second, sent with the
        // results, gets the closing text.
        m_server.enqueue(QStringLiteral("/v1/chat/completions"),
                         toolCalls({{QStringLiteral("call_a"), QStringLiteral("get_time")},
                                    {QStringLiteral("call_b"), QStringLiteral("skill_list")}}));
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("查好了。")}));
        const CliResult r = m_home->runServing({"chat", "--json", "几点了，有什么技能"});
        QCOMPARE(r.exitCode, 0);
        const QList<Json> lines = jsonLines(r);
        // The order shows that calls run one after another: the second starts after the first has
        // finished. All lines of both rounds come before a single "done".
        QCOMPARE(eventNames(lines), (QStringList{"tool_started", "tool_finished", "tool_started",
                                                 "tool_finished", "text", "done"}));
        QCOMPARE(jsonString(lines.at(0), "name"), QStringLiteral("get_time"));
        QCOMPARE(jsonString(lines.at(1), "id"), QStringLiteral("call_a"));
        // The default is false, so a line without the field fails just like a tool that failed.
        QVERIFY(lines.at(1).value("ok", false));
        QVERIFY(lines.at(1)["elapsed_ms"].is_number());
        QCOMPARE(jsonString(lines.at(2), "name"), QStringLiteral("skill_list"));
        QVERIFY(lines.at(3).value("ok", false));

        // The second request carries both tool answers after the assistant's calls.
        const Json second = parseJson(m_server.lastRequest().body).value_or(Json());
        // The last request is the second one, because the text reply ended the turn. One tool
        // message per call is expected, even though both calls came in one assistant message.
        int toolMessages = 0;
        for (const Json& m : second["messages"])
            toolMessages += m.value("role", std::string()) == "tool" ? 1 : 0;
        QCOMPARE(toolMessages, 2);

        // The history keeps the whole exchange: the question, the assistant message with the
        // calls, an answer for each call, and the final text.
        QStringList roles;
        for (const Json& row : jsonLines(m_home->run({"history", "--json"})))
            roles << jsonString(row, "role").value_or(QString());
        QCOMPARE(roles, (QStringList{"user", "assistant", "tool", "tool", "assistant"}));
    }

    void failedTurn() {
        // The service refuses before any stream begins, so there is no partial answer to keep.
        m_server.enqueue(
            QStringLiteral("/v1/chat/completions"),
            Response(401).contentType("application/json").body("{\"error\":{\"message\":\"bad key\"}}"));
        const CliResult r = m_home->runServing({"chat", "--json", "你好"});
        QCOMPARE(r.exitCode, 1);
        const QList<Json> lines = jsonLines(r);
        // The error line stands alone: a turn that fails this way prints no "done" after it.
        QCOMPARE(eventNames(lines), QStringList{"error"});
        QVERIFY(!jsonString(lines.first(), "message").value_or(QString()).isEmpty());
        // A failed turn keeps what was typed.
        const QList<Json> history = jsonLines(m_home->run({"history", "--json"}));
        // Just the question is stored. An assistant row here would put an answer into later
        // requests that was never given.
        QCOMPARE(history.size(), 1);
        QCOMPARE(jsonString(history.first(), "role"), QStringLiteral("user"));
    }

    // What the model writes is shown on the terminal, never obeyed: control characters come out as visible
    // escapes, in the streamed reply and in the history alike; only line feeds and tabs act.
    void controlCharactersAreShownNotObeyed_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        // The expected text leaves out the final line feed. "\\x1b" here stands for four visible
        // characters, a backslash, x, 1 and b, not for the control character.
        QTest::addColumn<QString>("shown");
        QTest::newRow("window title (OSC 0)")
            << QList<QByteArray>{"\"\\u001b]0;pwned\\u0007done\""} << "\\x1b]0;pwned\\x07done";
        // This sequence ends in an escape character followed by a backslash. The expected text
        // ends in \x1b and a single backslash: a backslash that the model wrote is not doubled.
        QTest::newRow("clipboard (OSC 52)")
            << QList<QByteArray>{"\"\\u001b]52;c;Y3VybA==\\u001b\\\\\""} << "\\x1b]52;c;Y3VybA==\\x1b\\";
        QTest::newRow("clear screen (CSI)")
            << QList<QByteArray>{"\"\\u001b[2J\\u001b[Hx\""} << "\\x1b[2J\\x1b[Hx";
        // Neither piece is a full sequence on its own, so the escape character has to be made
        // visible by itself, not by recognising whole sequences.
        QTest::newRow("escape split between pieces")
            << QList<QByteArray>{"\"\\u001b\"", "\"[2J\""} << "\\x1b[2J";
        QTest::newRow("other C0 and DEL")
            << QList<QByteArray>{"\"\\u0001\\u0008\\u007f.\""} << "\\x01\\x08\\x7f.";
        QTest::newRow("C1 controls") << QList<QByteArray>{"\"a\\u009b2Jb\\u0085c\\u0080\""}
                                     << "a\\u009b2Jb\\u0085c\\u0080";
        // A carriage return alone would move the cursor back and let 100% overwrite 50%, so it is
        // shown as \r. Before a line feed it is dropped instead, as the next rows show.
        QTest::newRow("lone carriage return") << QList<QByteArray>{"\"50%\\r100%\""} << "50%\\r100%";
        QTest::newRow("CR LF ends a line") << QList<QByteArray>{"\"a\\r\\nb\""} << "a\nb";
        // What a return at the end of a piece means depends on the next piece: with a line feed it
        // vanishes, with "b" it is shown. It must therefore be held back until more text arrives.
        QTest::newRow("CR LF split between pieces") << QList<QByteArray>{"\"a\\r\"", "\"\\nb\""} << "a\nb";
        QTest::newRow("CR, then more in the next piece") << QList<QByteArray>{"\"a\\r\"", "\"b\""} << "a\\rb";
        // Direction marks are not control characters in the C0 or C1 ranges, yet they change what
        // is read: after the override, egnp.exe would appear as exe.pnge. They are written out as
        // escapes too.
        QTest::newRow("bidi override and isolates")
            << QList<QByteArray>{"\"file\\u202egnp.exe \\u2066x\\u2069 \\u202a\\u202c\""}
            << "file\\u202egnp.exe \\u2066x\\u2069 \\u202a\\u202c";
        QTest::newRow("line feed and tab act") << QList<QByteArray>{"\"a\\tb\\nc\""} << "a\tb\nc";
        // The halves d83d and dc31 together make the one character U+1F431. The first half can't
        // be written as UTF-8 alone, so it has to wait for the piece that follows.
        QTest::newRow("pair split between pieces")
            << QList<QByteArray>{"\"猫\\ud83d\"", "\"\\udc31!\""} << QStringLiteral("猫🐱!");
    }
    void controlCharactersAreShownNotObeyed() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QString, shown);
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), literalReply(pieces));
        const CliResult r = m_home->runServing({"chat", "说点什么"});
        QCOMPARE(r.exitCode, 0);
        // Exact equality also catches text that was lost or printed twice where a piece boundary
        // was held back.
        QCOMPARE(r.outText(), shown + u'\n');
        // Looks at the raw bytes of both streams, so an escape character is caught wherever it was
        // written.
        QVERIFY2(!r.out.contains('\x1b') && !r.err.contains('\x1b'), r.out.constData());

        const CliResult history = m_home->run({"history"});
        QCOMPARE(history.exitCode, 0);
        // The history escapes the stored text anew when it prints it. The answer is the last row,
        // so comparing the end of the output is enough.
        QVERIFY2(history.outText().endsWith(QStringLiteral("assistant：") + shown + u'\n'),
                 qPrintable(history.outText()));
    }

    // The other plain lines (reasoning and tool calls on standard error, the failure) go the same way.
    void stderrLinesAreShownNotObeyed() {
        // The reasoning chunk holds real control characters, which the JSON writer escapes; the
        // error event is written by hand with the escapes already in it. Both reach the client as
        // the same kind of JSON. The error arrives inside a stream that began well and must still
        // fail the turn.
        m_server.enqueue(QStringLiteral("/v1/chat/completions"),
                         Response::sse({chunk(Json{{"reasoning_content", "想\x1b]0;t\x07想\n"}}),
                                        "data: {\"error\":{\"message\":\"bad \\u001b[2J\\u202e\"}}\n\n"}));
        const CliResult r = m_home->runServing({"chat", "你好"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(!r.err.contains('\x1b'), r.err.constData());
        QVERIFY2(r.errText().contains(QStringLiteral("[思考] 想\\x1b]0;t\\x07想")), qPrintable(r.errText()));
        QVERIFY2(r.errText().contains(QStringLiteral("bad \\x1b[2J\\u202e")), qPrintable(r.errText()));
    }

    // A service that echoes the key in its failure: the key reaches neither the JSON event nor the terminal.
    void keyEchoedInAFailureIsHidden_data() {
        QTest::addColumn<Response>("response");
        QTest::addColumn<bool>("json");
        // The key appears twice in the message, so hiding just the first occurrence would not
        // pass.
        const Response status =
            Response(401)
                .contentType("application/json")
                .body(R"({"error":{"message":"Incorrect API key provided: sk-e2e-key, twice: sk-e2e-key"}})");
        // Here the error comes after some text was already shown. The two line feeds stand outside
        // the raw string because a raw string would keep them as backslashes and letters.
        const Response event = Response::sse({chunk(Json{{"content", "半"}}),
                                              R"(data: {"error":{"message":"key sk-e2e-key revoked"}})"
                                              "\n\n"});
        QTest::newRow("401 body, --json") << status << true;
        QTest::newRow("401 body, plain") << status << false;
        QTest::newRow("error event, --json") << event << true;
        QTest::newRow("error event, plain") << event << false;
    }
    void keyEchoedInAFailureIsHidden() {
        QFETCH(Response, response);
        QFETCH(bool, json);
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), response);
        const CliResult r =
            m_home->runServing(json ? QStringList{"chat", "--json", "你好"} : QStringList{"chat", "你好"});
        QCOMPARE(r.exitCode, 1);
        // Both streams are searched in both modes, since the plain form reports its failure on
        // standard error and the JSON form in an event.
        QVERIFY2(!r.out.contains("sk-e2e-key") && !r.err.contains("sk-e2e-key"), (r.out + r.err).constData());
        // The error is taken from the last line: in the rows with an error event a text line for 半
        // comes before it.
        const QString message =
            json ? jsonString(jsonLines(r).constLast(), "message").value_or(QString()) : r.errText();
        // The stars show that the service's message was passed on with the key masked, and not
        // simply swallowed.
        QVERIFY2(message.contains(QStringLiteral("***")), qPrintable(message));
    }

    // A stream the service ends with neither a finish reason nor "[DONE]" is incomplete: the part is kept,
    // shown as cut off, and the command fails.
    void cutOffTurn() {
        // Built by hand because textReply would add the finish reason and the end marker. The same
        // reply is queued for both forms of output.
        Response cut = Response::sse(
            {chunk(Json{{"role", "assistant"}, {"content", ""}}), chunk(Json{{"content", "说到一半"}})});
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), cut);
        const CliResult r = m_home->runServing({"chat", "--json", "讲个故事"});
        // The exit code is what tells a script of the failure, for the event list looks like that
        // of a good turn: it ends in "done", with the reason "incomplete", and has no "error"
        // line.
        QCOMPARE(r.exitCode, 1);
        const QList<Json> lines = jsonLines(r);
        QCOMPARE(eventNames(lines), (QStringList{"text", "done"}));
        QCOMPARE(jsonString(lines.at(1), "finish_reason"), QStringLiteral("incomplete"));
        const QList<Json> history = jsonLines(m_home->run({"history", "--json"}));
        QCOMPARE(history.size(), 2);
        QCOMPARE(jsonString(history.at(1), "content"), QStringLiteral("说到一半"));

        m_server.enqueue(QStringLiteral("/v1/chat/completions"), cut);
        const CliResult plain = m_home->runServing({"chat", "再讲"});
        QCOMPARE(plain.exitCode, 1);
        // The notice about the missing rest goes to standard error, so standard output holds
        // nothing but the text of the answer.
        QCOMPARE(plain.outText(), QStringLiteral("说到一半\n"));
        QVERIFY(QString::fromUtf8(plain.err).contains(QStringLiteral("回答没有收完整")));
    }

    void signalStopsTheTurn_data() {
        // The status is 128 plus the number of the signal, as shells report it: SIGINT is 2,
        // giving 130, SIGTERM is 15, giving 143, and SIGHUP is 1, giving 129.
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::newRow("Ctrl-C") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("terminal closed (SIGHUP)") << int(SIGHUP) << 129;
    }
    void signalStopsTheTurn() {
        QFETCH(int, signal);
        QFETCH(int, status);
        // The reply starts, then the service goes quiet; the signal must close the request and keep the part.
        Response slow = Response::sse(
            {chunk(Json{{"role", "assistant"}, {"content", ""}}), chunk(Json{{"content", "说到一半"}})});
        // The pause of a minute is longer than the 30 seconds allowed for the process to end, so a
        // turn that ignored the signal and waited for the service would fail the test.
        slow.pause(60000).write(done());
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), slow);

        QProcess process;
        m_home->start(process, {"chat", "--json", "讲个长故事"});
        QVERIFY(process.waitForStarted());
        // Gives the child an end of file on standard input, so nothing in it can wait for more
        // typing.
        process.closeWriteChannel();
        // Reading takes the bytes out of the process's buffer, and the macro repeats its
        // expression until it holds, so the output must be added up. A single read might also end
        // in the middle of a character.
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("说到一半"), 30000);
        QVERIFY(m_server.waitForRequests(1));
        // Noted before the signal, so that the later check waits for the closing of this very
        // connection.
        const int connection = m_server.lastRequest().connectionId;
        // The id is 0 once the process has ended; the check leaves the test before that value
        // reaches kill().
        QVERIFY(process.processId() > 0);
        ::kill(pid_t(process.processId()), signal);
        // Qt reports the end from its event loop, which doesn't run between the kill and this
        // line, so the spy can't come too late. The state is checked too, in case the end has
        // already been noticed.
        QSignalSpy finished(&process, &QProcess::finished);
        QVERIFY(finished.wait(30000) || process.state() == QProcess::NotRunning);
        // A normal exit means that the program handled the signal and returned the status itself;
        // a process killed by the signal would be reported as crashed.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        QVERIFY(m_server.waitForConnectionClosed(connection, 10000));
        // Fetches what was printed after the signal. The closing line is compared as exact text,
        // so the order of its fields matters too.
        out += process.readAllStandardOutput();
        QVERIFY(out.trimmed().endsWith("{\"event\":\"done\",\"finish_reason\":\"stopped\"}"));

        const QList<Json> history = jsonLines(m_home->run({"history", "--json"}));
        QCOMPARE(history.size(), 2);
        QCOMPARE(jsonString(history.at(1), "content"), QStringLiteral("说到一半"));
    }

    void toolFinishedNamesTheCallOfItsRound() {
        // This service numbers calls per round: both rounds ask for "call_0".
        m_server.enqueue(QStringLiteral("/v1/chat/completions"),
                         toolCalls({{QStringLiteral("call_0"), QStringLiteral("get_time")}}));
        m_server.enqueue(QStringLiteral("/v1/chat/completions"),
                         toolCalls({{QStringLiteral("call_0"), QStringLiteral("skill_list")}}));
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("好了。")}));
        const CliResult r = m_home->runServing({"chat", "--json", "先看时间再看技能"});
        QCOMPARE(r.exitCode, 0);
        // Names are collected instead of ids, because both rounds use call_0. A lookup by id over
        // the whole turn could give the name of the wrong round.
        QStringList finished;
        for (const Json& line : jsonLines(r)) {
            if (jsonString(line, "event") == QStringLiteral("tool_finished"))
                finished << jsonString(line, "name").value_or(QString());
        }
        QCOMPARE(finished, (QStringList{"get_time", "skill_list"}));
    }

    void killedTurnsLeaveAHistoryTheNextTurnAccepts() {
        // Each turn saves a memory, then streams its answer in pieces; it is killed (SIGKILL) at a random
        // moment once its first request has reached the service. Every time, what was typed must be stored
        // and the next turn must send a history a strict service accepts. The seed is fixed so a failure can
        // be replayed.
        const QString path = QStringLiteral("/v1/chat/completions");
        QRandomGenerator random(20261215);
        QStringList pieces;
        // Ten pieces with 40 ms between events take roughly 400 ms to stream.
        for (int p = 0; p < 10; ++p)
            pieces << QStringLiteral("第%1段。").arg(p);
        for (int turn = 0; turn < 50; ++turn) {
            const QString asked = QStringLiteral("第%1问").arg(turn);
            // All turns use the id call_0, so the stored history is full of repeated ids and an
            // answer can be matched to its call by position alone.
            m_server.enqueue(path, oneCall(QStringLiteral("call_0"), QStringLiteral("memory_save"),
                                           Json{{"content", toUtf8(asked)}, {"kind", "event"}}));
            m_server.enqueue(path, textReply(pieces, "stop", 40));
            // Taken before the process starts, so the search for this turn's request skips the
            // ones already recorded.
            const qsizetype before = m_server.requests().size();
            QProcess process;
            m_home->start(process, {"chat", "--json", asked});
            QVERIFY(process.waitForStarted());
            process.closeWriteChannel();
            // This turn's own request: one the previous, killed turn had already sent may be read only now.
            auto arrived = [&]() -> qsizetype {
                // The first request of a turn ends with the question just typed. The one after the
                // tool call ends with the tool's answer and so does not match, nor does a late
                // request from an earlier turn, whose question differs.
                for (qsizetype r = before; r < m_server.requests().size(); ++r) {
                    const Json body = parseJson(m_server.requests().at(r).body).value_or(Json());
                    const Json messages = body.value("messages", Json::array());
                    if (!messages.empty() && messages.back().value("content", std::string()) == toUtf8(asked))
                        return r;
                }
                return -1;
            };
            QTRY_VERIFY_WITH_TIMEOUT(arrived() >= 0, 30000);
            // A copy, since the server may record further requests while the test waits below.
            const RecordedRequest first = m_server.requests().at(arrived());
            QVERIFY2(malformedHistory(first.body).isEmpty(), qPrintable(malformedHistory(first.body)));
            // The question of the killed turn before must be in this request. The characters
            // around the number keep 第1问 from being found inside 第11问.
            if (turn > 0)
                QVERIFY(first.body.contains(toUtf8(QStringLiteral("第%1问").arg(turn - 1)).c_str()));
            // Gives 0 to 699 ms. Against a stream of about 400 ms this puts kills around the tool
            // call, inside the answer and after the end of the turn.
            const int wait = int(random.bounded(700));
            // This wait keeps the event loop running, so the server can go on answering; a plain
            // sleep would hold the stream still.
            QTest::qWait(wait);
            // A turn that already ended has no id any more (and kill(0) would hit this test's own group).
            if (const qint64 pid = process.processId(); pid > 0)
                ::kill(pid_t(pid), SIGKILL);
            QVERIFY(process.waitForFinished(10000) || process.state() == QProcess::NotRunning);
            // A turn killed early leaves replies it never fetched; left in the queue, they would
            // answer the next turn in place of its own.
            m_server.clearRoutes();

            const CliResult stored = m_home->run({"history", "--json"});
            QCOMPARE(stored.exitCode, 0);
            // Collects the questions stored so far. Answers may be missing after a kill, so
            // nothing is asked of them here.
            QStringList users;
            for (const Json& row : jsonLines(stored)) {
                if (jsonString(row, "role") == QStringLiteral("user"))
                    users << jsonString(row, "content").value_or(QString());
            }
            QVERIFY2(users.contains(asked),
                     qPrintable(asked + QStringLiteral(" killed after %1 ms; stored: ").arg(wait) +
                                users.join(u',') + QLatin1Char('\n') + stored.errText() +
                                QString::fromUtf8(process.readAllStandardError())));
        }
        // And a plain turn afterwards goes through with all of it.
        m_server.enqueue(path, textReply({QStringLiteral("都在。")}));
        const CliResult last = m_home->runServing({"chat", "--json", "还在吗"});
        QCOMPARE(last.exitCode, 0);
        QVERIFY(malformedHistory(m_server.lastRequest().body).isEmpty());
    }

    void killedMidAnswerLeavesThePartialReply() {
        // A long answer streams slowly and the process is killed (SIGKILL) at a random moment of it; the
        // seed is fixed so a failure can be replayed. What was typed is always stored; once the answer has
        // streamed for more than 1.5 s, so is a beginning of it, marked as cut off.
        const QString path = QStringLiteral("/v1/chat/completions");
        QRandomGenerator random(20260417);
        QStringList pieces;
        for (int p = 0; p < 50; ++p)
            pieces << QStringLiteral("第%1句。").arg(p);
        const QString whole = pieces.join(QString());
        constexpr int kPauseMs = 80; // 50 pieces: 4 s, longer than any wait below
        // Counts the rounds that really left a partial answer, so the test can't pass when all of
        // them skipped the checks below.
        int partialsSeen = 0;
        for (int round = 0; round < 5; ++round) {
            const QString asked = QStringLiteral("讲第%1个故事").arg(round);
            m_server.enqueue(path, textReply(pieces, "stop", kPauseMs));
            // The new request is expected at this position, and the check of its body below
            // confirms that it belongs to this round.
            const qsizetype before = m_server.requests().size();
            QProcess process;
            m_home->start(process, {"chat", "--json", asked});
            QVERIFY(process.waitForStarted());
            process.closeWriteChannel();
            QTRY_VERIFY_WITH_TIMEOUT(m_server.requests().size() > before, 30000);
            const qint64 arrived = m_server.requests().at(before).receivedAtMs;
            QVERIFY(m_server.requests().at(before).body.contains(toUtf8(asked).c_str()));
            // Gives 300 to 3299 ms, so rounds fall on both sides of the 1.5 s limit after which a
            // stored beginning is required.
            const int wait = 300 + int(random.bounded(3000));
            QTest::qWait(wait);
            // Uses the server's own clock, the one that stamped the request, and not the planned
            // wait, which may have run longer. It is read before the kill, so it does not
            // overstate how long the answer streamed.
            const qint64 streamedMs = m_server.clockMs() - arrived;
            if (const qint64 pid = process.processId(); pid > 0)
                ::kill(pid_t(pid), SIGKILL);
            QVERIFY(process.waitForFinished(10000) || process.state() == QProcess::NotRunning);
            m_server.clearRoutes();

            const CliResult stored = m_home->run({"history", "--json"});
            QCOMPARE(stored.exitCode, 0);
            const QList<Json> rows = jsonLines(stored);
            // Keeps the position of the row with this round's question; -1 means that it was not
            // stored. The answer, if there is one, must be the row right after it.
            qsizetype user = -1;
            for (qsizetype i = 0; i < rows.size(); ++i) {
                if (jsonString(rows.at(i), "content") == asked)
                    user = i;
            }
            const QString context =
                asked + QStringLiteral(" killed after %1 ms of streaming").arg(streamedMs);
            QVERIFY2(user >= 0, qPrintable(context));
            const bool answered = user + 1 < rows.size();
            // Below the limit an answer may or may not be stored, and both are accepted; above it
            // a missing one is a failure.
            if (streamedMs > 1500)
                QVERIFY2(answered, qPrintable(context));
            if (!answered)
                continue;
            const Json& reply = rows.at(user + 1);
            // Each piece ends in one 。, so counting that character counts the pieces. After 3100
            // ms at least (3100 - 1500) / 80 = 20 of them must be stored; after 1000 ms the bound
            // is negative and asks for nothing.
            const QString text = jsonString(reply, "content").value_or(QString());
            QCOMPARE(jsonString(reply, "role"), QStringLiteral("assistant"));
            QVERIFY2(!text.isEmpty() && whole.startsWith(text),
                     qPrintable(context + QStringLiteral(": ") + text));
            // The kill comes before the roughly 4 s of streaming are over, so a complete text
            // would mean that the round did not test an interruption.
            QVERIFY2(text != whole, qPrintable(context));
            // About a second behind at most: every piece sent until 1.5 s before the kill is in it.
            QVERIFY2(text.count(u'。') >= (streamedMs - 1500) / kPauseMs,
                     qPrintable(context + QStringLiteral(": ") + text));
            // The JSON row carries a flag, while the plain listing checked next shows the same
            // thing as a note behind the text.
            QCOMPARE(reply.value("incomplete", false), true);
            const QString listed = m_home->run({"history"}).outText();
            QVERIFY2(listed.contains(text + QStringLiteral(" ［回答没有收完整］")), qPrintable(listed));
            ++partialsSeen;
        }
        QVERIFY(partialsSeen > 0);
    }

    void browserOnlyForBrowserCallsAndClosedAtTheEnd() {
        const QString marker = installBrowserStandIn();
        // The browser's temporary files land inside its profile, so the run's temporary folder itself must
        // stay free of them.
        auto browserLeftovers = [this] {
            // Hidden entries must be asked for, because some of the names begin with a dot and
            // would otherwise be left out of the list.
            return QDir(m_home->home())
                .entryList({QStringLiteral("pondle-browser-*"), QStringLiteral("org.chromium.*"),
                            QStringLiteral(".org.chromium.*")},
                           QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };

        // Commands that do not chat never start a browser, and neither does a chat without a browser call.
        const QList<QStringList> commands = {{"history"},       {"settings"},  {"set", "temperature", "1"},
                                             {"memory"},        {"reminders"}, {"skills"},
                                             {"key", "status"}, {"clear"}};
        // Each command must succeed too, for one that failed early would leave no mark of a
        // browser start and prove nothing.
        for (const QStringList& args : commands)
            QCOMPARE(m_home->run(args).exitCode, 0);
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("你好")}));
        QCOMPARE(m_home->runServing({"chat", "你好"}).exitCode, 0);
        QVERIFY(!QFile::exists(marker));
        // The tools were offered all the same: a browser is there to start.
        const Json offered = parseJson(m_server.lastRequest().body).value_or(Json());
        QVERIFY(dumpJson(offered["tools"]).contains("\"browser_open\""));

        // A browser call starts it; the end of the command closes it and removes its files.
        m_server.enqueue(QStringLiteral("/v1/chat/completions"),
                         oneCall(QStringLiteral("call_0"), QStringLiteral("browser_open"), pageArguments()));
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("开好了")}));
        const CliResult opened = m_home->runServing({"chat", "--json", "打开个网页"});
        QCOMPARE(opened.exitCode, 0);
        const QList<Json> lines = jsonLines(opened);
        QCOMPARE(eventNames(lines), (QStringList{"tool_started", "tool_finished", "text", "done"}));
        QVERIFY2(lines.at(1).value("ok", false), dumpJson(lines.at(1)).constData());
        // The title comes from the page itself, so the call reached the server through a running
        // browser.
        QVERIFY(jsonString(lines.at(1), "content").value_or(QString()).contains(QStringLiteral("本地页")));
        QVERIFY(QFile::exists(marker));
        // Checked without waiting: by the time the command has exited its files must be gone.
        QCOMPARE(browserLeftovers(), QStringList());

        // Stopped by a signal while the browser is open: closed all the same.
        QProcess process;
        startChatThatOpensAPage(process);
        // A failed check inside the helper only returns from the helper, so the caller has to ask
        // and stop by itself.
        if (QTest::currentTestFailed())
            return;
        const QStringList profiles =
            QDir(m_home->home()).entryList({QStringLiteral("pondle-browser-*")}, QDir::Dirs);
        // Exactly one profile: the finished chat above removed its own, and the running one has
        // made one.
        QCOMPARE(profiles.size(), 1);
        const QString profile = m_home->home() + QLatin1Char('/') + profiles.first();
        struct stat mode {};
        QCOMPARE(::stat(QFile::encodeName(profile).constData(), &mode), 0);
        // The mask drops the bits for the file type and keeps the permission bits, including the
        // special ones. 0700 lets the owner alone into the profile.
        QCOMPARE(int(mode.st_mode & 07777), 0700);
        // Shows that browser processes are found by the profile's path while they run; otherwise
        // the empty result after the signal would mean nothing.
        QVERIFY(!processesMentioning(profile).isEmpty());

        QVERIFY(process.processId() > 0);
        ::kill(pid_t(process.processId()), SIGTERM);
        QSignalSpy finished(&process, &QProcess::finished);
        QVERIFY(finished.wait(30000) || process.state() == QProcess::NotRunning);
        QCOMPARE(process.exitCode(), 143);
        // The folder must be gone as soon as the program has exited, while the browser's processes
        // are given a little time to disappear.
        QVERIFY(!QFileInfo::exists(profile));
        QTRY_VERIFY_WITH_TIMEOUT(processesMentioning(profile).isEmpty(), 10000);
        QCOMPARE(browserLeftovers(), QStringList());
    }

private:
    // A chat whose first answer opens a page and whose second then streams "开个头" and stalls for a minute:
    // returns once that piece arrived, with the browser open and the process still running.
    void startChatThatOpensAPage(QProcess& process) {
        // Needs installBrowserStandIn first, for both the search path and the page. The second
        // reply is fetched after the tool has answered, so seeing its first piece proves that the
        // browser is open.
        m_server.enqueue(QStringLiteral("/v1/chat/completions"),
                         oneCall(QStringLiteral("call_0"), QStringLiteral("browser_open"), pageArguments()));
        Response slow = Response::sse(
            {chunk(Json{{"role", "assistant"}, {"content", ""}}), chunk(Json{{"content", "开个头"}})});
        slow.pause(60000).write(done());
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), slow);
        m_home->start(process, {"chat", "--json", "打开个网页"});
        QVERIFY(process.waitForStarted());
        process.closeWriteChannel();
        QByteArray out;
        // Allows a minute rather than the 30 seconds used elsewhere, because a browser has to
        // start and load a page first.
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("开个头"), 60000);
    }

private Q_SLOTS:
    void killedCliTakesItsBrowserAlong() {
        installBrowserStandIn();
        // A short temporary folder, so the browser's own temporary folder fits inside its profile.
        QTemporaryDir temp(shortTempTemplate());
        // Moves the profile out of the home folder, so this test looks for it in the new folder.
        m_home->setEnv(QStringLiteral("TMPDIR"), temp.path());
        QProcess process;
        startChatThatOpensAPage(process);
        if (QTest::currentTestFailed())
            return;
        const QStringList profiles =
            QDir(temp.path()).entryList({QStringLiteral("pondle-browser-*")}, QDir::Dirs);
        QCOMPARE(profiles.size(), 1);
        const QString profile = temp.filePath(profiles.first());
        QVERIFY(!processesMentioning(profile).isEmpty());

        ::kill(pid_t(process.processId()), SIGKILL);
        // SIGKILL leaves the program no chance to clean up, so the browser's processes must end as
        // a result of its death alone.
        QVERIFY(process.waitForFinished(10000) || process.state() == QProcess::NotRunning);
        QTRY_VERIFY_WITH_TIMEOUT(processesMentioning(profile).isEmpty(), 5000);
        // What the browser had in its temporary folder stayed inside the profile.
        QCOMPARE(QDir(temp.path())
                     .entryList({QStringLiteral("org.chromium.*"), QStringLiteral(".org.chromium.*")},
                                QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());

        // The profile of the dead run goes at the next start.
        m_server.enqueue(QStringLiteral("/v1/chat/completions"),
                         oneCall(QStringLiteral("call_0"), QStringLiteral("browser_open"), pageArguments()));
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("开好了")}));
        const CliResult next = m_home->runServing({"chat", "再打开"});
        QCOMPARE(next.exitCode, 0);
        // The next run must clear the profile its dead predecessor left as well as its own, so the
        // folder ends up empty.
        QVERIFY2(!QFileInfo::exists(profile), qPrintable(next.errText()));
        QVERIFY(QDir(temp.path()).isEmpty());
    }

    void turnWithAnImage() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.jpg"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(jpegOf(3000, 2000));
        f.close();
        m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("一张噪点图。")}));
        const CliResult r = m_home->runServing({"chat", "--json", "--image", path, "这是什么"});
        QCOMPARE(r.exitCode, 0);
        const QList<QStringList> urls = imageUrlsPerMessage(m_server.lastRequest().body);
        // The image must travel in the newest message, once.
        QCOMPARE(urls.last().size(), 1);
        const QString url = urls.last().first();
        QVERIFY(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
        // Everything up to the comma is the prefix of the data address; the bytes of the picture
        // follow it in base64.
        QByteArray bytes = QByteArray::fromBase64(url.mid(url.indexOf(u',') + 1).toLatin1());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // The longer side is brought down to 1024 and the other follows: 2000 * 1024 / 3000 =
        // 682.7, rounded to 683.
        QCOMPARE(reader.size(), QSize(1024, 683));

        // The file has the name of a picture but holds one repeated byte, so the refusal must come
        // from reading it and not from its extension.
        const CliResult bad = [&] {
            const QString heic = dir.filePath(QStringLiteral("x.heic"));
            QFile h(heic);
            h.open(QIODevice::WriteOnly);
            h.write(QByteArray(5000, '\x5a'));
            h.close();
            return m_home->runServing({"chat", "--json", "--image", heic, "看"});
        }();
        QCOMPARE(bad.exitCode, 1);
        QCOMPARE(jsonString(jsonLines(bad).first(), "message"),
                 QStringLiteral("这张图我读不了，换一张试试。"));

        // Without the image plugin beside it, the image is refused with why, and nothing is sent.
        const QString plugin = m_home->imagePlugin();
        QVERIFY(QFile::rename(plugin, plugin + QStringLiteral(".away")));
        // Counted after the earlier chats, so any request sent in spite of the missing plugin
        // would show as a difference.
        const int requests = m_server.requests().size();
        const CliResult missing = m_home->runServing({"chat", "--json", "--image", path, "这是什么"});
        // Moved back before the checks on the result, because a failing check returns at once and
        // would leave the plugin out of place.
        QVERIFY(QFile::rename(plugin + QStringLiteral(".away"), plugin));
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(jsonString(jsonLines(missing).first(), "message")
                    .value_or(QString())
                    .contains(u"tavi_image_plugin"));
        QCOMPARE(m_server.requests().size(), requests);
    }

    // The command line takes the app's road for images: checked, decoded and re-encoded whatever the size.
    void imagesAreCheckedAndCleaned_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // An empty refusal marks the picture as acceptable; the test chooses its path by that.
        QTest::addColumn<QString>("refusal");
        QTest::newRow("text named png")
            << "notes.png" << QByteArray("just some text\n") << "这张图我读不了，换一张试试。";
        // 400 million pixels in a file that is far smaller: at four bytes a pixel, decoding it
        // would take 1.6 GB. It must be turned away with the message about size, not the one for
        // unreadable files.
        QTest::newRow("pixel bomb") << "bomb.png" << greyPng(QSize(20000, 20000))
                                    << "这张图太大了，我打不开，换一张小点的试试。";
        QTest::newRow("phone photo with a position") << "sideways.jpg" << sidewaysPhotoJpeg() << QString();
    }
    void imagesAreCheckedAndCleaned() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const qsizetype before = m_server.requests().size();
        // A reply is queued only for a picture that will be sent. After a refusal nobody would
        // fetch it, and it would wait on the shared server for a later test.
        if (refusal.isEmpty())
            m_server.enqueue(QStringLiteral("/v1/chat/completions"),
                             textReply({QStringLiteral("拍得不错。")}));
        const CliResult r = m_home->runServing({"chat", "--json", "--image", path, "看看"});
        if (!refusal.isEmpty()) {
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(jsonString(jsonLines(r).first(), "message"), refusal);
            // Refusing has to happen before anything is sent, so the count of requests stays as it
            // was.
            QCOMPARE(m_server.requests().size(), before);
            return;
        }
        QCOMPARE(r.exitCode, 0);
        // Yields an empty string when there is no image, so the next check fails instead of
        // reading past the end of the list.
        const QString url = imageUrlsPerMessage(m_server.lastRequest().body).last().value(0);
        QVERIFY(url.startsWith(QStringLiteral("data:image/jpeg;base64,")));
        const QByteArray sent = QByteArray::fromBase64(url.mid(url.indexOf(u',') + 1).toLatin1());
        // The picture was small enough to send as it stood, but it must be encoded anew so that
        // its metadata, the position included, stays behind.
        QVERIFY(!sent.contains("Exif"));
        QVERIFY(!sent.contains(sidewaysPhotoGpsLatitude()));
        // With the Exif block gone nothing is left to tell a viewer how to turn the picture, so
        // the pixels themselves must stand upright, 300 wide and 400 high.
        QCOMPARE(QImage::fromData(sent).size(), QSize(300, 400));
    }

    void onlyThreeEarlierImagesTravel() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("small.jpg"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(jpegOf(40, 30));
        f.close();
        // Each turn brings one image into the same conversation, so the fifth request has four
        // earlier ones to choose from.
        for (int i = 0; i < 5; ++i) {
            m_server.enqueue(QStringLiteral("/v1/chat/completions"), textReply({QStringLiteral("看到了")}));
            QCOMPARE(m_home->runServing({"chat", "--image", path, QStringLiteral("第%1张").arg(i)}).exitCode,
                     0);
        }
        const QList<QStringList> urls = imageUrlsPerMessage(m_server.lastRequest().body);
        int earlier = 0;
        // Stops before the newest message, whose own image is counted apart. Of the four earlier
        // images three are sent, which makes four in the request with the new one.
        for (int i = 0; i + 1 < urls.size(); ++i)
            earlier += int(urls.at(i).size());
        QCOMPARE(earlier, 3);
        QCOMPARE(urls.last().size(), 1);
        // The stored history keeps all five.
        int stored = 0;
        // The images field is a string holding a JSON list, so a row without images reads "[]"; a
        // missing field is treated the same.
        for (const Json& row : jsonLines(m_home->run({"history", "--json"})))
            stored += jsonString(row, "images").value_or(QStringLiteral("[]")) != QLatin1String("[]") ? 1 : 0;
        QCOMPARE(stored, 5);
    }
};

// Supplies a main function with an event loop but no GUI application, so the tests need no
// display. The include below brings in the code moc generates, which a class with Q_OBJECT needs
// when it is declared in a source file.
QTEST_GUILESS_MAIN(TestCliChat)
#include "tst_cli_chat.moc"
