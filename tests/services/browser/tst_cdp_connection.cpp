/*
 * Drives CdpConnection over a real local WebSocket, with the test playing the browser's end.
 * FakeBrowser listens, keeps the text of the commands that reach it and sends back whatever raw
 * frames a test chooses. A typical test sends a command, waits until it shows up in `received`,
 * replies by hand, and then runs the pending task to its Outcome. That wait matters: the reply has
 * to name an id that is already in flight. Both ends share one thread and one event loop, so
 * progress happens while QTRY_COMPARE, qWait or runTask spins it.
 */
#include "core/browser/browser_exception.h"
#include "services/browser/cdp_connection.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorowebsocket.h>

using namespace tavi;
using namespace std::chrono_literals;

namespace {

// What a finished command came to: the result object, or the message of its BrowserException.
struct Outcome {
    // Empty after a failure, but also after an evaluation that yields no value; `error` tells the
    // two apart.
    std::optional<Json> result;
    QString error;
};

// Turns a thrown BrowserException into data, so a test can hold several commands open and compare
// their ends later. QCoro tasks start eagerly, so the command is already under way when this
// returns. The task is taken by value to keep it alive in the coroutine frame. Other exception
// types pass through to the awaiter.
QCoro::Task<Outcome> outcomeOf(QCoro::Task<Json> task) {
    try {
        Json result = co_await std::move(task);
        co_return Outcome{std::move(result), {}};
    } catch (const BrowserException& e) {
        co_return Outcome{std::nullopt, e.message()};
    }
}

// Same conversion for evaluate(), whose successful result may itself be empty: that gives an
// Outcome with neither a result nor an error.
QCoro::Task<Outcome> evaluateOutcome(QCoro::Task<std::optional<Json>> task) {
    try {
        const std::optional<Json> value = co_await std::move(task);
        co_return Outcome{value, {}};
    } catch (const BrowserException& e) {
        co_return Outcome{std::nullopt, e.message()};
    }
}

// A DevTools endpoint played by the test: records every command and answers what the test says.
class FakeBrowser : public QObject {
public:
    FakeBrowser()
        : server(QStringLiteral("fake"), QWebSocketServer::NonSecureMode) {
        // No port is given, so the system picks a free one and serverUrl() reports it; parallel
        // test runs do not collide.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            // The server hands the socket over without a parent; the fake browser owns it.
            peer = server.nextPendingConnection();
            peer->setParent(this);
            // Only text frames are recorded, in order of arrival, so index 0 is the first command
            // sent.
            connect(peer, &QWebSocket::textMessageReceived, this,
                    [this](const QString& text) { received << text; });
        });
    }

    // A connected CdpConnection whose death reasons are counted in `deaths`.
    std::unique_ptr<CdpConnection> connectClient() {
        // The result of open() is not looked at; the socket state checked afterwards covers both a
        // refusal and a timeout.
        auto* socket = new QWebSocket();
        tavi::test::runTask(qCoro(socket).open(server.serverUrl(), 5s));
        if (socket->state() != QAbstractSocket::ConnectedState)
            qFatal("fake browser not reachable");
        // The callback captures `this`, so the FakeBrowser must outlive the connection. The tests
        // get this by declaring `browser` before `connection`, since locals are destroyed in
        // reverse order.
        auto connection =
            std::make_unique<CdpConnection>(socket, [this](const QString& reason) { deaths << reason; });
        connection->start();
        // The client can finish its handshake before the server side has announced the socket, or
        // after. If `peer` is already set there is nothing to wait for. Otherwise the spy waits,
        // and the lambda from the constructor, connected earlier, has set `peer` by the time
        // wait() returns.
        QSignalSpy arrived(&server, &QWebSocketServer::newConnection);
        if (!peer && !arrived.wait(5000))
            qFatal("fake browser saw no connection");
        return connection;
    }

    // Needs a connected peer, so call it only after connectClient().
    void reply(const QString& text) { peer->sendTextMessage(text); }
    // The index must be below received.size() and the message must parse, because the optional is
    // dereferenced unchecked.
    Json command(int index) const { return *parseJson(received.at(index)); }

    QWebSocketServer server;
    // A QPointer becomes null by itself when the socket object is deleted.
    QPointer<QWebSocket> peer;
    QStringList received;
    QStringList deaths;
};

} // namespace

