/*
 * Runs SqliteReminderStore against a real SQLite file and checks which reminders pending() and
 * fired() return and in what order. Qt Test calls init() before and cleanup() after each test
 * slot, so every slot starts with an empty store in its own file. Tests usually write through
 * save(). The last one inserts damaged rows with plain SQL, then passes one through
 * Reminder::fromJson() to see which defaults replace the bad values.
 */
#include "services/storage/db_schema.h"
#include "services/storage/reminder_store.h"

#include "support/test_env.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavi;

class TestReminderStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared with the store, so a test can group saves in a transaction or write rows with SQL on
    // the same database.
    std::shared_ptr<Database> m_db;
    std::unique_ptr<SqliteReminderStore> m_store;

    // Builds on Reminder::create(), then overwrites id and state so that tests can predict the
    // order. Without firedAtMs, firedAt stays as create() left it.
    static Reminder make(const QString& id, std::int64_t fireAtMs, ReminderState state,
                         std::optional<std::int64_t> firedAtMs = std::nullopt) {
        Reminder r = Reminder::create(QDateTime::fromMSecsSinceEpoch(fireAtMs), QStringLiteral("交作业"),
                                      QDateTime::fromMSecsSinceEpoch(0), QStringLiteral("提醒我交作业"));
        r.id = id;
        r.state = state;
        if (firedAtMs)
            r.firedAt = QDateTime::fromMSecsSinceEpoch(*firedAtMs);
        return r;
    }
    static QStringList ids(const QList<Reminder>& list) {
        QStringList out;
        for (const auto& r : list)
            out << r.id;
        return out;
    }

private Q_SLOTS:
    void init() {
        // The static counter outlives the slots and names the files r1.db, r2.db and so on. All
        // slots share one temporary directory, so a fixed name would bring back rows from an
        // earlier test.
        static int n = 0;
        m_db = Database::open(m_dir.filePath(QStringLiteral("r%1.db").arg(++n)), DbSchema::openOptions());
        m_store = std::make_unique<SqliteReminderStore>(m_db);
    }
    void cleanup() {
        // Reverse order of init(): the store goes before the test gives up its own reference to
        // the database.
        m_store.reset();
        m_db.reset();
    }

    void roundTrip() {
        // The creation time carries 345 ms, so a store that kept only whole seconds would fail the
        // createdAt comparison.
        Reminder r =
            Reminder::create(QDateTime(QDate(2026, 9, 26), QTime(15, 0)), QStringLiteral("交作业啦"),
                             QDateTime(QDate(2026, 9, 25), QTime(9, 30, 12, 345)), QStringLiteral("原话"));
        const Json json = r.toJson();
        QVERIFY(json["fired_at"].is_null());
        QVERIFY(json["message_id"].is_null());
        QCOMPARE(QString::fromStdString(json["kind"].get<std::string>()), QStringLiteral("once"));
        m_store->save(r);
        const QList<Reminder> pending = m_store->pending();
        QCOMPARE(pending.size(), 1);
        const Reminder& back = pending.first();
        QCOMPARE(back.id, r.id);
        QCOMPARE(back.fireAt, r.fireAt);
        QCOMPARE(back.createdAt, r.createdAt);
        QCOMPARE(back.message, r.message);
        QCOMPARE(back.sourceText, r.sourceText);
        QCOMPARE(back.state, ReminderState::pending);
        QVERIFY(!back.firedAt);
        QVERIFY(!back.messageId);
    }

    void pendingKeepsTheHundredEarliestInIdOrder() {
        m_db->transaction([&] {
            // Saved in reverse so that neither insertion order nor rowid explains the result.
            for (int k = 119; k >= 0; --k)
                m_store->save(make(QStringLiteral("p%1").arg(k, 3, 10, QLatin1Char('0')), (k / 2) * 60000,
                                   ReminderState::pending));
            // Due at 0, level with the earliest pending rows, so it could take a place in the
            // result if the state were not filtered.
            m_store->save(make(QStringLiteral("f"), 0, ReminderState::fired, 5));
        });
        const QStringList got = ids(m_store->pending());
        // 120 pending rows were saved, so p100 to p119 must be cut. Due times come from k / 2 in
        // integer division: p002 and p003 are both due at 60000 ms.
        QCOMPARE(got.size(), 100);
        // Pairs share a due time; the smaller id comes first.
        QCOMPARE(got.mid(0, 4), (QStringList{"p000", "p001", "p002", "p003"}));
        QCOMPARE(got.last(), QStringLiteral("p099"));
    }

    void firedNewestFirst() {
        // All due times are 0, so only the fired time can explain the order. The cancelled row has
        // the latest one, 400, and would come first if it were not filtered out.
        m_store->save(make(QStringLiteral("old"), 0, ReminderState::fired, 100));
        m_store->save(make(QStringLiteral("new"), 0, ReminderState::fired, 300));
        m_store->save(make(QStringLiteral("mid"), 0, ReminderState::fired, 200));
        m_store->save(make(QStringLiteral("gone"), 0, ReminderState::cancelled, 400));
        QCOMPARE(ids(m_store->fired()), (QStringList{"new", "mid", "old"}));
    }

    void oddRows() {
        // There is no column list, so the nine values must follow the table's column order. SQLite
        // accepts NULL in a TEXT primary key, which is why the third row can be stored at all.
        m_db->execute(QStringLiteral(
            "INSERT INTO reminders VALUES ('odd', NULL, 'm', NULL, 'weekly', 'snoozed', 5, NULL, NULL);"
            "INSERT INTO reminders VALUES ('', 1, 'no id', '', 'once', 'pending', 1, NULL, NULL);"
            "INSERT INTO reminders VALUES (NULL, 2, 'null id', '', 'once', 'pending', 1, NULL, NULL);"));
        // Capturing starts after the inserts, so the count below covers only what pending() logs.
        test::LogCapture log;
        // The unknown state reads as pending only in the model; the query still filters on the stored text.
        QVERIFY(m_store->pending().isEmpty());
        // One line each for the empty and the NULL id. The 'odd' row adds none because its state
        // 'snoozed' keeps it out of the query.
        QCOMPARE(log.lines().size(), 2);
        for (const QString& line : log.lines())
            QVERIFY(line.startsWith(QStringLiteral("提醒行缺 id，已跳过：")));

        auto st = m_db->prepare(QStringLiteral("SELECT * FROM reminders WHERE id = 'odd'"));
        QVERIFY(st.step());
        // Rebuilds the row as JSON keyed by column name. Integers and text keep their type, and
        // any other value becomes null.
        Json row = Json::object();
        for (int i = 0; i < st.columnCount(); ++i) {
            const SqlValue v = st.value(i);
            if (auto* n = std::get_if<std::int64_t>(&v))
                row[st.columnName(i).toStdString()] = *n;
            else if (auto* t = std::get_if<QString>(&v))
                row[st.columnName(i).toStdString()] = t->toStdString();
            else
                row[st.columnName(i).toStdString()] = nullptr;
        }
        // Each bad value falls back separately: 'weekly' to once, 'snoozed' to pending, a NULL due
        // time to 0 ms. QString treats null and empty as equal, so the last check accepts either.
        const Reminder r = Reminder::fromJson(row);
        QCOMPARE(r.kind, ReminderKind::once);
        QCOMPARE(r.state, ReminderState::pending);
        QCOMPARE(r.fireAt.toMSecsSinceEpoch(), 0);
        QCOMPARE(r.sourceText, QString());
    }
};

QTEST_GUILESS_MAIN(TestReminderStore)
#include "tst_reminder_store.moc"
