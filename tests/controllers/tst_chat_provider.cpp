/*
 * Drives the chat controller through whole turns against a scripted backend and a real SQLite
 * store, then checks what ends up in the item list, the history, the stored rows and the signals.
 * A test starts a turn, waits until the fake run exists, pushes events into it as the model would,
 * and finally runs the turn's task to its end. The events are handled on the event loop, so
 * results are awaited with the QTRY macros before plain comparisons are made. The test object
 * shares one temporary directory between tests, but each test gets its own database file, backend
 * and provider. Building a second provider over the same store stands for a restart of the
 * application.
 */
#include "controllers/providers/chat_provider.h"
#include "core/util/json.h"
#include "services/storage/db_schema.h"
#include "support/fake_chat_backend.h"
#include "support/run_task.h"
#include "support/stored_rows.h"
#include "support/test_env.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tavi;
using namespace tavi::test;

namespace {

// Longer than the interval between interim writes.
constexpr int kSlowTool = 1300;

// One picture shared by the image tests. It is compared by value after passing through a turn, a
// stored row or a rebuilt item, so its content matters only in that it must come back unchanged.
const ImagePart kPic{QStringLiteral("iVBORw0KGgo="), QStringLiteral("image/png")};

// Builds the stored row that answers a tool call. The link to the call is callId, matched against
// the ids in an assistant row's toolCalls; the row's own id plays no part in it. Failure travels
// in its own flag, apart from the content, so a test can combine any text with either outcome.
ChatMessage toolAnswer(const QString& id, const QString& callId, const QString& content,
                       bool failed = false) {
    ChatMessage m = storedMessage(id, Role::tool, content);
    m.toolCallId = callId;
    m.toolFailed = failed;
    m.toolName = QStringLiteral("get_time");
    return m;
}

// Calls made here share one name and empty arguments, so their id is the only thing that tells
// them apart. Tests that need a different tool name build the ToolCall themselves.
ToolCall call(const QString& id) {
    return ToolCall{id, QStringLiteral("get_time"), Json::object()};
}

// What a finished run reports: the user message and one assistant answer.
RunComplete completedWith(const ChatMessage& user, const QString& answer,
                          FinishReason reason = FinishReason::Stop) {
    // The answer reaches the provider through RunComplete alone: tests that use this helper push
    // no TurnComplete first. They therefore also check that an answer seen only in the final event
    // gets into the history and the store.
    ChatMessage reply = ChatMessage::assistant(answer);
    return RunComplete{{user, reply}, reason};
}

// An assistant answer that asks for tools, as the run records it.
ChatMessage calling(const QString& text, const QList<ToolCall>& calls) {
    // The middle argument is the reasoning, absent here. A test that streamed reasoning sets it on
    // the result before pushing it, because the stored row is compared with the whole message and
    // not only with its text.
    return ChatMessage::assistant(text, std::nullopt, calls);
}

// A store that fails every call, to reach the error paths.
class BrokenStore : public MessageStore {
public:
    // The write of new rows and the read fail with different texts, so an assertion on the error
    // text also tells which call led to it. Loading shows the text of recent() behind its own
    // lead-in, while a failed save shows a fixed sentence without this text.
    void append(const QList<ChatMessage>&) override { throw TaviException(QStringLiteral("磁盘满了")); }
    QList<ChatMessage> recent() override { throw TaviException(QStringLiteral("文件坏了")); }
    void remove(const QString&) override { throw TaviException(QStringLiteral("磁盘满了")); }
    void clear() override { throw TaviException(QStringLiteral("文件坏了")); }
    void removeAfter(const QString&) override { throw TaviException(QStringLiteral("文件坏了")); }
    void replaceFrom(const QString&, const QList<ChatMessage>&) override {
        throw TaviException(QStringLiteral("文件坏了"));
    }
};

// The real store, counting the interim writes of streaming answers on the way through.
class CountingStore : public MessageStore {
public:
    // Wraps the store that the fixture also holds. The provider writes through the wrapper while
    // the test reads the rows directly from the shared inner store.
    explicit CountingStore(std::shared_ptr<MessageStore> inner)
        : m_inner(std::move(inner)) {}
    void append(const QList<ChatMessage>& messages) override {
        // Interim writes arrive through append() as messages flagged incomplete, so counting the
        // flag separates them from final rows: a batch of one incomplete and one finished message
        // adds 1. The count is taken before forwarding, so a write that throws would still be
        // counted.
        for (const ChatMessage& m : messages)
            interimWrites += m.incomplete ? 1 : 0;
        m_inner->append(messages);
    }
    QList<ChatMessage> recent() override { return m_inner->recent(); }
    void remove(const QString& id) override { m_inner->remove(id); }
    void clear() override { m_inner->clear(); }
    void removeAfter(const QString& id) override { m_inner->removeAfter(id); }
    // Forwarded without counting. Were interim rows ever written by this path, interimWrites would
    // no longer cover them and the limit on the number of writes would stop proving anything.
    void replaceFrom(const QString& id, const QList<ChatMessage>& with) override {
        m_inner->replaceFrom(id, with);
    }

    int interimWrites = 0;

private:
    std::shared_ptr<MessageStore> m_inner;
};

// Feeds a run one piece every few milliseconds from the event loop, as a fast model does.
class Feeder {
public:
    // The timer runs only while the event loop does, which here means inside the waiting macros
    // and runTask(). At the default 5 ms, 300 pieces need at least 1.5 seconds, a span the
    // streaming test relies on to get past the first interim write.
    Feeder(std::shared_ptr<FakeRun> run, QString prefix, int everyMs = 5)
        : m_run(std::move(run))
        , m_prefix(std::move(prefix)) {
        // The callback captures this, so a Feeder must stay where it was built; the QTimer member
        // already prevents copying. The timer is declared last among the members and is destroyed
        // first, which ends the callbacks before the run and the prefix go away.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const QString piece = m_prefix + QString::number(sent++) + QLatin1Char(' ');
            // Recorded before the push, so text holds at least everything the run has been given.
            // That makes the check that the stored answer is a prefix of text valid at any moment.
            // With the prefix 段 the first two ticks give "段0 段1 ", ending in a blank.
            text += piece;
            m_run->push(TextDelta{piece});
        });
        m_timer.start(everyMs);
    }
    // Must be called before text is used as the final answer; a later tick would make it longer
    // than the message already built from it.
    void stop() { m_timer.stop(); }

    QString text;
    int sent = 0;

private:
    std::shared_ptr<FakeRun> m_run;
    QString m_prefix;
    QTimer m_timer;
};

// Turns each message into a string such as "user:几点了", so a whole conversation compares as one
// list, order included. Content is taken as it is, so untrimmed blanks show up as differences.
// Images, reasoning, ids and the incomplete flag are not covered and need checks of their own.
QStringList roles(const QList<ChatMessage>& messages) {
    QStringList out;
    for (const auto& m : messages)
        out << roleName(m.role) + QLatin1Char(':') + m.content;
    return out;
}

} // namespace

// Qt Test calls init() before and cleanup() after every test function, and once per data row as
// well, so no row sees the conversation left by the one before it.
class TestChatProvider : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The temporary directory outlives the single tests, so the file name has to change for each:
    // c1.db, c2.db and so on. A test can open its own database a second time by building the name
    // from the current value.
    int m_file = 0;
    std::shared_ptr<Database> m_db;
    std::shared_ptr<SqliteMessageStore> m_store;
    std::shared_ptr<FakeChatBackend> m_backend;
    std::unique_ptr<ChatProvider> m_chat;
    // Watches the provider's item model and reports any breach of the model rules as a test
    // failure. It must go before the provider that owns the model, in makeProvider(), in cleanup()
    // and in any test that destroys the provider itself.
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    // Without an argument the new provider reads the fixture's store, so a second call inside a
    // test shows what a restart would show. The backend is kept, with its sessions and runs. After
    // such a reload currentRun() may still return a run of the previous provider, which is why
    // those tests also compare the user message's text.
    void makeProvider(std::shared_ptr<MessageStore> store = nullptr) {
        m_tester.reset();
        m_chat = std::make_unique<ChatProvider>(m_backend, store ? store : m_store);
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_chat->itemsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Loading is run to its end before the test continues, so tests start from a settled list.
        // A failing store does not throw out of here; the provider reports it through errorText().
        tavi::test::runTask(m_chat->load());
    }

    // Starts a turn and leaves it running; the returned task settles when the turn ends.
    QCoro::Task<> startTurn(const QString& text, QList<ImagePart> images = {}) {
        // A plain function that hands on the task of send(). QCoro tasks start at once, so the
        // turn is under way when this returns, though the run may not exist yet; hence the wait on
        // currentRun(). The caller keeps the task and passes it to runTask() after the event that
        // ends the turn.
        auto task = m_chat->send(text, images);
        return task;
    }

    std::shared_ptr<FakeRun> currentRun() {
        // Null until the backend has a session with a run, so it can be polled while a turn
        // starts. From the second turn of a session on it is non-null from the beginning and
        // returns the old run at first; those tests wait for the number of runs or for the new
        // question instead.
        if (m_backend->sessions.isEmpty() || m_backend->sessions.last()->runs.isEmpty())
            return nullptr;
        return m_backend->sessions.last()->runs.last();
    }

    // Null when the list is empty or its last item is a user message. The pointer leads into the
    // model's own list and may dangle once that list changes, so tests ask for it again after each
    // event instead of holding on to it.
    const AssistantItem* lastReply() const {
        const auto& items = m_chat->itemsModel()->items();
        return items.isEmpty() ? nullptr : std::get_if<AssistantItem>(&items.last());
    }