// Each test that talks to a browser makes its own FakeBrowser and connection, so the first command
// has id 1 and replies can be written as fixed text.
class TestCdpConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Answers the second command before the first, so that matching replies by order instead of by
    // id would swap the two results.
    void commandsAreNumberedAndRepliesRoutedById() {
        FakeBrowser browser;
        auto connection = browser.connectClient();
        QStringList events;
        connection->setEventHandler([&events](const QString& method, const Json& params) {
            events << method + dumpJsonText(params);
        });
        Json params = Json::object();
        params["url"] = "http://x";
        auto first = outcomeOf(connection->send(QStringLiteral("Page.enable")));
        auto second = outcomeOf(connection->send(QStringLiteral("Page.navigate"), params));
        QTRY_COMPARE(browser.received.size(), 2);
        // The whole text is compared, so a command sent without parameters must leave out the
        // "params" key instead of sending it empty.
        QCOMPARE(browser.received.at(0), QStringLiteral(R"({"id":1,"method":"Page.enable"})"));
        QCOMPARE(browser.received.at(1),
                 QStringLiteral("{\"id\":2,\"method\":\"Page.navigate\",\"params\":{\"url\":\"http://x\"}}"));

        // Has a method and no id, so it belongs to the event handler and must not finish either
        // waiting command.
        browser.reply(QStringLiteral(R"({"method":"Page.loadEventFired","params":{}})"));
        browser.reply(QStringLiteral(R"({"id":2,"result":{"frameId":"F"}})"));
        browser.reply(QStringLiteral(R"({"id":1,"result":{}})"));
        const Outcome two = tavi::test::runTask(std::move(second));
        const Outcome one = tavi::test::runTask(std::move(first));
        QVERIFY2(two.result && one.result, qPrintable(two.error + one.error));
        QCOMPARE(two.result->value("frameId", ""), "F");
        QVERIFY(one.result->empty());
        // Exactly one entry: the two replies must not show up as events as well.
        QCOMPARE(events, QStringList{QStringLiteral("Page.loadEventFired{}")});
        QVERIFY(browser.deaths.isEmpty());
    }

    // Each reply carries id 1, the id of the single command replyShapes() sends. An empty
    // expectedResult means the command failed; a successful but empty object is written "{}".
    void replyShapes_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expectedResult");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("result") << R"({"id":1,"result":{"a":1}})"
                                << R"({"a":1})"
                                << "";
        // A missing result, like the non-object one in the next row, counts as success with an
        // empty object, not as a failure.
        QTest::newRow("result missing") << R"({"id":1})"
                                        << "{}"
                                        << "";
        QTest::newRow("result not an object") << R"({"id":1,"result":[1]})"
                                              << "{}"
                                              << "";
        // The presence of an error decides, even beside a usable result. Only its message reaches
        // the text; the code -32000 does not.
        QTest::newRow("error wins over result")
            << R"({"id":1,"result":{"a":1},"error":{"code":-32000,"message":"No target"}})"
            << ""
            << "浏览器拒绝了这次操作：No target";
        QTest::newRow("error as plain text") << R"({"id":1,"error":"nope"})"
                                             << ""
                                             << "浏览器拒绝了这次操作：nope";
        QTest::newRow("null error is no error") << R"({"id":1,"error":null,"result":{"b":2}})"
                                                << R"({"b":2})"
                                                << "";
        // The word is a marker, not a reply: replyShapes() sends its own JSON in a binary frame
        // instead, which must be understood just like text.
        QTest::newRow("binary frame") << "binary"
                                      << R"({"c":3})"
                                      << "";
    }

    void replyShapes() {
        QFETCH(QString, reply);
        QFETCH(QString, expectedResult);
        QFETCH(QString, expectedError);
        FakeBrowser browser;
        auto connection = browser.connectClient();
        auto pending = outcomeOf(connection->send(QStringLiteral("X.y")));
        QTRY_COMPARE(browser.received.size(), 1);
        if (reply == QStringLiteral("binary"))
            browser.peer->sendBinaryMessage(R"({"id":1,"result":{"c":3}})");
        else
            browser.reply(reply);
        const Outcome outcome = tavi::test::runTask(std::move(pending));
        QCOMPARE(outcome.error, expectedError);
        // A failed outcome becomes a null QString, which compares equal to the empty
        // expectedResult of the error rows.
        QCOMPARE(outcome.result ? dumpJsonText(*outcome.result) : QString(), expectedResult);
    }

    void unmatchedRepliesAreDroppedAndTheCommandTimesOut() {
        FakeBrowser browser;
        auto connection = browser.connectClient();
        // Short enough to wait out in a test; the 1000 ms come back as "1 秒" in the message
        // checked below.
        connection->setTimeLimit(1000ms);
        auto pending = outcomeOf(connection->send(QStringLiteral("Page.navigate")));
        QTRY_COMPARE(browser.received.size(), 1);
        // Four messages that must neither finish command 1 nor break the connection: an id of the
        // wrong type ("1" is not 1), an id nobody waits for, text that is not JSON, and JSON that
        // is not an object.
        browser.reply(QStringLiteral(R"({"id":"1","result":{}})"));
        browser.reply(QStringLiteral(R"({"id":7,"result":{}})"));
        browser.reply(QStringLiteral("not json"));
        browser.reply(QStringLiteral("[1,2]"));
        const Outcome outcome = tavi::test::runTask(std::move(pending));
        QCOMPARE(outcome.error, QStringLiteral("浏览器 1 秒没回话（Page.navigate），可能卡住了。"));

        // The late reply finds no waiting command; the connection goes on working.
        browser.reply(QStringLiteral(R"({"id":1,"result":{}})"));
        auto next = outcomeOf(connection->send(QStringLiteral("Page.enable")));
        QTRY_COMPARE(browser.received.size(), 2);
        // The timed-out command's number is not reused. If it were, the late reply with id 1 could
        // be taken for the answer to this new command.
        QCOMPARE(browser.command(1).value("id", 0), 2);
        browser.reply(QStringLiteral(R"({"id":2,"result":{"ok":true}})"));
        QVERIFY(tavi::test::runTask(std::move(next)).result.has_value());
        QVERIFY(browser.deaths.isEmpty());
    }

    void socketEndFailsWaitingCommandsOnce_data() {
        QTest::addColumn<bool>("abort");
        QTest::newRow("closed cleanly") << false;
        QTest::newRow("connection dropped") << true;
    }

    // Two commands wait when the browser goes away: both must fail with the same message, yet the
    // death callback runs once, not once per command.
    void socketEndFailsWaitingCommandsOnce() {
        QFETCH(bool, abort);
        FakeBrowser browser;
        auto connection = browser.connectClient();
        auto first = outcomeOf(connection->send(QStringLiteral("A.a")));
        auto second = outcomeOf(connection->send(QStringLiteral("B.b")));
        // Both commands must have arrived before the socket ends, so that they fail while waiting
        // for a reply and not while being sent.
        QTRY_COMPARE(browser.received.size(), 2);
        if (abort)
            browser.peer->abort();
        else
            browser.peer->close();
        const QString closed = QStringLiteral("浏览器被关掉了。");
        QCOMPARE(tavi::test::runTask(std::move(first)).error, closed);
        QCOMPARE(tavi::test::runTask(std::move(second)).error, closed);
        QTRY_VERIFY(connection->isClosed());
        QCOMPARE(browser.deaths, QStringList{closed});

        // A command sent after the end fails with the same reason, without waiting for a time
        // limit.
        QCOMPARE(tavi::test::runTask(outcomeOf(connection->send(QStringLiteral("C.c")))).error, closed);
        QTest::qWait(100); // let any trailing socket signals arrive; the callback must not run again
        QCOMPARE(browser.deaths.size(), 1);
    }

    // Closing from our own side is not a death: the waiting command fails with a different message
    // and the callback stays silent, even after time for late socket signals.
    void closeFailsWaitingCommandsWithoutDeathCallback() {
        FakeBrowser browser;
        auto connection = browser.connectClient();
        auto pending = outcomeOf(connection->send(QStringLiteral("A.a")));
        QTRY_COMPARE(browser.received.size(), 1);
        connection->close();
        const QString closed = QStringLiteral("浏览器连接已经关掉了。");
        QCOMPARE(tavi::test::runTask(std::move(pending)).error, closed);
        QCOMPARE(tavi::test::runTask(outcomeOf(connection->send(QStringLiteral("B.b")))).error, closed);
        QTest::qWait(100);
        QVERIFY(browser.deaths.isEmpty());
        // Still one message: the command sent after close() failed without reaching the browser.
        QCOMPARE(browser.received.size(), 1);
    }

    // `reply` holds just what goes under the outer "result" key; evaluate() adds the envelope with
    // the id. The "result" inside it describes the script's value.
    void evaluate_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expectedValue"); // "<absent>" for no value
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("text") << R"({"result":{"type":"string","value":"ok"}})"
                              << R"("ok")"
                              << "";
        QTest::newRow("null") << R"({"result":{"type":"object","subtype":"null","value":null}})"
                              << "<absent>"
                              << "";
        // Has no "value" key at all, while the null row has one holding null; both must come out
        // as no value.
        QTest::newRow("undefined") << R"({"result":{"type":"undefined"}})"
                                   << "<absent>"
                                   << "";
        QTest::newRow("number") << R"({"result":{"type":"number","value":3}})"
                                << "3"
                                << "";
        QTest::newRow("thrown")
            << R"({"result":{"type":"object","subtype":"error"},"exceptionDetails":{"exceptionId":1,"text":"Uncaught","lineNumber":0,"columnNumber":4,"exception":{"type":"object","subtype":"error","description":"TypeError: x is not a function"}}})"
            << ""
            << "页面上的脚本出错了：TypeError: x is not a function （第 1 行 第 5 列）";
    }

    void evaluate() {
        QFETCH(QString, reply);
        QFETCH(QString, expectedValue);
        QFETCH(QString, expectedError);
        FakeBrowser browser;
        auto connection = browser.connectClient();
        auto pending = evaluateOutcome(connection->evaluate(QStringLiteral("document.title")));
        QTRY_COMPARE(browser.received.size(), 1);
        // Compares the exact text, so key order and the two flags are part of what is checked.
        QCOMPARE(
            browser.received.at(0),
            QStringLiteral(R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"document.title",)"
                           R"("returnByValue":true,"userGesture":false}})"));
        Json answer = Json::object();
        answer["id"] = 1;
        answer["result"] = *parseJson(reply);
        browser.reply(dumpJsonText(answer));
        const Outcome outcome = tavi::test::runTask(std::move(pending));
        QCOMPARE(outcome.error, expectedError);
        if (expectedError.isEmpty())
            QCOMPARE(outcome.result ? dumpJsonText(*outcome.result) : QStringLiteral("<absent>"),
                     expectedValue);
    }

    // The rows fix the order of fallbacks: a non-blank description, then a thrown value, then the
    // text, and at last the raw JSON. A position is added only as far as it is given.
    void describeException_data() {
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("expected");
        QTest::newRow("description and position")
            << R"({"text":"Uncaught","lineNumber":2,"columnNumber":0,"exception":{"description":"Error: boom"}})"
            << "Error: boom （第 3 行 第 1 列）";
        QTest::newRow("thrown value without description")
            << R"({"text":"Uncaught","exception":{"type":"string","value":"plain"}})"
            << "plain";
        // Two spaces count as no description. With lineNumber 0 and no column, only "第 1 行" is
        // appended.
        QTest::newRow("blank description falls back to text")
            << R"({"text":"Uncaught SyntaxError","exception":{"description":"  "},"lineNumber":0})"
            << "Uncaught SyntaxError （第 1 行）";
        QTest::newRow("nothing usable") << R"({"exceptionId":3})"
                                        << R"({"exceptionId":3})";
        // A bare JSON string is shown as its content, without the quotes.
        QTest::newRow("not an object") << R"("odd")"
                                       << "odd";
    }

    void describeException() {
        QFETCH(QString, details);
        QFETCH(QString, expected);
        QCOMPARE(CdpConnection::describeException(*parseJson(details)), expected);
    }
};

// Runs on a QCoreApplication: the sockets need an event loop but no display. The moc include below
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCdpConnection)
#include "tst_cdp_connection.moc"
