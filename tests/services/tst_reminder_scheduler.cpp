/*
 * Runs the reminder scheduler on a fresh SQLite file per test, with a fake clock and two
 * hand-driven timers. A test saves reminders through the store, starts the scheduler, moves the
 * clock and fires a timer, then checks the ids collected by onFired, the stored rows, the message
 * history and the next armed wait. The pending state in the database decides who may deliver a
 * reminder, so restarts, a second scheduler and a second process must not deliver it again. The
 * last test replaces the fakes with two real processes on one file.
 */
#include "services/storage/db_schema.h"
#include "services/storage/message_store.h"
#include "services/storage/reminder_firing.h"
#include "services/storage/reminder_store.h"

#include "support/fake_wake_timer.h"
#include "support/test_env.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace tavi;
using namespace tavi::test;
using namespace std::chrono_literals;

// The scheduler's rules against a real database file, with a clock and timers the test drives.
class TestReminderScheduler : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_file = 0;
    std::shared_ptr<Database> m_db;
    std::shared_ptr<SqliteReminderStore> m_store;
    FakeClock m_clock;
    // Borrowed pointers to the timers that m_scheduler owns; they dangle once that scheduler is
    // destroyed, so replacing it means fetching both again.
    FakeWakeTimer* m_wake = nullptr;
    FakeWakeTimer* m_recheck = nullptr;
    std::unique_ptr<ReminderScheduler> m_scheduler;
    QStringList m_fired; // reminder ids in the order onFired saw them

    // Builds a scheduler on the shared store and database. The out-pointers are filled before
    // ownership of the timers moves away; a caller that passes none has to drive the scheduler
    // through check().
    std::unique_ptr<ReminderScheduler> makeScheduler(FakeWakeTimer** wake = nullptr,
                                                     FakeWakeTimer** recheck = nullptr) {
        auto w = std::make_unique<FakeWakeTimer>();
        auto r = std::make_unique<FakeWakeTimer>();
        if (wake)
            *wake = w.get();
        if (recheck)
            *recheck = r.get();
        auto scheduler =
            std::make_unique<ReminderScheduler>(m_store, std::make_shared<SqliteReminderFiring>(m_db),
                                                m_clock.function(), std::move(w), std::move(r));
        // Schedulers made here share m_fired, so a double delivery by two of them shows up as a
        // repeated id. A failed QCOMPARE leaves just this lambda, and the id is then not recorded.
        scheduler->onFired = [this](const Reminder& reminder, const ChatMessage& message) {
            QCOMPARE(message.content, reminder.message);
            m_fired << reminder.id;
        };
        return scheduler;
    }

    // A reminder due `minutesFromNow` minutes from the fake clock's now (negative: overdue).
    Reminder add(const QString& id, int minutesFromNow, ReminderState state = ReminderState::pending) {
        Reminder r = Reminder::create(m_clock.now.addSecs(minutesFromNow * 60), QStringLiteral("说 ") + id,
                                      m_clock.now.addDays(-1), id);
        // Replaces whatever id create() set, so tests can look rows up by a readable name. The id
        // is also part of the message text, which lets onFired notice a message paired with the
        // wrong reminder.
        r.id = id;
        r.state = state;
        m_store->save(r);
        return r;
    }

    // Asks the store again, because the copy returned by add() does not follow later changes to
    // the row.
    Reminder stored(const QString& id) { return m_store->byId(id).value(); }