private Q_SLOTS:
    void init() {
        m_db =
            Database::open(m_dir.filePath(QStringLiteral("c%1.db").arg(++m_file)), DbSchema::openOptions());
        m_store = std::make_shared<SqliteMessageStore>(m_db);
        m_backend = std::make_shared<FakeChatBackend>();
        makeProvider();
    }
    void cleanup() {
        // Taken down in the reverse order of use: the tester watches the provider's model, the
        // provider uses the store, and the store uses the database.
        m_tester.reset();
        m_chat.reset();
        m_store.reset();
        m_db.reset();
    }

    void rebuildItemsFromStorage() {
        ChatMessage user = storedMessage(QStringLiteral("u1"), Role::user, QStringLiteral("几点了"));
        user.images = {kPic};
        ChatMessage withCalls = storedMessage(QStringLiteral("a1"), Role::assistant, QString());
        withCalls.toolCalls = QList<ToolCall>{call(QStringLiteral("c1")), call(QStringLiteral("c2"))};
        // Six rows become three items. The user row stays, a1 carries both calls and absorbs the
        // answer t1, and a2 gets an item of its own. The blank answer a3 and the system row yield
        // nothing.
        const QList<ChatMessage> stored{
            user,
            withCalls,
            toolAnswer(QStringLiteral("t1"), QStringLiteral("c1"), QStringLiteral("工具执行失败：超时了"),
                       true),
            storedMessage(QStringLiteral("a2"), Role::assistant, QStringLiteral("现在是中午。")),
            storedMessage(QStringLiteral("a3"), Role::assistant, QStringLiteral("  \n")),
            storedMessage(QStringLiteral("s1"), Role::system, QStringLiteral("系统")),
        };
        const QList<ChatItem> items = ChatItemsModel::itemsOf(stored);
        QCOMPARE(items.size(), 3);
        QCOMPARE(std::get<UserItem>(items[0]),
                 (UserItem{QStringLiteral("u1"), QStringLiteral("几点了"), {kPic}}));
        // A rebuilt reply carries no finish reason unless its row is incomplete, and no elapsed
        // times, since those are known only from live events. Call c1 takes its result from t1 by
        // call id. Call c2 has no answer in the rows and gets a failed result with a fixed
        // explanation, so that it does not look as if it were still running.
        const auto& traced = std::get<AssistantItem>(items[1]);
        QCOMPARE(traced.id, QStringLiteral("a1"));
        QVERIFY(!traced.streaming);
        QVERIFY(!traced.finishReason);
        QCOMPARE(traced.tools.size(), 2);
        QCOMPARE(traced.tools[0].result, (ToolTrace::Result{false, QStringLiteral("超时了")}));
        QCOMPARE(traced.tools[1].result,
                 (ToolTrace::Result{false, QStringLiteral("这次调用的结果没留在记录里")}));
        QVERIFY(!traced.tools[0].elapsed);
        QCOMPARE(std::get<AssistantItem>(items[2]).text, QStringLiteral("现在是中午。"));
    }

    void rebuildItemsVisibility_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reasoning");
        QTest::addColumn<bool>("visible");
        // A null reasoning string stands for a message without reasoning, while " " is reasoning
        // that is set but blank. Both are hidden when the content is blank too. One visible
        // character in either field is enough to show the row.
        QTest::newRow("blank content, no reasoning") << " \t" << QString() << false;
        QTest::newRow("blank content, blank reasoning") << ""
                                                        << " " << false;
        QTest::newRow("reasoning only") << ""
                                        << "想一想" << true;
        QTest::newRow("text") << "好" << QString() << true;
    }
    void rebuildItemsVisibility() {
        QFETCH(QString, content);
        QFETCH(QString, reasoning);
        QFETCH(bool, visible);
        ChatMessage m = storedMessage(QStringLiteral("a"), Role::assistant, content);
        // Testing for null rather than for emptiness keeps the rows apart: the optional stays
        // unset for a null string only.
        if (!reasoning.isNull())
            m.reasoning = reasoning;
        QCOMPARE(ChatItemsModel::itemsOf({m}).size(), visible ? 1 : 0);
    }

    // A stored answer says whether its call failed; its text is only shown, never judged.
    void rebuildItemsReadTheFailureFlag_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        // The prefix is cut off only when the row is flagged as failed: a flagged "工具执行失败：超时了"
        // shows "超时了". A flagged text without the prefix is shown whole, and so is an unflagged
        // text that happens to begin with it, as a fetched page might.
        QTest::newRow("failure behind the prefix") << "工具执行失败：超时了" << true << false << "超时了";
        QTest::newRow("failure without the prefix") << "没找到" << true << false << "没找到";
        QTest::newRow("a page that starts like a failure")
            << "工具执行失败：这是网页的原文" << false << true << "工具执行失败：这是网页的原文";
    }
    void rebuildItemsReadTheFailureFlag() {
        QFETCH(QString, content);
        QFETCH(bool, failed);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        ChatMessage withCall = storedMessage(QStringLiteral("a1"), Role::assistant, QString());
        withCall.toolCalls = QList<ToolCall>{call(QStringLiteral("c1"))};
        const auto items = ChatItemsModel::itemsOf(
            {withCall, toolAnswer(QStringLiteral("t1"), QStringLiteral("c1"), content, failed)});
        QCOMPARE(std::get<AssistantItem>(items[0]).tools[0].result, (ToolTrace::Result{ok, shown}));
    }

    void rebuildItemsLatestAnswerWins() {
        // Two answers carry the call id c1. The later row replaces both the outcome and the text
        // of the earlier one, so the failed "旧" ends as a successful "12:00".
        ChatMessage withCall = storedMessage(QStringLiteral("a1"), Role::assistant, QString());
        withCall.toolCalls = QList<ToolCall>{call(QStringLiteral("c1"))};
        const auto items = ChatItemsModel::itemsOf(
            {withCall,
             toolAnswer(QStringLiteral("t1"), QStringLiteral("c1"), QStringLiteral("工具执行失败：旧"), true),
             toolAnswer(QStringLiteral("t2"), QStringLiteral("c1"), QStringLiteral("12:00"))});
        QCOMPARE(std::get<AssistantItem>(items[0]).tools[0].result,
                 (ToolTrace::Result{true, QStringLiteral("12:00")}));
    }

    void loadShowsStoredConversation() {
        // The provider built by init() has already loaded an empty store, and rows appended behind
        // its back do not reach it. Only the second provider, built afterwards, reads them.
        m_store->append({storedMessage(QStringLiteral("u1"), Role::user, QStringLiteral("你好")),
                         storedMessage(QStringLiteral("a1"), Role::assistant, QStringLiteral("你好呀"))});
        makeProvider();
        QVERIFY(!m_chat->loading());
        QCOMPARE(m_chat->items().size(), 2);
        QCOMPARE(m_chat->history().size(), 2);
        QVERIFY(!m_chat->hasError());
    }

    void loadFailureKeepsAnEmptyConversation() {
        // The failure of recent() surfaces as an error text with the store's message at its end.
        // Loading still counts as finished, so the page does not wait forever on a file that
        // cannot be read.
        makeProvider(std::make_shared<BrokenStore>());
        QVERIFY(!m_chat->loading());
        QCOMPARE(m_chat->errorText(), QStringLiteral("读取聊天记录失败：文件坏了"));
        QCOMPARE(m_chat->items().size(), 0);
    }

    void sendIgnores_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << " \n\t ";
    }
    void sendIgnores() {
        QFETCH(QString, text);
        // The task settles although no run was scripted, which shows that blank input is refused
        // before the backend is asked for a session. The image list is empty here; blank text with
        // an image is accepted.
        tavi::test::runTask(m_chat->send(text, {}));
        QCOMPARE(m_chat->items().size(), 0);
        QVERIFY(!m_chat->busy());
        QVERIFY(m_backend->sessions.isEmpty());
    }

    void sendWithoutKey_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("notice");
        // With keyFailure set the reason given by the key store appears in brackets inside the
        // notice; without it the notice simply asks for a key.
        QTest::newRow("no key") << false << "还没设置 API Key。去「设置」里填一个就能开始聊了。";
        QTest::newRow("store fails") << true << "读不到 API Key（钥匙串锁着）。去「设置」里重新填一次。";
    }
    void sendWithoutKey() {
        QFETCH(bool, fails);
        QFETCH(QString, notice);
        m_backend->key = QString();
        if (fails)
            m_backend->keyFailure = QStringLiteral("钥匙串锁着");
        // The refusal comes before anything is recorded: no item, no stored row and no session.
        // The typed text therefore does not show up as a question that was asked but left without
        // an answer.
        tavi::test::runTask(m_chat->send(QStringLiteral("你好"), {}));
        QCOMPARE(m_chat->errorText(), notice);
        QCOMPARE(m_chat->items().size(), 0);
        QVERIFY(m_store->recent().isEmpty());
        QVERIFY(m_backend->sessions.isEmpty());
    }

    void streamedReplyUpdatesItsRowInPlace() {
        // These three spies are created before the turn, so they see the user row and the empty
        // reply row being added as two separate inserts. The later checks that inserts is still 2
        // and resets still 0 show that streaming changed the reply row only in place.
        QSignalSpy resets(m_chat->itemsModel(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(m_chat->itemsModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(m_chat->itemsModel(), &QAbstractItemModel::dataChanged);
        auto turnTask = startTurn(QStringLiteral("  讲个故事  "));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        QCOMPARE(run->userMessage.content, QStringLiteral("讲个故事"));
        QCOMPARE(m_chat->items().size(), 2);
        QVERIFY(m_chat->busy());
        QCOMPARE(inserts.size(), 2);

        // Each property has its own signal, and a streamed piece moves none of them.
        QSignalSpy busy(m_chat.get(), &ChatProvider::busyChanged);
        QSignalSpy error(m_chat.get(), &ChatProvider::errorChanged);
        QSignalSpy canRetry(m_chat.get(), &ChatProvider::canRetryChanged);
        QSignalSpy empty(m_chat.get(), &ChatProvider::isEmptyChanged);
        QSignalSpy loading(m_chat.get(), &ChatProvider::loadingChanged);
        // A view following the reply through its feed gets every piece, and the whole text on asking.
        auto* feed = qobject_cast<TextFeed*>(
            m_chat->itemsModel()->index(1).data(ChatItemsModel::TextFeedRole).value<QObject*>());
        QVERIFY(feed);
        QSignalSpy pieces(feed, &TextFeed::appended);
        QVERIFY(!m_chat->itemsModel()->index(1).data(ChatItemsModel::HasTextRole).toBool());
        run->push(ReasoningDelta{QStringLiteral("想")});
        run->push(TextDelta{QStringLiteral("从前")});
        run->push(TextDelta{QStringLiteral("有座山")});
        QTRY_COMPARE(lastReply()->text, QStringLiteral("从前有座山"));
        for (const QSignalSpy* spy : {&busy, &error, &canRetry, &empty, &loading})
            QCOMPARE(spy->size(), 0);
        // An empty role list in dataChanged means that all roles changed, which would make views
        // re-read everything, the tools included. Every change must therefore name its roles.
        // ToolsRole must not be among them, because no tool took part in this reply.
        for (const auto& change : changes) {
            const auto roles = change.at(2).value<QList<int>>();
            QVERIFY(!roles.isEmpty());
            QVERIFY(!roles.contains(ChatItemsModel::ToolsRole));
        }
        QCOMPARE(lastReply()->reasoning, QStringLiteral("想"));
        QVERIFY(lastReply()->streaming);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserts.size(), 2);
        // Both ends of each changed range are row 1, the reply. The user row at 0 is not reported,
        // so its delegate has nothing to redraw while text streams in.
        for (const auto& change : changes) {
            QCOMPARE(change.at(0).value<QModelIndex>().row(), 1);
            QCOMPARE(change.at(1).value<QModelIndex>().row(), 1);
        }
        const QModelIndex row = m_chat->itemsModel()->index(1);
        QCOMPARE(row.data(ChatItemsModel::TextRole).toString(), QStringLiteral("从前有座山"));
        QCOMPARE(row.data(ChatItemsModel::KindRole).toInt(), int(ChatItemsModel::Kind::Assistant));
        QVERIFY(row.data(ChatItemsModel::HasTextRole).toBool());
        // The first piece goes out at once; what follows within a frame's time is handed on together.
        QTRY_COMPARE(pieces.size(), 2);
        QCOMPARE(pieces.at(0).at(0).toString(), QStringLiteral("从前"));
        QCOMPARE(pieces.at(1).at(0).toString(), QStringLiteral("有座山"));
        QCOMPARE(feed->text(), QStringLiteral("从前有座山"));
        // HasTextRole is reported once, when the reply goes from no text to some. "从前" sets it off
        // and "有座山" does not, since the value was already true by then.
        const int hasTextChanges =
            int(std::count_if(changes.begin(), changes.end(), [](const QList<QVariant>& c) {
                return c.at(2).value<QList<int>>().contains(ChatItemsModel::HasTextRole);
            }));
        QCOMPARE(hasTextChanges, 1);

        run->push(completedWith(run->userMessage, QStringLiteral("从前有座山")));
        tavi::test::runTask(std::move(turnTask));
        QVERIFY(!m_chat->busy());
        QCOMPARE(busy.size(), 1);
        QCOMPARE(lastReply()->finishReason, FinishReason::Stop);
        QVERIFY(!lastReply()->streaming);
        QCOMPARE(roles(m_store->recent()), (QStringList{"user:讲个故事", "assistant:从前有座山"}));
        // The item and the stored row share an id. Editing and asking again address a message by
        // that id, so the list and the store must agree on it from the first turn on.
        QCOMPARE(m_store->recent().first().id, chatItemId(m_chat->items().first()));
        QCOMPARE(resets.size(), 0);
    }

    // Streaming reasoning reaches views through its feed: a piece changes a role of the row only when the
    // row stops being empty or first holds more than white space, and the whole text is reported once, when
    // the reply ends.
    void reasoningPiecesChangeNoRole() {
        auto turnTask = startTurn(QStringLiteral("想想"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        // The index is kept for the whole test. That works because this turn only changes row 1 in
        // place after this point and neither inserts, removes nor resets rows.
        const QModelIndex row = m_chat->itemsModel()->index(1);
        auto* feed = qobject_cast<TextFeed*>(row.data(ChatItemsModel::ReasoningFeedRole).value<QObject*>());
        QVERIFY(feed);
        QSignalSpy pieces(feed, &TextFeed::appended);
        QSignalSpy changes(m_chat->itemsModel(), &QAbstractItemModel::dataChanged);
        // Collects the roles of all changes since a given position into one flat list. Comparing
        // it with the expected list proves two things at once: which roles moved, and that no
        // further change came along unnoticed.
        const auto rolesOf = [&](qsizetype from) {
            QList<int> out;
            for (qsizetype i = from; i < changes.size(); ++i)
                out << changes.at(i).at(2).value<QList<int>>();
            return out;
        };
        // Traced through: " " ends the empty state but is only white space; "\n" keeps it at " \n"
        // and changes nothing; "先" is the first visible character and flips HasReasoningRole. From
        // then on the flag is true, and neither more text nor more blanks can move it.
        const QList<std::pair<QString, QList<int>>> steps = {
            {QStringLiteral(" "), {ChatItemsModel::IsEmptyRole}},
            {QStringLiteral("\n"), {}},
            {QStringLiteral("先"), {ChatItemsModel::HasReasoningRole}},
            {QStringLiteral("想一想"), {}},
            {QStringLiteral("\n\n"), {}},
        };
        QString whole;
        for (const auto& [piece, roles] : steps) {
            // Taken before the push. Any signal the piece causes lies at or after this position,
            // whatever the earlier steps have left in the spy. The loop's roles variable hides the
            // helper function of the same name.
            const qsizetype before = changes.size();
            run->push(ReasoningDelta{piece});
            whole += piece;
            QTRY_COMPARE(lastReply()->reasoning, whole);
            QCOMPARE(rolesOf(before), roles);
            QCOMPARE(row.data(ChatItemsModel::ReasoningRole).toString(), whole);
            QCOMPARE(row.data(ChatItemsModel::HasReasoningRole).toBool(), whole.trimmed() != QString());
        }
        // The feed may hold pieces back for a moment and hand them on together, so its text is
        // awaited and the number of appended signals is only required to be above zero.
        QTRY_COMPARE(feed->text(), whole);
        QVERIFY(!pieces.isEmpty());

        const qsizetype before = changes.size();
        run->push(completedWith(run->userMessage, QStringLiteral("好")));
        tavi::test::runTask(std::move(turnTask));
        QVERIFY(rolesOf(before).contains(ChatItemsModel::ReasoningRole));
        QCOMPARE(row.data(ChatItemsModel::ReasoningRole).toString(), whole);
    }

    void finishReasonAndTruncation_data() {
        QTest::addColumn<FinishReason>("reason");
        QTest::addColumn<bool>("truncated");
        // Only a regular stop counts as a whole answer. Running out of length, running out of
        // turns and being cut off by the service all mark the reply as truncated.
        QTest::newRow("stop") << FinishReason::Stop << false;
        QTest::newRow("length") << FinishReason::Length << true;
        QTest::newRow("max_turns") << FinishReason::MaxTurns << true;
        QTest::newRow("incomplete") << FinishReason::Incomplete << true;
    }
    void finishReasonAndTruncation() {
        QFETCH(FinishReason, reason);
        QFETCH(bool, truncated);
        auto turnTask = startTurn(QStringLiteral("hi"));
        QTRY_VERIFY(currentRun());
        currentRun()->push(completedWith(currentRun()->userMessage, QStringLiteral("x"), reason));
        tavi::test::runTask(std::move(turnTask));
        // Checked on the item and through the model role, since code reads the first and views the
        // second, and the two must agree for every reason.
        QCOMPARE(lastReply()->wasTruncated(), truncated);
        QCOMPARE(m_chat->itemsModel()->index(1).data(ChatItemsModel::WasTruncatedRole).toBool(), truncated);
    }

    void toolTracesFollowTheRun() {
        auto turnTask = startTurn(QStringLiteral("查一下"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        // The calls finish out of order, c2 before c1, so a result has to be placed by call id and
        // not by position. The result for "nobody" belongs to no started call. It must neither add
        // a third trace nor land on c1, which is still without a result below.
        run->push(ToolCallStarted{call(QStringLiteral("c1"))});
        run->push(ToolCallStarted{call(QStringLiteral("c2"))});
        run->push(finishedCall(call(QStringLiteral("c2")), ToolResult::success(QStringLiteral("12:00")),
                               std::chrono::milliseconds(15)));
        run->push(finishedCall(call(QStringLiteral("nobody")), ToolResult::success(QStringLiteral("?"))));
        QTRY_COMPARE(lastReply()->tools.size(), 2);
        QTRY_VERIFY(lastReply()->tools[1].result.has_value());
        QVERIFY(!lastReply()->tools[0].result);
        QCOMPARE(lastReply()->tools[1].result->content, QStringLiteral("12:00"));
        QCOMPARE(lastReply()->tools[1].elapsed, std::chrono::milliseconds(15));
        auto* tools = qobject_cast<ToolTraceModel*>(
            m_chat->itemsModel()->index(1).data(ChatItemsModel::ToolsRole).value<QObject*>());
        QVERIFY(tools);
        // The nested tool model is a model in its own right, and the tester on the outer list does
        // not look inside it, so it gets a tester of its own.
        QAbstractItemModelTester toolsTester(tools, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(tools->rowCount(), 2);
        QCOMPARE(tools->index(1).data(ToolTraceModel::ElapsedMsRole).toLongLong(), 15);
        QVERIFY(!tools->index(0).data(ToolTraceModel::DoneRole).toBool());
        // The nested model follows the reply without a reset: a third call appends, the first finishes in
        // place.
        QSignalSpy resets(tools, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(tools, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(tools, &QAbstractItemModel::dataChanged);
        // The outer row hands out a pointer to the nested model, and that pointer stays the same
        // while calls come and go. Reporting ToolsRole would make a view rebuild the list of tools
        // that the nested signals have just updated.
        QSignalSpy rowChanged(m_chat->itemsModel(), &QAbstractItemModel::dataChanged);
        run->push(ToolCallStarted{call(QStringLiteral("c3"))});
        run->push(finishedCall(call(QStringLiteral("c1")), ToolResult::failure(QStringLiteral("坏了")),
                               std::chrono::milliseconds(7)));
        QTRY_COMPARE(tools->rowCount(), 3);
        QTRY_VERIFY(tools->index(0).data(ToolTraceModel::DoneRole).toBool());
        QCOMPARE(tools->index(0).data(ToolTraceModel::OkRole).toBool(), false);
        QCOMPARE(resets.size(), 0);
        // One insert for c3 and one change for c1, counted only from the moment the spies were
        // attached. More changes would mean that rows not touched by the event are reported too.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(changed.size(), 1);
        for (const auto& args : rowChanged)
            QVERIFY(!args.at(2).value<QList<int>>().contains(ChatItemsModel::ToolsRole));
        // The run was given no final event, so the turn would stay open. Stopping it lets the task
        // settle before cleanup; other tests that are done with a running turn end the same way.
        m_chat->stop();
        tavi::test::runTask(std::move(turnTask));
    }

    void sendWhileBusyDoesNothing() {
        auto first = startTurn(QStringLiteral("一"));
        QTRY_VERIFY(currentRun());
        // The second send settles at once instead of queuing behind the first. The two items are
        // still the first question and its reply, and no second run was started.
        tavi::test::runTask(m_chat->send(QStringLiteral("二"), {}));
        QCOMPARE(m_chat->items().size(), 2);
        QCOMPARE(m_backend->sessions.last()->runs.size(), 1);
        m_chat->stop();
        tavi::test::runTask(std::move(first));
    }

    void blankTextWithImageStartsATurn() {
        // Blank text alone is ignored, but the picture makes it a message. The text is still
        // trimmed, so the run receives empty content next to the image. As nothing was streamed
        // before the stop, the store holds the user message only.
        auto turnTask = startTurn(QStringLiteral("  "), {kPic});
        QTRY_VERIFY(currentRun());
        QCOMPARE(currentRun()->userMessage.content, QString());
        QCOMPARE(currentRun()->userMessage.images, QList<ImagePart>{kPic});
        m_chat->stop();
        tavi::test::runTask(std::move(turnTask));
        QCOMPARE(m_store->recent().size(), 1);
        QCOMPARE(m_store->recent().first().images, QList<ImagePart>{kPic});
    }

    void stopDuringBrowserLookUp() {
        // Holds the turn at the step before a session exists. The user message is already listed,
        // but the reply row is not, hence one item.
        m_backend->holdBrowserLookUp = true;
        auto turnTask = startTurn(QStringLiteral("打开网页"));
        QTRY_VERIFY(m_backend->browserLookUpWaiting);
        QVERIFY(m_chat->busy());
        QCOMPARE(m_chat->items().size(), 1);
        m_chat->stop();
        QVERIFY(!m_chat->busy());
        // Released only after the stop, so the suspended turn resumes into a conversation that has
        // moved on. It has to notice that and end without opening a session. Without the release
        // the task would stay suspended and runTask() would have nothing to finish on.
        m_backend->releaseBrowserLookUp();
        tavi::test::runTask(std::move(turnTask));
        QVERIFY(m_backend->sessions.isEmpty());
        QCOMPARE(m_chat->items().size(), 1);
        const auto stored = m_store->recent();
        QCOMPARE(roles(stored), QStringList{"user:打开网页"});
        QCOMPARE(stored.first().id, chatItemId(m_chat->items().first()));
    }

    void stopKeepsTheTrimmedPartialReply_data() {
        QTest::addColumn<QString>("streamed");
        QTest::addColumn<QStringList>("stored");
        // The page had the text as it came, but the store gets "半句话" without the surrounding
        // blanks. In the two other rows only reasoning is left once the text is trimmed, and that
        // is not enough for a row: just the question is stored.
        QTest::newRow("text") << "  半句话 \n" << QStringList{"user:说", "assistant:半句话"};
        QTest::newRow("only blanks") << " \n " << QStringList{"user:说"};
        QTest::newRow("nothing") << "" << QStringList{"user:说"};
    }
    void stopKeepsTheTrimmedPartialReply() {
        QFETCH(QString, streamed);
        QFETCH(QStringList, stored);
        auto turnTask = startTurn(QStringLiteral("说"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        run->push(ReasoningDelta{QStringLiteral("思考")});
        run->push(TextDelta{streamed});
        QTRY_COMPARE(lastReply()->reasoning, QStringLiteral("思考"));
        m_chat->stop();
        // Checked directly after stop(), with no event loop in between. The page is free again at
        // once and does not depend on when the cancelled run winds down.
        QVERIFY(!m_chat->busy());
        QCOMPARE(lastReply()->finishReason, FinishReason::Stopped);
        QVERIFY(run->cancelled);
        // Events the run still had queued never reach the reply.
        run->push(TextDelta{QStringLiteral("迟到的")});
        tavi::test::runTask(std::move(turnTask));
        QVERIFY(!lastReply()->text.contains(QStringLiteral("迟到的")));
        QCOMPARE(roles(m_store->recent()), stored);
        QCOMPARE(roles(m_chat->history()), stored);
    }

    void stopWhenCancelResumesTheRunAtOnce() {
        // Aborting the model request resumes the run inside stop(); the turn must already be over then.
        auto turnTask = startTurn(QStringLiteral("说"));
        QTRY_VERIFY(currentRun());
        // Has to be set before stop(), since it decides whether the cancel resumes the waiting
        // turn inside the call itself or later from the event loop.
        m_backend->sessions.last()->runs.last()->cancelResumesAtOnce = true;
        auto run = currentRun();
        run->push(TextDelta{QStringLiteral("一半")});
        QTRY_COMPARE(lastReply()->text, QStringLiteral("一半"));
        QSignalSpy ended(m_chat.get(), &ChatProvider::turnEnded);
        m_chat->stop();
        // Nothing between stop() and these checks spins the event loop, so all of it happened
        // inside the call. Both the stop and the resumed run reach the end of the turn, yet
        // turnEnded comes once and the partial reply is stored once.
        QVERIFY(run->finishedStreaming);
        QVERIFY(turnTask.isReady());
        QCOMPARE(ended.size(), 1);
        QCOMPARE(roles(m_store->recent()), (QStringList{"user:说", "assistant:一半"}));

        // A new turn right after the stop runs cleanly.
        turnTask = startTurn(QStringLiteral("再说"));
        // Two runs in the same session: a stop ends the run but keeps the session, and the next
        // turn goes on in it.
        QTRY_COMPARE(m_backend->sessions.last()->runs.size(), 2);
        currentRun()->push(completedWith(currentRun()->userMessage, QStringLiteral("好")));
        tavi::test::runTask(std::move(turnTask));
        QCOMPARE(m_store->recent().size(), 4);
    }

    void stepsAreStoredAsTheyFinish() {
        auto turnTask = startTurn(QStringLiteral("几点了"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        // What was typed is there before anything streams.
        QCOMPARE(roles(m_store->recent()), QStringList{"user:几点了"});
        // The run and the store use the same id for the question. The closing RunComplete repeats
        // the message, and the id is what lets it be recognised as one that is already there.
        QCOMPARE(m_store->recent().first().id, run->userMessage.id);

        const ToolCall c1 = call(QStringLiteral("c1"));
        const ChatMessage asked = calling(QStringLiteral("我看看"), {c1});
        run->push(TextDelta{QStringLiteral("我看看")});
        run->push(TurnComplete{asked});
        run->push(ToolCallStarted{c1});
        // The row appears on TurnComplete, while the tool is still running and long before
        // RunComplete. The comparison covers the whole message, including its id and its tool
        // calls.
        QTRY_COMPARE(m_store->recent().size(), 2);
        QCOMPARE(m_store->recent().last(), asked);

        const ToolCallFinished finished = finishedCall(c1, ToolResult::success(QStringLiteral("12:00")));
        const ChatMessage answer = finished.message;
        run->push(finished);
        QTRY_COMPARE(m_store->recent().size(), 3);
        QCOMPARE(m_store->recent().last(), answer);

        const ChatMessage last = ChatMessage::assistant(QStringLiteral("中午了"));
        run->push(TextDelta{QStringLiteral("中午了")});
        run->push(TurnComplete{last});
        // Repeats all four messages of the turn, each of which has been reported before by an
        // event of its own. The final list therefore proves that the closing event adds no second
        // copies.
        run->push(RunComplete{{run->userMessage, asked, answer, last}, FinishReason::Stop});
        tavi::test::runTask(std::move(turnTask));
        // Each message once, in the order of the turn.
        QCOMPARE(roles(m_store->recent()),
                 (QStringList{"user:几点了", "assistant:我看看", "tool:12:00", "assistant:中午了"}));
        QCOMPARE(roles(m_chat->history()), roles(m_store->recent()));
    }

    // A streaming answer is in the store about a second behind the page, one row rewritten in place, and
    // reads back as incomplete until its own write replaces it; a tool round in between is left alone.
    void streamingAnswerIsStoredAsItGrows() {
        // The provider is rebuilt to write through the counter, while m_store remains the way to
        // look at the rows.
        auto counting = std::make_shared<CountingStore>(m_store);
        makeProvider(counting);
        auto turnTask = startTurn(QStringLiteral("讲个长故事"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        // TurnStarted announces the id of the coming answer. Interim rows are written under it,
        // and the finished message must carry the same id to take the row over instead of standing
        // beside it.
        const QString firstId = QStringLiteral("msg_first");
        run->push(TurnStarted{firstId});
        run->push(ReasoningDelta{QStringLiteral("先想想")});
        QElapsedTimer streaming;
        streaming.start();
        Feeder feed(run, QStringLiteral("段"));
        // Reads the rows again on each call, so that the waiting macros can poll it. The answer is
        // looked up by id and not by position, because the tool's row comes after it later in the
        // test.
        auto storedAnswer = [&]() -> std::optional<ChatMessage> {
            const QList<ChatMessage> rows = m_store->recent();
            for (const ChatMessage& m : rows) {
                if (m.id == firstId)
                    return m;
            }
            return std::nullopt;
        };
        // Nothing is expected right after the first piece, as the first write waits for the
        // interval. The limit of 1500 ms leaves some room beyond the second or so that the store
        // may lag behind.
        QTRY_VERIFY_WITH_TIMEOUT(storedAnswer(), 1500);
        QVERIFY(storedAnswer()->incomplete);
        QCOMPARE(storedAnswer()->reasoning.value_or(QString()), QStringLiteral("先想想"));

        // Once it has streamed a while: what the page shows now is stored within about a second.
        QTRY_VERIFY_WITH_TIMEOUT(feed.sent >= 300, 10000);
        // A snapshot of the page. Text goes on growing while the store catches up, so the stored
        // row is only required to begin with the snapshot, and in turn to be a prefix of
        // everything fed so far.
        const QString shown = lastReply()->text;
        QTRY_VERIFY_WITH_TIMEOUT(storedAnswer()->content.startsWith(shown), 1500);
        QVERIFY(feed.text.startsWith(storedAnswer()->content));
        // What a restart would show: the text so far, marked as cut off.
        {
            // Opens the current test's file through a second connection, so what is read has
            // really reached the database and not only the first store object. The block ends this
            // connection before the test goes on writing.
            SqliteMessageStore reopened(Database::open(m_dir.filePath(QStringLiteral("c%1.db").arg(m_file)),
                                                       DbSchema::openOptions()));
            const QList<ChatItem> items = ChatItemsModel::itemsOf(reopened.recent());
            QCOMPARE(items.size(), 2);
            const auto& partial = std::get<AssistantItem>(items.at(1));
            QCOMPARE(partial.finishReason, FinishReason::Incomplete);
            QVERIFY(partial.wasTruncated());
            QVERIFY(feed.text.startsWith(partial.text) && !partial.text.isEmpty());
        }
        feed.stop();
        // Hundreds of pieces, a handful of writes: one per interval at most.
        const qint64 seconds = streaming.elapsed() / 1000;
        QVERIFY2(counting->interimWrites <= seconds + 2,
                 qPrintable(QStringLiteral("%1 writes for %2 pieces in %3 s")
                                .arg(counting->interimWrites)
                                .arg(feed.sent)
                                .arg(seconds)));

        // The answer ends asking for a tool: its own write takes the interim row's place, and no interim
        // write comes after it while the tool runs longer than the interval.
        const ToolCall c1 = call(QStringLiteral("c1"));
        // Has to equal what the interim row stood for: same id, same reasoning and the full text.
        // After it is written, the row compares equal to this message, which also shows that the
        // incomplete flag is gone.
        ChatMessage asked = calling(feed.text, {c1});
        asked.id = firstId;
        asked.reasoning = QStringLiteral("先想想");
        run->push(TurnComplete{asked});
        run->push(ToolCallStarted{c1});
        QTRY_COMPARE(storedAnswer(), asked);
        const int writesBeforeTool = counting->interimWrites;
        const ToolCallFinished finished = finishedCall(c1, ToolResult::success(QStringLiteral("12:00")));
        // The tool takes 1300 ms, longer than the interval between interim writes. A write still
        // scheduled from the streaming would therefore fire in this gap and either raise the count
        // or mark the finished row as incomplete again. Run and event are captured by value, so
        // the callback does not depend on this scope.
        QTimer::singleShot(kSlowTool, [run, finished] { run->push(finished); });
        QTRY_COMPARE_WITH_TIMEOUT(m_store->recent().size(), 3, 5000);
        QCOMPARE(storedAnswer(), asked);
        QCOMPARE(counting->interimWrites, writesBeforeTool);

        // The next answer gets a row of its own after the tool's, and a stop leaves the trimmed text in it.
        const QString secondId = QStringLiteral("msg_second");
        run->push(TurnStarted{secondId});
        // The blanks around the text are there to be trimmed by the stop. The first answer keeps
        // its trailing blank in the final comparison, because it ended with its own TurnComplete
        // and is stored exactly as the run recorded it.
        run->push(TextDelta{QStringLiteral("  现在是中午  ")});
        QTRY_VERIFY_WITH_TIMEOUT(m_store->recent().size() == 4, 1500);
        QCOMPARE(m_store->recent().last().id, secondId);
        QVERIFY(m_store->recent().last().incomplete);
        m_chat->stop();
        tavi::test::runTask(std::move(turnTask));
        const QList<ChatMessage> rows = m_store->recent();
        QCOMPARE(roles(rows), (QStringList{"user:讲个长故事", "assistant:" + feed.text, "tool:12:00",
                                           "assistant:现在是中午"}));
        QCOMPARE(rows.last().id, secondId);
        QVERIFY(!rows.last().incomplete);
        QCOMPARE(roles(m_chat->history()), roles(rows));
    }

    // How each ending treats the interim row of the answer that was streaming.
    void interimRowAtTheEnd_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("incomplete");
        // An interim row with reasoning and blank text exists when the stop comes, but no answer
        // is kept from it. The row has to be removed again, not just left unfinished, so that only
        // the question remains.
        QTest::newRow("stopped after reasoning only") << "  "
                                                      << "stop" << QStringList{"user:问"} << false;
        QTest::newRow("stopped mid answer") << "一半 "
                                            << "stop" << QStringList{"user:问", "assistant:一半"} << false;
        QTest::newRow("failed mid answer") << "一半"
                                           << "fail" << QStringList{"user:问", "assistant:一半"} << false;
        // The one ending that leaves the flag set: the service broke off, and the answer should
        // still read as cut off after a restart. A stop by the user and a failure both settle the
        // row, and it reads back as an ordinary answer.
        QTest::newRow("cut off by the service")
            << "一半"
            << "incomplete" << QStringList{"user:问", "assistant:一半"} << true;
        QTest::newRow("finished") << "全部"
                                  << "stop-complete" << QStringList{"user:问", "assistant:全部"} << false;
        QTest::newRow("cleared") << "一半"
                                 << "clear" << QStringList{} << false;
    }
    void interimRowAtTheEnd() {
        QFETCH(QString, text);
        QFETCH(QString, ending);
        QFETCH(QStringList, stored);
        QFETCH(bool, incomplete);
        auto turnTask = startTurn(QStringLiteral("问"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        const QString id = QStringLiteral("msg_answer");
        run->push(TurnStarted{id});
        run->push(ReasoningDelta{QStringLiteral("想")});
        run->push(TextDelta{text});
        // Waits until the interim row is really stored. Without this an ending could come before
        // the first write, and the test would say nothing about how an existing row is treated.
        QTRY_VERIFY_WITH_TIMEOUT(m_store->recent().size() == 2, 1500);
        QVERIFY(m_store->recent().last().incomplete);

        ChatMessage answer = ChatMessage::assistant(text, QStringLiteral("想"));
        // The finished message takes the id from TurnStarted, as a real run's would, so that it
        // replaces the interim row. With a fresh id there would be three rows instead of two.
        answer.id = id;
        if (ending == QLatin1String("stop")) {
            m_chat->stop();
        } else if (ending == QLatin1String("clear")) {
            tavi::test::runTask(m_chat->clear());
        } else if (ending == QLatin1String("fail")) {
            run->push(AgentFailed{QStringLiteral("连接断了")});
        } else {
            run->push(TurnComplete{answer});
            run->push(RunComplete{{run->userMessage, answer},
                                  ending == QLatin1String("incomplete") ? FinishReason::Incomplete
                                                                        : FinishReason::Stop});
        }
        tavi::test::runTask(std::move(turnTask));
        const QList<ChatMessage> rows = m_store->recent();
        QCOMPARE(roles(rows), stored);
        // Two of the endings leave no answer behind: reasoning only keeps the question, and
        // clearing keeps nothing. There the last row, if there is one, is not an answer and has
        // neither this id nor a truncation to check.
        if (rows.size() > 1) {
            QCOMPARE(rows.last().id, id);
            QCOMPARE(rows.last().incomplete, incomplete);
        }
        // Read back after a restart as the page showed it at the end.
        makeProvider();
        if (rows.size() > 1)
            QCOMPARE(lastReply()->wasTruncated(), incomplete);
    }

    void stopKeepsTheFinishedSteps_data() {
        QTest::addColumn<bool>("toolDone");
        QTest::addColumn<QString>("streamedAfter");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("while the tool runs")
            << false << QString() << QStringList{"user:几点了", "assistant:我看看"};
        QTest::newRow("after the tool, mid answer")
            << true << "现在是"
            << QStringList{"user:几点了", "assistant:我看看", "tool:12:00", "assistant:现在是"};
    }
    void stopKeepsTheFinishedSteps() {
        QFETCH(bool, toolDone);
        QFETCH(QString, streamedAfter);
        QFETCH(QStringList, stored);
        auto turnTask = startTurn(QStringLiteral("几点了"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        const ToolCall c1 = call(QStringLiteral("c1"));
        run->push(TextDelta{QStringLiteral("我看看")});
        run->push(TurnComplete{calling(QStringLiteral("我看看"), {c1})});
        run->push(ToolCallStarted{c1});
        if (toolDone)
            run->push(finishedCall(c1, ToolResult::success(QStringLiteral("12:00"))));
        if (!streamedAfter.isEmpty())
            run->push(TextDelta{streamedAfter});
        // The page shows one reply for the whole turn and joins the text of its rounds: "我看看" and
        // "现在是" read as "我看看现在是". The store keeps them as separate rows, with the tool's answer in
        // between.
        QTRY_COMPARE(lastReply()->text, QStringLiteral("我看看") + streamedAfter);
        QTRY_COMPARE(lastReply()->tools.first().result.has_value(), toolDone);
        m_chat->stop();
        tavi::test::runTask(std::move(turnTask));
        // The text of the finished round is not stored a second time as a loose partial reply.
        QCOMPARE(roles(m_store->recent()), stored);
        QCOMPARE(roles(m_chat->history()), stored);
        // What is stored reads back as the page showed it, and the next turn sends it whole: a call the stop
        // cut off is left out.
        makeProvider();
        // The call is listed in both cases. If its answer was not stored because the stop came
        // first, the rebuilt trace still shows the call, so the reply has one tool either way.
        QCOMPARE(std::get<AssistantItem>(m_chat->items().at(1)).tools.size(), 1);
        turnTask = startTurn(QStringLiteral("再问"));
        // The backend outlives the reload and still holds the stopped run, so waiting for just any
        // run would succeed immediately with the wrong one. The text of the question identifies
        // the new run.
        QTRY_VERIFY(currentRun() && currentRun()->userMessage.content == QStringLiteral("再问"));
        QCOMPARE(roles(currentRun()->history), stored);
        m_chat->stop();
        tavi::test::runTask(std::move(turnTask));
    }

    void closingMidReplyKeepsWhatWasStreamed_data() {
        QTest::addColumn<bool>("disposed");
        QTest::newRow("disposed") << true;
        QTest::newRow("controller destroyed") << false;
    }
    void closingMidReplyKeepsWhatWasStreamed() {
        QFETCH(bool, disposed);
        auto turnTask = startTurn(QStringLiteral("讲个故事"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        run->push(TextDelta{QStringLiteral("从前有座山")});
        QTRY_COMPARE(lastReply()->text, QStringLiteral("从前有座山"));
        if (disposed) {
            // Two ways to close: dispose() leaves the object in place, the other branch destroys
            // it together with its model. The tester has to be released first in the second case.
            // Neither may lose the text streamed so far.
            m_chat->dispose();
        } else {
            m_tester.reset();
            m_chat.reset();
        }
        QVERIFY(run->cancelled);
        // Read directly after closing, without returning to the event loop. The partial answer has
        // to be written before dispose() or the destructor finishes, as the application may not
        // run any further.
        QCOMPARE(roles(m_store->recent()), (QStringList{"user:讲个故事", "assistant:从前有座山"}));
        // The suspended turn still has to come to its end after its controller has been closed or
        // destroyed; running it here shows that it can.
        tavi::test::runTask(std::move(turnTask));
    }

    void toolTraceCarriesTheScreenshot_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("image");
        // The picture is taken from image_base64 only when that field holds text. A number, an
        // object without the field and a result without data all give an empty image, and the
        // result's own text is kept in each case.
        QTest::newRow("screenshot") << QStringLiteral("{\"image_base64\":\"iVBORw0K\"}") << "iVBORw0K";
        QTest::newRow("not text") << QStringLiteral("{\"image_base64\":3}") << "";
        QTest::newRow("other data") << QStringLiteral("{\"url\":\"https://example.com/\"}") << "";
        QTest::newRow("no data") << QString() << "";
    }
    void toolTraceCarriesTheScreenshot() {
        QFETCH(QString, data);
        QFETCH(QString, image);
        auto turnTask = startTurn(QStringLiteral("截个图"));
        QTRY_VERIFY(currentRun());
        const ToolCall shot{QStringLiteral("c1"), QStringLiteral("browser_screenshot"), Json::object()};
        currentRun()->push(ToolCallStarted{shot});
        ToolResult result = ToolResult::success(QStringLiteral("截好了"));
        // The last row leaves the result's data unset altogether instead of parsing an empty
        // string, which is a different case from an object without the image field.
        if (!data.isEmpty())
            result.data = parseJson(data);
        currentRun()->push(finishedCall(shot, result));
        QTRY_VERIFY(!lastReply()->tools.isEmpty() && lastReply()->tools.first().result);
        QCOMPARE(lastReply()->tools.first().result->imageBase64, image);
        QCOMPARE(lastReply()->tools.first().result->content, QStringLiteral("截好了"));
        m_chat->stop();
        tavi::test::runTask(std::move(turnTask));
    }

    void toolFinishedNamesItsOwnCall() {
        // The service numbers its calls per round, so the second round's call has the first one's id.
        QSignalSpy finished(m_chat.get(), &ChatProvider::toolCallFinished);
        auto turnTask = startTurn(QStringLiteral("查"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        // Both calls use the id "call_0" and differ in name. If a finished call were matched to
        // the first trace with its id, the second result would overwrite "12:00" and leave the
        // second trace open. The result has to go to the call that is still running.
        const ToolCall first{QStringLiteral("call_0"), QStringLiteral("get_time"), Json::object()};
        const ToolCall second{QStringLiteral("call_0"), QStringLiteral("skill_list"), Json::object()};
        run->push(ToolCallStarted{first});
        run->push(finishedCall(first, ToolResult::success(QStringLiteral("12:00"))));
        run->push(ToolCallStarted{second});
        run->push(finishedCall(second, ToolResult::success(QStringLiteral("web-research"))));
        QTRY_COMPARE(finished.size(), 2);
        // The signal carries the trace itself, so a listener learns the right name and result
        // without searching the reply by an id that is not unique.
        const auto reported = finished.at(1).at(0).value<ToolTrace>();
        QCOMPARE(reported.call.name, QStringLiteral("skill_list"));
        QCOMPARE(reported.result->content, QStringLiteral("web-research"));
        const QList<ToolTrace> traces = lastReply()->tools;
        QCOMPARE(traces.size(), 2);
        QCOMPARE(traces[0].result->content, QStringLiteral("12:00"));
        QCOMPARE(traces[1].result->content, QStringLiteral("web-research"));
        m_chat->stop();
        tavi::test::runTask(std::move(turnTask));
    }

    void blockedSendingShowsWhy() {
        m_backend->blocked = QStringLiteral("先去「设置」里重新选一次服务商。");
        // The backend's reason is shown word for word. As with an absent key, the refusal comes
        // before the message is listed or stored, and no session is opened.
        tavi::test::runTask(m_chat->send(QStringLiteral("你好"), {}));
        QCOMPARE(m_chat->errorText(), QStringLiteral("先去「设置」里重新选一次服务商。"));
        QCOMPARE(m_chat->items().size(), 0);
        QVERIFY(m_store->recent().isEmpty());
        QVERIFY(m_backend->sessions.isEmpty());
    }

    void failedTurnStoresWhatWasTyped() {
        auto turnTask = startTurn(QStringLiteral("问题"));
        QTRY_VERIFY(currentRun());
        currentRun()->push(TextDelta{QStringLiteral("部分")});
        currentRun()->push(AgentFailed{QStringLiteral("API Key 无效或已过期（401）。")});
        tavi::test::runTask(std::move(turnTask));
        QCOMPARE(m_chat->errorText(), QStringLiteral("API Key 无效或已过期（401）。"));
        // The reply that was cut short by a failure ends with the same finish reason as one
        // stopped by the user; the failure itself is told by errorText(). The partial text is
        // kept, and a retry is offered.
        QCOMPARE(lastReply()->finishReason, FinishReason::Stopped);
        QCOMPARE(roles(m_store->recent()), (QStringList{"user:问题", "assistant:部分"}));
        QVERIFY(m_chat->canRetry());
    }

    // Whichever layer wrote a failure, the banner never shows the key the turn was sent with.
    void failureTextHidesTheKey() {
        // Set before the turn starts, because the text is masked against the key that this turn
        // was sent with. The failure names the key twice, so masking only the first occurrence
        // would not pass.
        m_backend->key = QStringLiteral("sk-live-0123456789abcdef");
        auto turnTask = startTurn(QStringLiteral("问题"));
        QTRY_VERIFY(currentRun());
        currentRun()->push(AgentFailed{
            QStringLiteral("API Key 不对：sk-live-0123456789abcdef（sk-live-0123456789abcdef）")});
        tavi::test::runTask(std::move(turnTask));
        QCOMPARE(m_chat->errorText(), QStringLiteral("API Key 不对：***（***）"));
    }

    void brokenEventSequence() {
        // A run that ends without its final event still ends the turn.
        auto turnTask = startTurn(QStringLiteral("问题"));
        QTRY_VERIFY(currentRun());
        currentRun()->push(TextDelta{QStringLiteral("半")});
        // Closes the stream after a piece of text without RunComplete or AgentFailed. The turn
        // treats this like an early end: it is no longer busy, and the text received so far is
        // stored.
        currentRun()->end();
        tavi::test::runTask(std::move(turnTask));
        QVERIFY(!m_chat->busy());
        QCOMPARE(roles(m_store->recent()), (QStringList{"user:问题", "assistant:半"}));
    }

    void retryReplacesTheFailedTurn() {
        auto turnTask = startTurn(QStringLiteral("第一问"));
        QTRY_VERIFY(currentRun());
        currentRun()->push(completedWith(currentRun()->userMessage, QStringLiteral("第一答")));
        tavi::test::runTask(std::move(turnTask));

        turnTask = startTurn(QStringLiteral("第二问"));
        // The first run is still the current one until the second is created in the same session,
        // so the count is awaited and not merely a non-null run.
        QTRY_COMPARE(m_backend->sessions.last()->runs.size(), 2);
        currentRun()->push(AgentFailed{QStringLiteral("网络断了")});
        tavi::test::runTask(std::move(turnTask));
        QVERIFY(m_chat->canRetry());
        // The items at this point are question, answer, question, failed reply, so index 2 is the
        // second question. Its id is kept to show that the retry sends the text again as a new
        // message.
        const QString failedId = chatItemId(m_chat->items().at(2));

        auto retried = m_chat->retry();
        QTRY_COMPARE(m_backend->sessions.last()->runs.size(), 3);
        auto run = currentRun();
        // The failed copy left `history`: the model sees only the first exchange, then the re-sent question.
        QCOMPARE(roles(run->history), (QStringList{"user:第一问", "assistant:第一答"}));
        QCOMPARE(run->userMessage.content, QStringLiteral("第二问"));
        QVERIFY(run->userMessage.id != failedId);
        QVERIFY(!m_chat->hasError());
        // The failed question and its reply are taken out of the list before the new pair is
        // added, so it stays at four items and does not grow to six.
        QCOMPARE(m_chat->items().size(), 4);
        run->push(completedWith(run->userMessage, QStringLiteral("第二答")));
        tavi::test::runTask(std::move(retried));
        QCOMPARE(roles(m_chat->history()),
                 (QStringList{"user:第一问", "assistant:第一答", "user:第二问", "assistant:第二答"}));
        // Nothing is deleted from the store: the failed question stays there.
        QCOMPARE(m_store->recent().size(), 5);
    }

    // Two finished exchanges, the second with a tool call; `asked` becomes the second user message.
    void twoExchanges(ChatMessage& asked) {
        // Takes an argument, so Qt Test does not run it as a test although it stands among the
        // slots. The question comes back through the reference because the checking macros need a
        // function returning void. On a failed check they leave only this helper, so callers look
        // at currentTestFailed() before going on.
        auto turnTask = startTurn(QStringLiteral("第一问"));
        QTRY_VERIFY(currentRun());
        currentRun()->push(completedWith(currentRun()->userMessage, QStringLiteral("第一答")));
        tavi::test::runTask(std::move(turnTask));
        turnTask = startTurn(QStringLiteral("几点了"));
        QTRY_COMPARE(m_backend->sessions.last()->runs.size(), 2);
        auto run = currentRun();
        const ToolCall c1 = call(QStringLiteral("c1"));
        const ChatMessage calls = calling(QStringLiteral("我看看"), {c1});
        const ToolCallFinished finished = finishedCall(c1, ToolResult::success(QStringLiteral("12:00")));
        const ChatMessage last = ChatMessage::assistant(QStringLiteral("中午了"));
        run->push(TextDelta{QStringLiteral("我看看")});
        run->push(TurnComplete{calls});
        run->push(ToolCallStarted{c1});
        run->push(finished);
        run->push(TextDelta{QStringLiteral("中午了")});
        run->push(TurnComplete{last});
        // Together the two exchanges leave six rows, two from the first and four from the second.
        // The callers build on this number and on there being two runs in the session.
        run->push(RunComplete{{run->userMessage, calls, finished.message, last}, FinishReason::Stop});
        tavi::test::runTask(std::move(turnTask));
        asked = run->userMessage;
    }

    // Asking again drops the whole last reply (its call and the tool's answer too) from the list, the
    // history and the store, and answers the same message anew; a stop during the new run keeps what it
    // streamed, like any turn.
    void regenerateReplacesTheLastReply_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("completed") << false;
        QTest::newRow("stopped during the new run") << true;
    }
    void regenerateReplacesTheLastReply() {
        QFETCH(bool, stopped);
        ChatMessage asked;
        twoExchanges(asked);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_chat->lastUserId(), asked.id);
        QCOMPARE(m_store->recent().size(), 6);

        auto again = m_chat->regenerate();
        QTRY_COMPARE(m_backend->sessions.last()->runs.size(), 3);
        auto run = currentRun();
        // The very same message is sent again, id included, unlike retry and resend, which create
        // a new one. It is passed on as the current question and is therefore not part of the
        // history the run receives.
        QCOMPARE(run->userMessage, asked);
        QCOMPARE(roles(run->history), (QStringList{"user:第一问", "assistant:第一答"}));
        // Gone at once from the store, in one step: only the question waits for its new answer.
        QCOMPARE(roles(m_store->recent()), (QStringList{"user:第一问", "assistant:第一答", "user:几点了"}));
        // The old reply's item is replaced by an empty streaming one. The six rows shrink to three
        // in the store, but the list stays at four: first exchange, question, new reply.
        QCOMPARE(m_chat->items().size(), 4);
        QCOMPARE(chatItemId(m_chat->items().at(2)), asked.id);
        QVERIFY(lastReply() && lastReply()->streaming);

        run->push(TextDelta{QStringLiteral("一点了")});
        QTRY_COMPARE(lastReply()->text, QStringLiteral("一点了"));
        QStringList expected{"user:第一问", "assistant:第一答", "user:几点了", "assistant:一点了"};
        if (stopped) {
            m_chat->stop();
            QVERIFY(run->cancelled);
        } else {
            const ChatMessage answer = ChatMessage::assistant(QStringLiteral("一点了"));
            run->push(TurnComplete{answer});
            // Lists the question again although its row was left in place. The expected four rows
            // show that it is neither written twice nor moved behind the answer.
            run->push(RunComplete{{asked, answer}, FinishReason::Stop});
        }
        tavi::test::runTask(std::move(again));
        QVERIFY(!m_chat->busy());
        QCOMPARE(roles(m_store->recent()), expected);
        QCOMPARE(roles(m_chat->history()), expected);
        // The question kept its place and its id.
        QCOMPARE(m_store->recent().at(2).id, asked.id);
        // The reload gives the same four items, so no remains of the old reply, such as its tool
        // answer, are left in the store to turn up after a restart.
        makeProvider();
        QCOMPARE(m_chat->items().size(), 4);
    }

    // Editing the last message replaces it and everything after it; the edited text and image run as a
    // new turn over the history before it.
    void resendReplacesTheLastMessage() {
        ChatMessage asked;
        twoExchanges(asked);
        if (QTest::currentTestFailed())
            return;
        auto edited = m_chat->resend(asked.id, QStringLiteral("  现在几点  "), {kPic});
        QTRY_COMPARE(m_backend->sessions.last()->runs.size(), 3);
        auto run = currentRun();
        QCOMPARE(run->userMessage.content, QStringLiteral("现在几点"));
        QCOMPARE(run->userMessage.images, QList<ImagePart>{kPic});
        // An edited message is a new one. The old id disappears with the old row, and lastUserId()
        // moves on to the new message, which can then be edited in turn.
        QVERIFY(run->userMessage.id != asked.id);
        QCOMPARE(roles(run->history), (QStringList{"user:第一问", "assistant:第一答"}));
        QCOMPARE(roles(m_store->recent()), (QStringList{"user:第一问", "assistant:第一答", "user:现在几点"}));
        QCOMPARE(m_chat->lastUserId(), run->userMessage.id);
        QCOMPARE(m_chat->items().size(), 4);
        m_chat->stop();
        tavi::test::runTask(std::move(edited));
        // The stop came before any text was streamed. The edited question stays, image included,
        // and the replaced exchange does not come back.
        QCOMPARE(roles(m_store->recent()), (QStringList{"user:第一问", "assistant:第一答", "user:现在几点"}));
        QCOMPARE(m_store->recent().last().images, QList<ImagePart>{kPic});
    }

    // Only the last user message can be edited, and neither operation starts while a turn runs.
    void resendAndRegenerateRefuse() {
        ChatMessage asked;
        twoExchanges(asked);
        if (QTest::currentTestFailed())
            return;
        const QString first = m_chat->history().first().id;
        // Refused because the id belongs to the first question: replacing it would also discard
        // the second exchange. The next call names the right message but has blank text and no
        // image. Neither starts a run nor touches the six stored rows.
        tavi::test::runTask(m_chat->resend(first, QStringLiteral("改第一问")));
        tavi::test::runTask(m_chat->resend(asked.id, QStringLiteral("   ")));
        QCOMPARE(m_backend->sessions.last()->runs.size(), 2);
        QCOMPARE(m_store->recent().size(), 6);

        auto turnTask = startTurn(QStringLiteral("再问"));
        QTRY_COMPARE(m_backend->sessions.last()->runs.size(), 3);
        tavi::test::runTask(m_chat->regenerate());
        QCOMPARE(m_backend->sessions.last()->runs.size(), 3);
        m_chat->stop();
        tavi::test::runTask(std::move(turnTask));
    }

    // A reminder that arrived after the last exchange would be removed by either; neither is offered.
    void aReminderAfterTheLastExchangeIsKept() {
        ChatMessage asked;
        twoExchanges(asked);
        if (QTest::currentTestFailed())
            return;
        ChatMessage reminder = ChatMessage::assistant(QStringLiteral("该喝水了"));
        reminder.origin = MessageOrigin::reminder;
        // Stored first, then delivered, as the firing of a reminder does. Delivery only adds it to
        // the conversation in memory: the store ends with seven rows, the six from before and this
        // one.
        m_store->append({reminder});
        m_chat->deliverReminder(reminder);
        // An empty id means that no message can be edited at present. The two calls that follow
        // check that regenerate() and resend() refuse by themselves as well, even when they are
        // given the id of the last question.
        QCOMPARE(m_chat->lastUserId(), QString());
        tavi::test::runTask(m_chat->regenerate());
        tavi::test::runTask(m_chat->resend(asked.id, QStringLiteral("改")));
        QCOMPARE(m_backend->sessions.last()->runs.size(), 2);
        QCOMPARE(m_store->recent().size(), 7);
        QCOMPARE(m_store->recent().last().content, QStringLiteral("该喝水了"));
        // A reload sees the same.
        makeProvider();
        QCOMPARE(m_chat->lastUserId(), QString());
    }

    // Each model call's last reported counts go with the message it wrote; the live reply shows their sum
    // once it has ended, a reply rebuilt from storage its own message's. A call that reported nothing has
    // none.
    void usageIsStoredWithTheReply() {
        auto turnTask = startTurn(QStringLiteral("几点了"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        const ToolCall c1 = call(QStringLiteral("c1"));
        const ChatMessage asked = calling(QStringLiteral("我看看"), {c1});
        run->push(UsageReported{UsageChunk{100, 5, std::nullopt}}); // a running total, superseded
        // The later report for the same model call replaces the earlier one instead of being added
        // to it. The message stored for this call gets 1200 and 20, not 1300 and 25.
        run->push(UsageReported{UsageChunk{1200, 20, 0}});
        run->push(TurnComplete{asked});
        run->push(ToolCallStarted{c1});
        const ToolCallFinished finished = finishedCall(c1, ToolResult::success(QStringLiteral("12:00")));
        run->push(finished);
        const ChatMessage last = ChatMessage::assistant(QStringLiteral("中午了"));
        run->push(TextDelta{QStringLiteral("中午了")});
        run->push(UsageReported{UsageChunk{1234, 567, std::nullopt}});
        QTRY_COMPARE(lastReply()->text, QStringLiteral("中午了"));
        const int row = m_chat->itemsModel()->rowCount() - 1;
        const QModelIndex at = m_chat->itemsModel()->index(row);
        QCOMPARE(at.data(ChatItemsModel::UsageTextRole).toString(), QString()); // not while streaming
        run->push(TurnComplete{last});
        run->push(RunComplete{{run->userMessage, asked, finished.message, last}, FinishReason::Stop});
        tavi::test::runTask(std::move(turnTask));
        // The live reply spans both model calls, so the figures are added up: 1200 + 1234 = 2434
        // for the input and 20 + 567 = 587 for the output.
        QCOMPARE(at.data(ChatItemsModel::UsageTextRole).toString(), QStringLiteral("输入 2,434 · 输出 587"));

        const QList<ChatMessage> stored = m_store->recent();
        QCOMPARE(stored.size(), 4);
        QCOMPARE(stored[0].promptTokens, std::nullopt);
        QCOMPARE(stored[1].promptTokens, std::optional<std::int64_t>(1200));
        QCOMPARE(stored[1].completionTokens, std::optional<std::int64_t>(20));
        QCOMPARE(stored[2].completionTokens, std::nullopt);
        QCOMPARE(stored[3].promptTokens, std::optional<std::int64_t>(1234));
        QCOMPARE(stored[3].completionTokens, std::optional<std::int64_t>(567));

        makeProvider();
        const auto* model = m_chat->itemsModel();
        // Four rows give three items, as the tool's answer joins the call it belongs to. The one
        // live reply comes back as two, each with the figures of its own message, so the sum is
        // not shown after a reload.
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->index(1).data(ChatItemsModel::UsageTextRole).toString(),
                 QStringLiteral("输入 1,200 · 输出 20"));
        QCOMPARE(model->index(2).data(ChatItemsModel::UsageTextRole).toString(),
                 QStringLiteral("输入 1,234 · 输出 567"));

        // The next turn reports nothing: its reply has no figures.
        turnTask = startTurn(QStringLiteral("谢谢"));
        // The run of the first turn is still in the backend after the reload, so the new one is
        // recognised by its question.
        QTRY_VERIFY(currentRun() && currentRun()->userMessage.content == QStringLiteral("谢谢"));
        const ChatMessage thanks = ChatMessage::assistant(QStringLiteral("不客气"));
        currentRun()->push(TurnComplete{thanks});
        currentRun()->push(RunComplete{{currentRun()->userMessage, thanks}, FinishReason::Stop});
        tavi::test::runTask(std::move(turnTask));
        // The figures of the previous turn must not carry over. With no usage event the text is
        // empty and the stored count is unset, which is not the same as zero.
        QCOMPARE(model->index(model->rowCount() - 1).data(ChatItemsModel::UsageTextRole).toString(),
                 QString());
        QCOMPARE(m_store->recent().last().promptTokens, std::nullopt);
    }

    void canRetry() {
        QVERIFY(!m_chat->canRetry()); // no error
        // Produces an error without a question: sending is refused before an item is added. There
        // is nothing to send again, so an error alone does not make a retry possible.
        m_backend->key.reset();
        tavi::test::runTask(m_chat->send(QStringLiteral("x"), {}));
        QVERIFY(m_chat->hasError());
        QVERIFY(!m_chat->canRetry()); // no user item
        m_chat->dismissError();
        QVERIFY(!m_chat->hasError());

        m_backend->key = QStringLiteral("sk");
        auto turnTask = startTurn(QStringLiteral("y"));
        QTRY_VERIFY(currentRun());
        currentRun()->push(AgentFailed{QStringLiteral("坏了")});
        tavi::test::runTask(std::move(turnTask));
        // Now all conditions are met: there is an error, a user message is listed and no turn is
        // running. Starting the retry breaks the last one, and the offer is withdrawn while it
        // runs.
        QVERIFY(m_chat->canRetry());
        auto again = m_chat->retry();
        QTRY_COMPARE(m_backend->sessions.last()->runs.size(), 2);
        QVERIFY(!m_chat->canRetry()); // running
        m_chat->stop();
        tavi::test::runTask(std::move(again));
    }

    void resetDuringATurnIsDeferred() {
        auto turnTask = startTurn(QStringLiteral("一"));
        QTRY_VERIFY(currentRun());
        auto first = m_backend->sessions.last();
        // Called in the middle of a turn, whose run still depends on the session. The request is
        // remembered, and the session is disposed of only when the turn has ended; until then
        // hasSession() stays true.
        m_chat->resetSession();
        QVERIFY(!first->disposed);
        QVERIFY(m_chat->hasSession());
        currentRun()->push(completedWith(currentRun()->userMessage, QStringLiteral("好")));
        tavi::test::runTask(std::move(turnTask));
        QVERIFY(first->disposed);
        QVERIFY(!m_chat->hasSession());

        turnTask = startTurn(QStringLiteral("二"));
        // The turn after a reset opens a second session and does not fall back on the disposed
        // one.
        QTRY_COMPARE(m_backend->sessions.size(), 2);
        m_chat->stop();
        tavi::test::runTask(std::move(turnTask));
        // Idle: the reset happens at once; the session is reused until then.
        m_chat->resetSession();
        QVERIFY(m_backend->sessions.last()->disposed);
    }

    void sessionIsReusedAndGetsBrowserTools() {
        for (const QString& text : {QStringLiteral("a"), QStringLiteral("b")}) {
            auto turnTask = startTurn(text);
            // From the second pass on the first turn's run is already there, so the loop waits for
            // the run that carries its own text.
            QTRY_VERIFY(currentRun() && currentRun()->userMessage.content == text);
            currentRun()->push(completedWith(currentRun()->userMessage, QStringLiteral("ok")));
            tavi::test::runTask(std::move(turnTask));
        }
        QCOMPARE(m_backend->sessions.size(), 1);
        // The browser tools are installed anew for each turn, twice here, while the session and
        // the key it was opened with are set up once for both.
        QCOMPARE(m_backend->sessions.first()->installCalls, 2);
        QCOMPARE(m_backend->sessionKeys, QStringList{"sk-test"});
    }

    void historyWindowCarriesThreeImages() {
        LogCapture log;
        m_backend->script = {};
        for (int i = 0; i < 5; ++i) {
            auto turnTask = startTurn(QStringLiteral("图%1").arg(i), {kPic});
            QTRY_COMPARE(m_backend->sessions.last()->runs.size(), i + 1);
            currentRun()->push(completedWith(currentRun()->userMessage, QStringLiteral("看到了")));
            tavi::test::runTask(std::move(turnTask));
        }
        // The fifth run gets the four earlier exchanges, 8 messages, as its history. Four of them
        // had a picture and three still carry it. The fifth picture belongs to the current
        // question and is not counted, as that is not part of the history.
        const auto run = currentRun();
        int withImages = 0;
        for (const auto& m : run->history)
            withImages += m.images.isEmpty() ? 0 : 1;
        QCOMPARE(run->history.size(), 8);
        QCOMPARE(withImages, 3);
        QVERIFY(log.contains(QStringLiteral("[chat] 发出历史 8 条，其中带图 3 条")));
        // The conversation itself keeps every image.
        int kept = 0;
        for (const auto& m : m_chat->history())
            kept += m.images.isEmpty() ? 0 : 1;
        QCOMPARE(kept, 5);
    }

    void storeFailureIsShown() {
        auto broken = std::make_shared<BrokenStore>();
        makeProvider(broken);
        auto turnTask = startTurn(QStringLiteral("hi"));
        QTRY_VERIFY(currentRun());
        currentRun()->push(completedWith(currentRun()->userMessage, QStringLiteral("yo")));
        tavi::test::runTask(std::move(turnTask));
        // Loading failed on this store as well, but the later notice about saving has taken the
        // place of that error. The turn itself runs through, and both messages remain in memory,
        // so the chat can be used although nothing is kept.
        QCOMPARE(m_chat->errorText(), QStringLiteral("聊天记录没能保存，重启后这一段会丢。"));
        QCOMPARE(m_chat->history().size(), 2);
        QVERIFY(m_chat->canRetry());
    }

    void clearStopsAndEmpties() {
        auto turnTask = startTurn(QStringLiteral("hi"));
        QTRY_VERIFY(currentRun());
        currentRun()->push(TextDelta{QStringLiteral("部分")});
        QTRY_COMPARE(lastReply()->text, QStringLiteral("部分"));
        // Clearing during a turn ends that turn too, which is why turnTask can settle without a
        // final event. The partial text must not be written as a stopped reply would be: the store
        // is empty afterwards. The session is kept for the next question.
        tavi::test::runTask(m_chat->clear());
        tavi::test::runTask(std::move(turnTask));
        QVERIFY(!m_chat->busy());
        QCOMPARE(m_chat->items().size(), 0);
        QVERIFY(m_chat->history().isEmpty());
        QVERIFY(m_store->recent().isEmpty());
        QVERIFY(m_chat->hasSession());
    }

    void disposeSilencesLateEvents() {
        auto turnTask = startTurn(QStringLiteral("hi"));
        QTRY_VERIFY(currentRun());
        auto run = currentRun();
        auto session = m_backend->sessions.last();
        m_chat->dispose();
        // Attached after dispose(), so whatever closing itself may report is left out and only
        // signals caused by the late piece would be counted. Run and session are held by the test
        // and can still be inspected.
        QSignalSpy rows(m_chat->itemsModel(), &QAbstractItemModel::dataChanged);
        QSignalSpy busy(m_chat.get(), &ChatProvider::busyChanged);
        QSignalSpy error(m_chat.get(), &ChatProvider::errorChanged);
        run->push(TextDelta{QStringLiteral("late")});
        tavi::test::runTask(std::move(turnTask));
        QCOMPARE(rows.size(), 0);
        QCOMPARE(busy.size(), 0);
        QCOMPARE(error.size(), 0);
        QVERIFY(run->cancelled);
        QVERIFY(session->disposed);
    }

    // A fired reminder's message, stored by the firing, joins the end of the list and of the history; during
    // a turn it waits until the turn has ended. The next turn sends it to the model.
    void reminderMessageJoinsTheChat_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("idle") << "idle";
        QTest::newRow("during a turn that completes") << "completed";
        QTest::newRow("during a turn that is stopped") << "stopped";
    }
    void reminderMessageJoinsTheChat() {
        QFETCH(QString, when);
        ChatMessage reminder = ChatMessage::assistant(QStringLiteral("该喝水了"));
        reminder.origin = MessageOrigin::reminder;
        // The firing has already stored the message before the chat hears of it, so the provider's
        // part is limited to the list and the history.
        m_store->append({reminder});

        if (when == QLatin1String("idle")) {
            QSignalSpy inserted(m_chat->itemsModel(), &QAbstractItemModel::rowsInserted);
            m_chat->deliverReminder(reminder);
            QCOMPARE(inserted.size(), 1);
        } else {
            auto turnTask = startTurn(QStringLiteral("讲个故事"));
            QTRY_VERIFY(currentRun());
            auto run = currentRun();
            run->push(TextDelta{QStringLiteral("从前")});
            QTRY_COMPARE(lastReply()->text, QStringLiteral("从前"));
            m_chat->deliverReminder(reminder);
            // Still the question and the streaming reply. Inserted now, the reminder would become
            // the last item while the reply in front of it is still growing; it is held back until
            // the turn ends, whether by completion or by a stop.
            QCOMPARE(m_chat->items().size(), 2);
            QVERIFY(lastReply()->streaming);
            if (when == QLatin1String("completed"))
                run->push(completedWith(run->userMessage, QStringLiteral("从前有座山")));
            else
                m_chat->stop();
            tavi::test::runTask(std::move(turnTask));
            QCOMPARE(m_chat->items().size(), 3);
            QVERIFY(std::holds_alternative<UserItem>(m_chat->items().first()));
        }
        const auto* shown = lastReply();
        QVERIFY(shown);
        QCOMPARE(shown->id, reminder.id);
        QCOMPARE(shown->text, QStringLiteral("该喝水了"));
        QVERIFY(!shown->streaming);
        QCOMPARE(m_chat->history().last().id, reminder.id);

        // Delivered twice, or already read back by a load: still listed once.
        m_chat->deliverReminder(reminder);
        QCOMPARE(chatItemId(m_chat->items().last()), reminder.id);
        QCOMPARE(m_chat->items().size(), when == QLatin1String("idle") ? 1 : 3);

        auto next = startTurn(QStringLiteral("好的"));
        QTRY_VERIFY(currentRun() && currentRun()->userMessage.content == QStringLiteral("好的"));
        // The reminder goes to the model as the message before the new question and keeps its
        // origin, so it can still be told apart from an answer the model gave.
        QCOMPARE(currentRun()->history.last().id, reminder.id);
        QCOMPARE(currentRun()->history.last().origin, MessageOrigin::reminder);
        m_chat->stop();
        tavi::test::runTask(std::move(next));
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop for timers and queued
// events without needing a display. The moc include below is needed because the class with
// Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestChatProvider)
#include "tst_chat_provider.moc"
