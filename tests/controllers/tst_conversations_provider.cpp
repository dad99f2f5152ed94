/*
 * Exercises switching, searching, deleting, exporting and importing conversations against a SQLite
 * file, with the chat backend replaced by a fake. A test first seeds rows through m_store and only
 * then calls makeProviders(), so the first load already sees them. The chat provider and the
 * conversations provider work on that same store, and whichever conversation it has open receives
 * what is appended. A turn is a task: the test starts send(), waits for a run to appear on the
 * backend, pushes events into it or interrupts it, and finally waits for the task with runTask().
 */
#include "controllers/providers/chat_provider.h"
#include "controllers/providers/conversations_provider.h"
#include "core/models/conversation_export.h"
#include "services/storage/db_schema.h"
#include "services/storage/reminder_firing.h"
#include "support/fake_chat_backend.h"
#include "support/run_task.h"
#include "support/stored_rows.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using namespace tavi::test;

namespace {

// Gives the ids in display order, so one QCOMPARE checks both what is on the page and how it is
// sorted.
QStringList itemIds(const ChatProvider& chat) {
    QStringList out;
    for (const ChatItem& item : chat.items())
        out << chatItemId(item);
    return out;
}

} // namespace

class TestConversationsProvider : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised by init() before every test and every data row, giving p1.db, p2.db and so on. No
    // test sees rows that another one stored, although they share m_dir.
    int m_file = 0;
    std::shared_ptr<Database> m_db;
    std::shared_ptr<SqliteMessageStore> m_store;
    std::shared_ptr<FakeChatBackend> m_backend;
    // Declared before m_conversations, which holds a raw pointer to it. Members are destroyed in
    // reverse order, so the pointer never outlives the chat.
    std::unique_ptr<ChatProvider> m_chat;
    std::unique_ptr<ConversationsProvider> m_conversations;
    // These watch the two models for the whole test and report inconsistent signals or indexes as
    // test failures. They come last because they must go before the provider that owns the models.
    std::unique_ptr<QAbstractItemModelTester> m_listTester, m_hitTester;

    // Call this after seeding the store. The old testers and the old conversations provider are
    // dropped before m_chat is replaced, because the assignment destroys the chat they depend on.
    void makeProviders() {
        m_listTester.reset();
        m_hitTester.reset();
        m_conversations.reset();
        m_chat = std::make_unique<ChatProvider>(m_backend, m_store);
        m_conversations = std::make_unique<ConversationsProvider>(
            m_store, std::make_shared<SqliteConversationStore>(m_db), m_chat.get());
        m_listTester = std::make_unique<QAbstractItemModelTester>(
            m_conversations->conversationsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_hitTester = std::make_unique<QAbstractItemModelTester>(
            m_conversations->hitsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Waits for the load to finish, so a test can check the page right after this returns.
        runTask(m_chat->load());
    }

    // Two conversations stored the way a chat stores them: "番茄" (opened first, older) and "天气".
    QPair<QString, QString> twoConversations(int olderLength = 4) {
        // Roles alternate starting with the user, and ids are padded to five digits, such as
        // o00000 and o00001. Only message 1 contains "番茄", so a search for it has exactly one hit.
        // Times run from 1000 up; even with 1000 messages the last is 1999, well before the other
        // conversation's 900000.
        QList<ChatMessage> older;
        for (int i = 0; i < olderLength; ++i)
            older << storedMessage(
                QStringLiteral("o%1").arg(i, 5, 10, QLatin1Char('0')), i % 2 ? Role::assistant : Role::user,
                i == 1 ? QStringLiteral("番茄要多晒太阳") : QStringLiteral("第 %1 句").arg(i), 1000 + i);
        m_store->append(older);
        // conversationId() names whichever conversation is open, so it has to be read before
        // startNew() moves on.
        const QString first = m_store->conversationId();
        m_store->startNew();
        m_store->append({storedMessage(QStringLiteral("w1"), Role::user, QStringLiteral("明天天气"), 900000),
                         storedMessage(QStringLiteral("w2"), Role::assistant, QStringLiteral("晴"), 900001)});
        // The newer conversation stays open, so providers made after this start on it.
        return {first, m_store->conversationId()};
    }

    // Returns the newest run of the newest session, or null while there is none, which lets
    // QTRY_VERIFY poll it as a turn starts. A finished run is still returned until a newer one
    // exists, so a second turn needs a stricter condition than non-null.
    std::shared_ptr<FakeRun> currentRun() {
        if (m_backend->sessions.isEmpty() || m_backend->sessions.last()->runs.isEmpty())
            return nullptr;
        return m_backend->sessions.last()->runs.last();
    }

private Q_SLOTS:
    // Stops short of making the providers, because each test has to put its own rows into the
    // store first.
    void init() {
        m_db =
            Database::open(m_dir.filePath(QStringLiteral("p%1.db").arg(++m_file)), DbSchema::openOptions());
        m_store = std::make_shared<SqliteMessageStore>(m_db);
        m_backend = std::make_shared<FakeChatBackend>();
    }
    // Releases users before what they use: testers, the conversations provider with its raw chat
    // pointer, the chat, then the store and the database.
    void cleanup() {
        m_listTester.reset();
        m_hitTester.reset();
        m_conversations.reset();
        m_chat.reset();
        m_store.reset();
        m_db.reset();
    }

    // "新话题" keeps the open conversation and shows an empty one, which is listed once something is said in
    // it; asking again while it is empty does nothing. Opening another shows its page and drops the session.
    void newAndOpen() {
        const auto [tomato, weather] = twoConversations();
        makeProviders();
        QCOMPARE(m_conversations->currentId(), weather);
        // The title is the text of the conversation's first user message.
        QCOMPARE(m_conversations->currentTitle(), QStringLiteral("明天天气"));
        QCOMPARE(itemIds(*m_chat), (QStringList{"w1", "w2"}));

        // A session exists once a turn ran; opening another conversation drops it.
        auto turn = m_chat->send(QStringLiteral("还有呢"), {});
        // Runs the event loop until the turn has reached the backend; before that there is no run
        // to push into.
        QTRY_VERIFY(currentRun());
        // The completion carries the messages the turn adds, here the question and its answer.
        // That takes this conversation from two messages to four, which the last check of this
        // test relies on.
        currentRun()->push(RunComplete{
            {currentRun()->userMessage, ChatMessage::assistant(QStringLiteral("好"))}, FinishReason::Stop});
        runTask(std::move(turn));
        QVERIFY(m_chat->hasSession());

        m_conversations->open(tomato);
        QVERIFY(!m_chat->hasSession());
        QVERIFY(m_backend->sessions.last()->disposed);
        QCOMPARE(m_conversations->currentId(), tomato);
        QCOMPARE(itemIds(*m_chat), (QStringList{"o00000", "o00001", "o00002", "o00003"}));
        // Row 1 is the older conversation: the list goes by latest message, and opening one moves
        // the current mark without moving the row.
        QVERIFY(
            m_conversations->conversationsModel()
                ->data(m_conversations->conversationsModel()->index(1), ConversationListModel::CurrentRole)
                .toBool());

        QSignalSpy current(m_conversations.get(), &ConversationsProvider::currentIdChanged);
        m_conversations->newConversation();
        QCOMPARE(current.size(), 1);
        QVERIFY(m_conversations->currentId().isEmpty());
        QCOMPARE(m_conversations->currentTitle(), QStringLiteral("新话题"));
        QVERIFY(m_chat->isEmpty());
        m_conversations->newConversation(); // still empty: reused
        QCOMPARE(current.size(), 1);
        // The empty conversation on screen is not a row yet, so the list still holds the two
        // stored ones.
        QCOMPARE(m_conversations->conversationsModel()->rowCount(), 2);

        auto next = m_chat->send(QStringLiteral("新的事"), {});
        // Counting sessions matters here. The disposed first session stays in the fake's list, so
        // currentRun() alone would be satisfied by its finished run and the reply would be pushed
        // to the wrong place.
        QTRY_VERIFY(m_backend->sessions.size() == 2 && currentRun());
        currentRun()->push(RunComplete{
            {currentRun()->userMessage, ChatMessage::assistant(QStringLiteral("嗯"))}, FinishReason::Stop});
        runTask(std::move(next));
        QTRY_COMPARE(m_conversations->conversationsModel()->rowCount(), 3);
        QVERIFY(!m_conversations->currentId().isEmpty());
        QCOMPARE(m_conversations->currentTitle(), QStringLiteral("新的事"));
        // The earlier conversations kept what they had.
        m_store->open(weather);
        // Four are w1, w2 and the first turn's question and answer; nothing from the later
        // conversation leaked in.
        QCOMPARE(ids(m_store->recent()).size(), 4);
    }

    // A turn streaming when another conversation opens stops, and what streamed stays where it was said.
    void switchingStopsTheTurnWhereItWas() {
        const auto [tomato, weather] = twoConversations();
        makeProviders();
        auto turn = m_chat->send(QStringLiteral("讲个故事"), {});
        QTRY_VERIFY(currentRun());
        // Starts a reply and streams part of it without a completion, so the turn is still open
        // when the conversation changes.
        currentRun()->push(TurnStarted{QStringLiteral("ans")});
        currentRun()->push(TextDelta{QStringLiteral("从前")});
        QTRY_VERIFY(!m_chat->items().isEmpty() && m_chat->busy());
        QTRY_COMPARE(std::get<AssistantItem>(m_chat->items().last()).text, QStringLiteral("从前"));
        m_conversations->open(tomato);
        // No completion was ever pushed, so the task can only end because opening the other
        // conversation stopped the turn.
        runTask(std::move(turn));
        QVERIFY(!m_chat->busy());
        // Exactly the four stored messages of the opened conversation; the partial answer did not
        // follow onto this page.
        QCOMPARE(m_chat->items().size(), 4);
        m_store->open(weather);
        const QList<ChatMessage> kept = m_store->recent();
        // w1 and w2, then the question and the two characters that had arrived before the switch.
        QCOMPARE(kept.size(), 4);
        QCOMPARE(kept.at(2).content, QStringLiteral("讲个故事"));
        QCOMPARE(kept.at(3).content, QStringLiteral("从前"));
    }

    // A hit on the newest page shows that page; one further back shows only the messages around it, with no
    // edit or regenerate offered, and the next message goes back to the newest page and continues there.
    void openingAHit() {
        // A thousand messages put the hit, the second one, far outside the newest page.
        const auto [tomato, weather] = twoConversations(1000);
        makeProviders();
        QSignalSpy reveal(m_chat.get(), &ChatProvider::revealRequested);
        m_conversations->search(QStringLiteral("番茄"));
        QCOMPARE(m_conversations->hitsModel()->rowCount(), 1);
        QCOMPARE(m_conversations->hitsModel()->hits().first().messageId, QStringLiteral("o00001"));
        m_conversations->openHit(tomato, QStringLiteral("o00001"));
        QCOMPARE(m_conversations->currentId(), tomato);
        QVERIFY(m_chat->viewingPast());
        // The page holds o00000, the hit itself and kAroundAfter messages following it, hence the
        // 2.
        QCOMPARE(m_chat->items().size(), 2 + ChatProvider::kAroundAfter); // only one came before it
        QCOMPARE(chatItemId(m_chat->items().first()), QStringLiteral("o00000"));
        QCOMPARE(reveal.size(), 1);
        // The signal carries a row: o00000 is row 0, so the hit is row 1.
        QCOMPARE(reveal.first().first().toInt(), 1);
        // With no last user message reported, there is nothing for editing or regenerating to act
        // on.
        QVERIFY(m_chat->lastUserId().isEmpty());

        auto turn = m_chat->send(QStringLiteral("继续"), {});
        QTRY_VERIFY(currentRun());
        QVERIFY(!m_chat->viewingPast());
        // The history sent to the backend is the newest kRecentLimit messages, not the old page
        // that was on screen. Ids count from 0, so the thousandth message is o00999, and the new
        // question is not part of the history.
        QCOMPARE(currentRun()->history.size(), MessageStore::kRecentLimit);
        QCOMPARE(currentRun()->history.last().id, QStringLiteral("o00999"));

        // The run never gets a completion, so the turn must be stopped for its task to finish.
        m_chat->stop();
        runTask(std::move(turn));
        m_conversations->openHit(weather, QStringLiteral("w1"));
        QVERIFY(!m_chat->viewingPast());
        QCOMPARE(itemIds(*m_chat), (QStringList{"w1", "w2"}));
        QCOMPARE(reveal.last().first().toInt(), 0);
    }

    // Deleting the open conversation opens the most recent other one; a pin puts one first.
    void deleteAndPin() {
        const auto [tomato, weather] = twoConversations();
        makeProviders();
        m_conversations->setPinned(tomato, true);
        // By time the other conversation would be first (900001 against 1003), so only the pin can
        // explain this order.
        QCOMPARE(m_conversations->conversationsModel()->conversations().first().id, tomato);
        m_conversations->search(QStringLiteral("天气"));
        QCOMPARE(m_conversations->hitsModel()->rowCount(), 1);
        m_conversations->remove(weather);
        QCOMPARE(m_conversations->currentId(), tomato);
        QCOMPARE(m_chat->items().size(), 4);
        QCOMPARE(m_conversations->hitsModel()->rowCount(), 0); // the search was run again
        QCOMPARE(m_conversations->conversationsModel()->rowCount(), 1);
        m_conversations->remove(tomato);
        // With no conversation left to fall back on, the chat ends up on an empty, unstored one.
        QVERIFY(m_conversations->currentId().isEmpty());
        QVERIFY(m_chat->isEmpty());
    }

    // A reminder firing lands in the conversation on screen, not in the one with the latest message.
    void reminderGoesIntoTheOpenConversation() {
        // The weather conversation holds the latest message, so opening the other one separates
        // "on screen" from "most recent".
        const auto [tomato, weather] = twoConversations();
        makeProviders();
        m_conversations->open(tomato);
        // The pending row and the Reminder built below share the id r1 and the text.
        m_db->execute(QStringLiteral("INSERT INTO reminders (id, fire_at, message, kind, state, created_at) "
                                     "VALUES ('r1', 1, '该喝水了', 'once', 'pending', 1)"));
        Reminder reminder;
        reminder.id = QStringLiteral("r1");
        reminder.message = QStringLiteral("该喝水了");
        const std::optional<ChatMessage> fired =
            SqliteReminderFiring(m_db, m_store).fire(reminder, QDateTime::currentDateTime());
        QVERIFY(fired);
        QCOMPARE(m_store->conversationOf(fired->id), std::optional<QString>(tomato));
        // The fired message is now the newest, which lifts this conversation from the second row
        // to the first. The list is polled because it may follow the store a little later.
        QTRY_COMPARE(m_conversations->conversationsModel()->conversations().first().id, tomato);
    }

    // Export and import, field for field, over the shapes a message can take; the import is a new
    // conversation (its id new, message ids kept unless taken).
    void roundTrip_data() {
        // Each row gives the messages to store and whether the original is deleted before the
        // import. Deleting frees the message ids, so the import can keep them; otherwise they are
        // taken and must change.
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<bool>("deleteFirst");
        ChatMessage user =
            storedMessage(QStringLiteral("u"), Role::user, QStringLiteral("这是什么？\n第二行"), 10);
        ChatMessage pictured = user;
        pictured.images = {{QStringLiteral("iVBORw0KGgo="), QStringLiteral("image/png")},
                           {QStringLiteral("/9j/4AAQ"), QStringLiteral("image/jpeg")}};
        ChatMessage calling = storedMessage(QStringLiteral("c"), Role::assistant, QString(), 11);
        calling.reasoning = QStringLiteral("先看看时间");
        // The arguments mix non-ASCII text, a nested array, an integer, a fraction and a null, so
        // a loss of type in the JSON would show. The second call has arguments of a different
        // shape.
        calling.toolCalls =
            QList<ToolCall>{{QStringLiteral("call_1"), QStringLiteral("get_time"),
                             Json{{"tz", "本地"}, {"n", {1, 2.5, nullptr}}}},
                            {QStringLiteral("call_2"), QStringLiteral("fetch"), Json{{"__raw", "not json"}}}};
        // Larger than 4294967295, the most 32 bits can hold, so a narrowed count would come back
        // different.
        calling.promptTokens = 5000000000;
        ChatMessage result = storedMessage(QStringLiteral("t"), Role::tool, QStringLiteral("12:00"), 12);
        result.toolCallId = QStringLiteral("call_1");
        result.toolName = QStringLiteral("get_time");
        // Has the same time, 12, as the other tool result, so the order has to survive without
        // help from the timestamps.
        ChatMessage failed =
            storedMessage(QStringLiteral("f"), Role::tool, QStringLiteral("工具执行失败：超时"), 12);
        failed.toolCallId = QStringLiteral("call_2");
        failed.toolName = QStringLiteral("fetch");
        failed.toolFailed = true;
        // Both fields are explicitly set to empty values instead of being left alone, so the
        // comparison covers that state too.
        ChatMessage noCalls =
            storedMessage(QStringLiteral("e"), Role::assistant, QStringLiteral("空列表"), 13);
        noCalls.toolCalls = QList<ToolCall>{};
        noCalls.reasoning = QString();
        ChatMessage cut = storedMessage(QStringLiteral("i"), Role::assistant, QStringLiteral("从前有"), 14);
        cut.incomplete = true;
        cut.completionTokens = 7;
        ChatMessage reminder =
            storedMessage(QStringLiteral("r"), Role::assistant, QStringLiteral("该喝水了"), 15);
        reminder.origin = MessageOrigin::reminder;
        // Combines a leading byte order mark, a character outside the basic plane, quotes, a
        // backslash and a closing HTML tag, with a time of 0, each of which careless escaping or a
        // zero check could lose.
        ChatMessage odd = storedMessage(QStringLiteral("x"), Role::user,
                                        QStringLiteral("\uFEFF😀 \"引号\" \\ </details>"), 0);
        QTest::newRow("images") << QList<ChatMessage>{pictured} << true;
        QTest::newRow("tool calls with reasoning and usage")
            << QList<ChatMessage>{user, calling, result, failed} << true;
        QTest::newRow("empty call list and empty reasoning") << QList<ChatMessage>{noCalls} << true;
        QTest::newRow("cut off and reminder") << QList<ChatMessage>{cut, reminder} << true;
        QTest::newRow("odd text") << QList<ChatMessage>{odd} << true;
        QTest::newRow("ids taken: new ones") << QList<ChatMessage>{user, calling, result, cut} << false;
    }
    void roundTrip() {
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(bool, deleteFirst);
        m_store->append(messages);
        makeProviders();
        const QString id = m_conversations->currentId();
        // A title that none of the messages contain, so finding it after the import proves it
        // travelled in the file.
        m_conversations->rename(id, QStringLiteral("导出的"));
        const QString json = m_conversations->exportText(id, ConversationsProvider::Format::Json);
        if (deleteFirst)
            m_conversations->remove(id);
        const QString imported = m_conversations->importText(json.toUtf8());
        QVERIFY(imported != id);
        const QList<ChatMessage> back = m_store->allOf(imported);
        QCOMPARE(back.size(), messages.size());
        for (qsizetype i = 0; i < back.size(); ++i) {
            ChatMessage expected = messages.at(i);
            // The original still holds its ids, so each imported message must have another one.
            // Copying the new id into the expected message lets the comparison below cover all the
            // other fields.
            if (!deleteFirst) {
                QVERIFY(back.at(i).id != expected.id);
                expected.id = back.at(i).id;
            }
            QCOMPARE(back.at(i), expected);
        }
        QCOMPARE(m_conversations->conversationsModel()->conversations().first().id, imported);
        // Reads the title through a separate store object, so it checks the database and not what
        // the provider's model holds.
        QCOMPARE(SqliteConversationStore(m_db).find(imported)->title, QStringLiteral("导出的"));
        // The same file again is one more conversation, never a merge.
        const QString again = m_conversations->importText(json.toUtf8());
        QVERIFY(again != imported);
        QCOMPARE(m_store->allOf(again).size(), messages.size());
    }

    // Through files, as the window does it: a notice for each outcome, and an import opens what it made.
    void filesFromTheWindow() {
        const auto [tomato, weather] = twoConversations();
        makeProviders();
        const QUrl md = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("out.md")));
        const QUrl json = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("out.json")));
        QCOMPARE(m_conversations->exportTo(tomato, md, ConversationsProvider::Format::Markdown),
                 QStringLiteral("已导出到 out.md"));
        QFile page(md.toLocalFile());
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(page.readAll()).contains(QStringLiteral("番茄要多晒太阳")));
        QCOMPARE(m_conversations->exportTo(tomato, json, ConversationsProvider::Format::Json),
                 QStringLiteral("已导出到 out.json"));
        // The notice names the title, which comes from the first user message, "第 0 句".
        QCOMPARE(m_conversations->importFrom(json), QStringLiteral("已导入「第 0 句」"));
        QVERIFY(m_conversations->currentId() != tomato && m_conversations->currentId() != weather);
        QCOMPARE(m_chat->items().size(), 4);
        QCOMPARE(m_conversations->importFrom(md), QStringLiteral("导入不了：这不是 Tavi 导出的 JSON 文件。"));
        // Only the prefix is checked, since the rest is the reason for the failure and its wording
        // is not fixed here.
        QVERIFY(m_conversations->importFrom(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("none.json"))))
                    .startsWith(QStringLiteral("导入不了：")));
        // A folder where the file should go.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("taken.md")));
        // mkpath() creates a directory named taken.md, so the export cannot open that path as a
        // file for writing.
        QVERIFY(m_conversations
                    ->exportTo(tomato, QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("taken.md"))),
                               ConversationsProvider::Format::Markdown)
                    .startsWith(QStringLiteral("导出没成功：")));
        QCOMPARE(m_conversations->suggestedFileName(tomato, ConversationsProvider::Format::Json),
                 QStringLiteral("第 0 句.json"));
    }
};

// Provides an event loop without a GUI, which is enough for models and tasks. The moc include
// below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestConversationsProvider)
#include "tst_conversations_provider.moc"