private Q_SLOTS:
    // Runs before each test and each data row. The growing number gives s1.db, s2.db and so on, so
    // no rows carry over although the folder is shared.
    void init() {
        m_db =
            Database::open(m_dir.filePath(QStringLiteral("s%1.db").arg(++m_file)), DbSchema::openOptions());
        m_store = std::make_shared<SqliteReminderStore>(m_db);
        m_clock = FakeClock();
        m_fired.clear();
        m_scheduler = makeScheduler(&m_wake, &m_recheck);
    }
    void cleanup() {
        // The scheduler goes first, while the store and database it works on are still held here.
        m_scheduler.reset();
        m_store.reset();
        m_db.reset();
    }

    void overdueFireOnceAtStartOldestFirst() {
        add(QStringLiteral("rem_late"), -5);
        add(QStringLiteral("rem_oldest"), -600);
        add(QStringLiteral("rem_later"), 90);
        add(QStringLiteral("rem_middle"), -60);
        add(QStringLiteral("rem_dropped"), -120, ReminderState::cancelled);
        m_scheduler->start();

        // The rows were saved in a different order, so this sequence has to come from the due
        // times: 600, 60 and 5 minutes overdue.
        QCOMPARE(m_fired, (QStringList{"rem_oldest", "rem_middle", "rem_late"}));
        // The messages joined the history in the same order, each with origin reminder and its id recorded.
        const QList<ChatMessage> history = SqliteMessageStore(m_db).recent();
        QCOMPARE(history.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const Reminder r = stored(m_fired[i]);
            QCOMPARE(r.state, ReminderState::fired);
            // The recorded time is the moment of firing, not the due time that passed up to ten
            // hours earlier.
            QCOMPARE(r.firedAt, m_clock.now);
            QCOMPARE(r.messageId, history[i].id);
            QCOMPARE(history[i].role, Role::assistant);
            QCOMPARE(history[i].origin, MessageOrigin::reminder);
            QCOMPARE(history[i].content, r.message);
        }
        QCOMPARE(stored(QStringLiteral("rem_dropped")).state, ReminderState::cancelled);
        QCOMPARE(m_wake->armed, std::chrono::milliseconds(90min));
        QCOMPARE(m_recheck->armed, ReminderScheduler::kRecheckInterval);

        // A restart finds nothing left to fire.
        m_fired.clear();
        // The new scheduler is built before the old one is destroyed, and both pointers already
        // refer to the new timers by then.
        m_scheduler = makeScheduler(&m_wake, &m_recheck);
        m_scheduler->start();
        QVERIFY(m_fired.isEmpty());
        QCOMPARE(SqliteMessageStore(m_db).recent().size(), 3);
    }

    void earliestFirstAndRearmOnCreate() {
        add(QStringLiteral("rem_b"), 120);
        m_scheduler->start();
        QCOMPARE(m_wake->armed, std::chrono::milliseconds(120min));

        // What reminder_create does: save through the store, which tells the scheduler.
        add(QStringLiteral("rem_a"), 10);
        QCOMPARE(m_scheduler->nextDue(), m_clock.now.addSecs(600));
        QCOMPARE(m_wake->armed, std::chrono::milliseconds(10min));
        QVERIFY(m_fired.isEmpty());

        m_clock.now = m_clock.now.addSecs(600);
        m_wake->fire();
        QCOMPARE(m_fired, QStringList{"rem_a"});
        // Ten of the 120 minutes have passed, so the wait for rem_b is 110 minutes.
        QCOMPARE(m_wake->armed, std::chrono::milliseconds(110min));

        m_clock.now = m_clock.now.addSecs(110 * 60);
        m_wake->fire();
        QCOMPARE(m_fired, (QStringList{"rem_a", "rem_b"}));
        // With nothing pending the wake timer stays unarmed instead of running towards no due
        // time.
        QVERIFY(!m_wake->armed);
        QVERIFY(!m_scheduler->nextDue());
    }

    void earlyWakeFiresNothing() {
        add(QStringLiteral("rem_a"), 10);
        m_scheduler->start();
        // The timer ran out a little before the wall clock reached the due time.
        m_clock.now = m_clock.now.addSecs(600).addMSecs(-3);
        m_wake->fire();
        QVERIFY(m_fired.isEmpty());
        // The remainder is kept to the millisecond; rounded down to whole seconds it would be a
        // wait of 0.
        QCOMPARE(m_wake->armed, std::chrono::milliseconds(3));
        m_clock.now = m_clock.now.addMSecs(3);
        m_wake->fire();
        QCOMPARE(m_fired, QStringList{"rem_a"});
    }

    void longWaitIsSplit() {
        // 30 days are 2,592,000,000 ms, more than a signed 32-bit millisecond count can hold
        // (2,147,483,647).
        add(QStringLiteral("rem_far"), 30 * 24 * 60);
        m_scheduler->start();
        QCOMPARE(m_wake->armed, ReminderScheduler::kMaxWait);
        // After the 29th step exactly one day is left and the wait must still equal kMaxWait, so
        // this loop fits a cap of no more than one day.
        for (int day = 1; day < 30; ++day) {
            m_clock.now = m_clock.now.addDays(1);
            m_wake->fire();
            QVERIFY(m_fired.isEmpty());
            QCOMPARE(m_wake->armed, ReminderScheduler::kMaxWait);
        }
        m_clock.now = m_clock.now.addDays(1);
        m_wake->fire();
        QCOMPARE(m_fired, QStringList{"rem_far"});
    }

    void clockChangesAreCaughtByTheRecheck() {
        add(QStringLiteral("rem_a"), 60);
        add(QStringLiteral("rem_b"), 180);
        m_scheduler->start();
        QCOMPARE(m_wake->armed, std::chrono::milliseconds(60min));

        // The wall clock jumps back (the user fixes the time zone): nothing fires, the wait grows.
        m_clock.now = m_clock.now.addSecs(-3600);
        m_recheck->fire();
        QVERIFY(m_fired.isEmpty());
        QCOMPARE(m_wake->armed, std::chrono::milliseconds(120min));
        QCOMPARE(m_recheck->armed, ReminderScheduler::kRecheckInterval);

        // The machine slept past both due times: the timer has not run out, the minute's re-check fires them.
        m_clock.now = m_clock.now.addSecs(5 * 3600);
        m_recheck->fire();
        // The clock now stands four hours after the start (-1 + 5), past the due times at 60 and
        // 180 minutes.
        QCOMPARE(m_fired, (QStringList{"rem_a", "rem_b"}));
        QVERIFY(!m_wake->armed);
        QCOMPARE(m_recheck->armed, ReminderScheduler::kRecheckInterval);
    }

    void cancelledNeverFires() {
        add(QStringLiteral("rem_a"), 10);
        m_scheduler->start();
        QVERIFY(m_store->cancel(QStringLiteral("rem_a")));
        // Cancelling succeeds once; a second call finds the reminder no longer pending and returns
        // false.
        QVERIFY(!m_store->cancel(QStringLiteral("rem_a")));
        m_clock.now = m_clock.now.addSecs(3600);
        m_wake->fire();
        m_recheck->fire();
        QVERIFY(m_fired.isEmpty());
        QCOMPARE(stored(QStringLiteral("rem_a")).state, ReminderState::cancelled);
        QVERIFY(SqliteMessageStore(m_db).recent().isEmpty());
    }

    void moreDueThanOnePage() {
        // Due times run from 300 to 71 minutes ago, and the zero-padded ids sort the same way, so
        // checking the first and last id below covers both ends of the order.
        m_db->transaction([&] {
            for (int i = 0; i < 230; ++i)
                add(QStringLiteral("rem_%1").arg(i, 3, 10, QLatin1Char('0')), -300 + i);
        });
        add(QStringLiteral("rem_next"), 5);
        m_scheduler->start();
        QCOMPARE(m_fired.size(), 230);
        QCOMPARE(m_fired.first(), QStringLiteral("rem_000"));
        QCOMPARE(m_fired.last(), QStringLiteral("rem_229"));
        // The wait for rem_next shows that the scheduler got past the whole overdue backlog before
        // arming.
        QCOMPARE(m_wake->armed, std::chrono::milliseconds(5min));
    }

    void claimIsConditional_data() {
        QTest::addColumn<int>("state");
        QTest::newRow("already fired") << int(ReminderState::fired);
        QTest::newRow("cancelled") << int(ReminderState::cancelled);
    }
    // Calls the firing step directly, without a scheduler's own selection in front of it. The
    // reminder is a minute overdue, so its state is the one thing that can refuse it: fire()
    // returns false and writes neither a message nor a message id.
    void claimIsConditional() {
        QFETCH(int, state);
        const Reminder r = add(QStringLiteral("rem_x"), -1, ReminderState(state));
        SqliteReminderFiring firing(m_db);
        QVERIFY(!firing.fire(r, m_clock.now));
        QCOMPARE(stored(r.id).state, ReminderState(state));
        QVERIFY(!stored(r.id).messageId);
        QVERIFY(SqliteMessageStore(m_db).recent().isEmpty());
    }

    void failedMessageWriteLeavesTheReminderPending() {
        const Reminder r = add(QStringLiteral("rem_x"), -1);
        // Makes storing the message fail while the reminders table stays usable. The claim must
        // then not survive on its own, or the reminder would count as fired with no message.
        m_db->execute(QStringLiteral("DROP TABLE messages"));
        LogCapture log;
        m_scheduler->start();
        QVERIFY(m_fired.isEmpty());
        QCOMPARE(stored(r.id).state, ReminderState::pending);
        QVERIFY(!stored(r.id).firedAt);
        QVERIFY(log.contains(QStringLiteral("[reminder] 提醒 rem_x 没能触发：")));
    }

    void twoSchedulersOnOneDatabase() {
        add(QStringLiteral("rem_a"), -1);
        add(QStringLiteral("rem_b"), 1);
        auto other = makeScheduler();
        // Started first, so this one takes rem_a and m_scheduler finds it already fired. For rem_b
        // the order is reversed: m_wake belongs to m_scheduler, and the two checks after it must
        // add nothing.
        other->start();
        m_scheduler->start();
        QCOMPARE(m_fired, QStringList{"rem_a"});
        m_clock.now = m_clock.now.addSecs(60);
        m_wake->fire();
        other->check();
        m_scheduler->check();
        QCOMPARE(m_fired, (QStringList{"rem_a", "rem_b"}));
        QCOMPARE(SqliteMessageStore(m_db).recent().size(), 2);
    }

    // Two processes fire the same overdue reminders from the same file at the same moment, each through its
    // own connection: every reminder is delivered by exactly one of them.
    void twoProcessesRace() {
        const int count = 300;
        m_db->transaction([&] {
            for (int i = 0; i < count; ++i)
                add(QStringLiteral("rem_%1").arg(i, 3, 10, QLatin1Char('0')), -count + i);
        });
        // Both processes get the same start time, 3000 ms ahead on the real clock, which leaves
        // time to launch them. m_scheduler is not started here, so this process does not compete.
        const QString startAt = QString::number(QDateTime::currentMSecsSinceEpoch() + 3000);
        QProcess a, b;
        for (QProcess* p : {&a, &b})
            p->start(QStringLiteral(TAVI_REMINDER_RACER), {m_db->path(), startAt});
        for (QProcess* p : {&a, &b}) {
            QVERIFY(p->waitForFinished(60000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        }
        const QStringList firedByA =
            QString::fromUtf8(a.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const QStringList firedByB =
            QString::fromUtf8(b.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The split is reported but not checked, since it depends on timing; one process may win
        // far more than the other.
        qInfo("fired: %lld by one process, %lld by the other", qlonglong(firedByA.size()),
              qlonglong(firedByB.size()));
        const QSet<QString> setA(firedByA.begin(), firedByA.end());
        const QSet<QString> setB(firedByB.begin(), firedByB.end());
        // Equal sizes mean that neither process printed an id twice. With no overlap and a sum of
        // 300, each reminder was delivered once.
        QCOMPARE(setA.size(), firedByA.size());
        QCOMPARE(setB.size(), firedByB.size());
        QVERIFY(!setA.intersects(setB));
        QCOMPARE(setA.size() + setB.size(), count);

        QVERIFY(m_store->pending().isEmpty());
        // Every winner's message is stored once, and only theirs (the history read stops at 200 rows).
        QSet<QString> messageIds;
        {
            // Parameters count from 1 and columns from 0, as in SQLite.
            SqlStatement rows = m_db->prepare(QStringLiteral("SELECT id FROM messages WHERE origin = ?"));
            rows.bind(1, QStringLiteral("reminder"));
            while (rows.step())
                messageIds.insert(rows.text(0));
        }
        QCOMPARE(messageIds.size(), count);
        for (const QString& id : setA + setB) {
            const Reminder r = stored(id);
            QCOMPARE(r.state, ReminderState::fired);
            // Removing each id as it is matched makes a message shared by two reminders fail at
            // the second one; whatever remains afterwards would be a message without a reminder.
            QVERIFY(messageIds.remove(r.messageId.value()));
        }
        QVERIFY(messageIds.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestReminderScheduler)
#include "tst_reminder_scheduler.moc"
