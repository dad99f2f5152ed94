/*
 * Takes reminders from the database to a notification and a chat message, with the clock and the
 * wake timers faked so that no test waits for real time. init() builds the stores and the chat on
 * a new database file, and makeDelivery() puts a delivery on top of them. A test then moves
 * m_clock or saves an overdue reminder, lets the delivery run, and reads the result in the
 * notifier, the chat's last item and the stored rows. The delivery gets a bare pointer to the
 * chat, so it has to be gone before cleanup() frees the chat.
 */
#include "app/runtime/reminder_delivery.h"
#include "controllers/providers/chat_provider.h"
#include "core/tools/builtin/reminder_tools.h"
#include "core/tools/tool_context.h"
#include "services/notify/freedesktop_notifier.h"
#include "services/storage/db_schema.h"
#include "services/storage/reminder_firing.h"
#include "services/storage/reminder_store.h"

#include "support/fake_chat_backend.h"
#include "support/fake_wake_timer.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using namespace tavi::test;
using namespace std::chrono_literals;

namespace {

// Claims success at once and keeps the open handler, so a test can play the user's click whenever
// it likes.
class RecordingNotifier : public DesktopNotifier {
public:
    QCoro::Task<bool> show(QString title, QString body, OpenHandler onOpen) override {
        shown.append({title, body});
        opens.append(std::move(onOpen));
        co_return true;
    }
    QList<QPair<QString, QString>> shown;
    // Runs parallel to shown: both lists grow by one in show(), so the same index means the same
    // notification.
    QList<OpenHandler> opens;
};

} // namespace

// From a chat turn's reminder_create to the notification and the chat message, over a real database.
class TestReminderDelivery : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // m_dir lasts for the whole test object, so the number keeps the tests apart: init() raises it
    // before use, giving d1.db, then d2.db, and no rows carry over.
    int m_file = 0;
    std::shared_ptr<Database> m_db;
    std::shared_ptr<SqliteReminderStore> m_reminders;
    std::shared_ptr<SqliteMessageStore> m_messages;
    std::unique_ptr<ChatProvider> m_chat;
    FakeClock m_clock;
    // Owned by the delivery that makeDelivery() built last; it dangles as soon as that delivery is
    // destroyed.
    FakeWakeTimer* m_wake = nullptr;

    // The bare timer pointer is taken before the move, since wake is empty afterwards. The second
    // timer handed over here stays out of the tests' reach.
    std::unique_ptr<ReminderDelivery> makeDelivery(std::shared_ptr<DesktopNotifier> notifier) {
        auto wake = std::make_unique<FakeWakeTimer>();
        m_wake = wake.get();
        return std::make_unique<ReminderDelivery>(
            m_reminders, std::make_shared<SqliteReminderFiring>(m_db, m_messages), std::move(notifier),
            m_chat.get(), m_clock.function(), std::move(wake), std::make_unique<FakeWakeTimer>());
    }

    // Null when the chat is empty and also when its last item is of another kind. The pointer
    // leads into the model's own list, so use it before the chat changes again.
    const AssistantItem* lastReply() const {
        const auto& items = m_chat->itemsModel()->items();
        return items.isEmpty() ? nullptr : std::get_if<AssistantItem>(&items.last());
    }

