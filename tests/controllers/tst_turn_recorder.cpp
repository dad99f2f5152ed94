// The stored copy of a running turn, on a real store whose writes can be made to fail for a while.

#include "controllers/chat/turn_recorder.h"
#include "services/storage/database.h"
#include "services/storage/db_schema.h"
#include "services/storage/message_store.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

namespace {

// The real store; `failing` makes every write throw, as a full disk does.
class FlakyStore : public MessageStore {
public:
    explicit FlakyStore(std::shared_ptr<MessageStore> inner)
        : m_inner(std::move(inner)) {}
    void append(const QList<ChatMessage>& messages) override {
        if (failing)
            throw TaviException(QStringLiteral("磁盘满了"));
        m_inner->append(messages);
    }
    QList<ChatMessage> recent() override { return m_inner->recent(); }
    void remove(const QString& id) override {
        if (failing)
            throw TaviException(QStringLiteral("磁盘满了"));
        m_inner->remove(id);
    }
    void clear() override { m_inner->clear(); }
    void removeAfter(const QString& id) override { m_inner->removeAfter(id); }
    void replaceFrom(const QString& id, const QList<ChatMessage>& with) override {
        m_inner->replaceFrom(id, with);
    }

    bool failing = false;

private:
    std::shared_ptr<MessageStore> m_inner;
};

ChatMessage toolAnswer(const QString& id, const QString& content) {
    ChatMessage m;
    m.id = id;
    m.role = Role::tool;
    m.content = content;
    m.toolCallId = QStringLiteral("c1");
    return m;
}

QStringList rows(MessageStore& store) {
    QStringList out;
    for (const ChatMessage& m : store.recent())
        out << m.id + QLatin1Char(':') + m.content + (m.incomplete ? QStringLiteral("…") : QString());
    return out;
}

} // namespace

class TestTurnRecorder : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<Database> m_db;
    std::shared_ptr<FlakyStore> m_store;
    QStringList m_failures;
    std::unique_ptr<TurnRecorder> m_recorder;
    ChatMessage m_user;
    int m_run = 0; // each test its own database file

private Q_SLOTS:
    void init() {
        m_db = Database::open(m_dir.filePath(QStringLiteral("t%1.db").arg(++m_run)), DbSchema::openOptions());
        m_store = std::make_shared<FlakyStore>(std::make_shared<SqliteMessageStore>(m_db));
        m_failures.clear();
        m_recorder =
            std::make_unique<TurnRecorder>(m_store, [this](const QString& why) { m_failures << why; });
        m_user = ChatMessage::user(QStringLiteral("问"));
        m_user.id = QStringLiteral("u1");
    }
    void cleanup() {
        m_recorder.reset();
        m_store.reset();
        m_db.reset();
    }

    // Writes that failed on the way are reported each time and made up for at the end: the completed turn is
    // stored whole, the answer with what its call cost.
    void failedWritesAreMadeUpAtTheEnd() {
        m_store->failing = true;
        m_recorder->begin(m_user);
        m_recorder->answerStarted(QStringLiteral("a1"));
        m_recorder->textArrived(QStringLiteral("查一下"));
        ChatMessage asking = ChatMessage::assistant(QStringLiteral("查一下"));
        asking.id = QStringLiteral("a1");
        m_recorder->answerFinished(asking);
        const ChatMessage result = toolAnswer(QStringLiteral("t1"), QStringLiteral("晴"));
        m_recorder->stepFinished(result);
        QCOMPARE(m_failures.size(), 3);
        QCOMPARE(m_failures.first(), QStringLiteral("聊天记录没能保存，重启后这一段会丢。"));

        m_store->failing = false;
        m_recorder->answerStarted(QStringLiteral("a2"));
        m_recorder->usageReported(UsageChunk{12, 3, std::nullopt});
        ChatMessage answer = ChatMessage::assistant(QStringLiteral("晴天"));
        answer.id = QStringLiteral("a2");
        const ChatMessage stored = m_recorder->answerFinished(answer);
        QCOMPARE(stored.promptTokens, std::optional<std::int64_t>(12));
        const QList<ChatMessage> finished =
            m_recorder->complete({m_user, asking, result, stored}, FinishReason::Stop);
        QCOMPARE(finished.size(), 4);
        QCOMPARE(rows(*m_store), (QStringList{"u1:问", "a1:查一下", "t1:晴", "a2:晴天"}));
        QCOMPARE(m_store->recent().last().completionTokens, std::optional<std::int64_t>(3));
        QVERIFY(!m_recorder->isRecording());
    }

    // An answer the service cut off is stored and returned marked as such, even though its own write had
    // already gone in whole.
    void anAnswerCutOffIsMarked() {
        m_recorder->begin(m_user);
        m_recorder->answerStarted(QStringLiteral("a1"));
        ChatMessage answer = ChatMessage::assistant(QStringLiteral("从前有"));
        answer.id = QStringLiteral("a1");
        m_recorder->answerFinished(answer);
        const QList<ChatMessage> finished = m_recorder->complete({m_user, answer}, FinishReason::Incomplete);
        QVERIFY(finished.last().incomplete);
        QCOMPARE(rows(*m_store), (QStringList{"u1:问", "a1:从前有…"}));
    }

    // Stopping keeps the finished steps and the text of the unfinished answer under the id it streamed with,
    // in place of its interim copy; an answer that had shown only blanks leaves no row behind.
    void stoppingKeepsWhatWasSaid_data() {
        QTest::addColumn<QString>("streamed");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("text") << "  一半  " << QStringList{"u1:问", "t1:晴", "a2:一半"};
        QTest::newRow("blanks only") << " \n " << QStringList{"u1:问", "t1:晴"};
    }
    void stoppingKeepsWhatWasSaid() {
        QFETCH(QString, streamed);
        QFETCH(QStringList, stored);
        m_recorder->begin(m_user);
        m_recorder->stepFinished(toolAnswer(QStringLiteral("t1"), QStringLiteral("晴")));
        m_recorder->answerStarted(QStringLiteral("a2"));
        m_recorder->reasoningArrived(QStringLiteral("想想"));
        m_recorder->textArrived(streamed);
        // The interim copy goes in within the interval, under the answer's own id.
        QTRY_VERIFY_WITH_TIMEOUT(
            rows(*m_store).contains(QStringLiteral("a2:") + streamed + QStringLiteral("…")),
            int(TurnRecorder::kInterimSaveInterval.count()) * 3);
        const QList<ChatMessage> kept = m_recorder->keepStopped(m_user);
        QCOMPARE(rows(*m_store), stored);
        QCOMPARE(kept.size(), stored.size() - 1); // the user message is the caller's to place
        QVERIFY(m_failures.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTurnRecorder)
#include "tst_turn_recorder.moc"