private Q_SLOTS:
    void init() {
        m_db =
            Database::open(m_dir.filePath(QStringLiteral("d%1.db").arg(++m_file)), DbSchema::openOptions());
        m_reminders = std::make_shared<SqliteReminderStore>(m_db);
        m_messages = std::make_shared<SqliteMessageStore>(m_db);
        m_chat = std::make_unique<ChatProvider>(std::make_shared<FakeChatBackend>(), m_messages);
        runTask(m_chat->load());
        m_clock = FakeClock();
    }
    // Lets go from the top down: the chat uses the message store, and both stores hold the
    // database.
    void cleanup() {
        m_chat.reset();
        m_messages.reset();
        m_reminders.reset();
        m_db.reset();
    }

    void createdByTheToolFiresAtItsMinute() {
        auto notifier = std::make_shared<RecordingNotifier>();
        auto delivery = makeDelivery(notifier);
        delivery->start();
        QVERIFY(!m_wake->armed);

        auto context = std::make_shared<ToolContext>(nullptr, SkillRegistry(), nullptr, m_reminders, nullptr);
        const ToolResult created =
            runTask(makeTool(reminderCreateTool(m_clock.function()))
                        ->call(Json{{"fire_at", "2026-09-26 15:01"}, {"say", "该出门了"}}, context));
        QVERIFY(created.ok);
        // The test makes no call on the delivery after start(), so saving through the shared
        // m_reminders must be what arms the timer. One minute to 15:01 means the fake clock stands
        // at 15:00.
        QCOMPARE(m_wake->armed, std::chrono::milliseconds(1min));

        // The clock moves before the timer fires, because the delivery takes the time from it;
        // firedAt is compared with this moved value below.
        m_clock.now = m_clock.now.addSecs(60);
        m_wake->fire();
        QCOMPARE(notifier->shown.size(), 1);
        QCOMPARE(notifier->shown.first().first, QStringLiteral("Tavi"));
        QCOMPARE(notifier->shown.first().second, QStringLiteral("该出门了"));

        const AssistantItem* shown = lastReply();
        QVERIFY(shown);
        QCOMPARE(shown->text, QStringLiteral("该出门了"));
        const QString id = QString::fromStdString(created.data->at("reminder_id").get<std::string>());
        const Reminder fired = m_reminders->byId(id).value();
        QCOMPARE(fired.state, ReminderState::fired);
        QCOMPARE(fired.firedAt, m_clock.now);
        // One id ties the reminder, the chat item and the stored message together, which is how a
        // click later finds the message.
        QCOMPARE(fired.messageId, shown->id);
        const QList<ChatMessage> stored = m_messages->recent();
        // One row, not two: putting the message into the open chat must not store it again.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().id, shown->id);
        QCOMPARE(stored.first().origin, MessageOrigin::reminder);
    }

    void clickedNotificationOpensAtItsMessage() {
        Reminder r = Reminder::create(m_clock.now.addSecs(-60), QStringLiteral("喝水"),
                                      m_clock.now.addDays(-1), QString());
        m_reminders->save(r);
        auto notifier = std::make_shared<RecordingNotifier>();
        auto delivery = makeDelivery(notifier);
        QStringList opened;
        delivery->setOpenAt([&opened](const QString& id) { opened << id; });
        // The reminder was due 60 seconds ago, so start() delivers it without the wake timer being
        // fired.
        delivery->start();
        QCOMPARE(notifier->opens.size(), 1);
        QVERIFY(notifier->opens.first());
        notifier->opens.first()();
        QCOMPARE(opened, QStringList{m_reminders->byId(r.id)->messageId.value()});
        // A click that comes after the app let go of its delivery does nothing.
        delivery.reset();
        notifier->opens.first()();
        QCOMPARE(opened.size(), 1);
    }

    void withoutANotificationServiceTheChatStillGetsIt() {
        Reminder r = Reminder::create(m_clock.now.addSecs(-7200), QStringLiteral("给妈妈打电话"),
                                      m_clock.now.addDays(-1), QString());
        m_reminders->save(r);
        LogCapture log;
        // A connection name that was never connected stands in for a desktop without a bus. The
        // reminder is two hours overdue and must still end as fired, with its message in the chat.
        auto delivery = makeDelivery(
            std::make_shared<FreedesktopNotifier>(QDBusConnection(QStringLiteral("no-bus-here"))));
        delivery->start();
        QVERIFY(log.contains(QStringLiteral("[reminder] 没弹通知：")));
        QCOMPARE(lastReply()->text, QStringLiteral("给妈妈打电话"));
        QCOMPARE(m_reminders->byId(r.id)->state, ReminderState::fired);
        QCOMPARE(m_chat->history().last().origin, MessageOrigin::reminder);
    }
};

QTEST_GUILESS_MAIN(TestReminderDelivery)
#include "tst_reminder_delivery.moc"
