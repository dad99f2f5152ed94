/*
 * Checks how a reminder's time text is parsed, whether the time lies in the allowed window, and
 * how times are shown and stored. Parsing and the window check are separate steps: parseFireAt
 * knows nothing of the current time, and windowError takes "now" as an argument, which keeps these
 * tests independent of the clock. Both report failure as message text, with an empty string
 * meaning success.
 */
#include "core/reminder/reminder.h"
#include "core/reminder/reminder_time.h"

#include <QTest>

using namespace tavi;
using namespace tavi::reminder_time;

class TestReminderTime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows show three checks in order: the exact shape, then the ranges of month, hour and
    // minute, then whether the date exists. Each has its own message, so a row also fixes which
    // check catches the input.
    void parseFireAt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("error");
        const QString format = QStringLiteral("」。要写成 `YYYY-MM-DD HH:MM`，例如 2026-09-26 15:00。");
        // Builds a failing row: no time, and a message that quotes the input unchanged between
        // head and tail.
        auto bad = [&](const char* tag, const QString& text, const QString& head, const QString& tail) {
            QTest::newRow(tag) << text << QDateTime() << head + text + tail;
        };
        QTest::newRow("valid") << "2026-09-26 15:00" << QDateTime(QDate(2026, 9, 26), QTime(15, 0))
                               << QString();
        QTest::newRow("leap day") << "2028-02-29 00:00" << QDateTime(QDate(2028, 2, 29), QTime(0, 0))
                                  << QString();
        bad("one-digit month", "2026-9-26 15:00", "`fire_at` 格式不对：「", format);
        bad("T separator", "2026-09-26T15:00", "`fire_at` 格式不对：「", format);
        bad("seconds", "2026-09-26 15:00:00", "`fire_at` 格式不对：「", format);
        bad("two blanks", "2026-09-26  15:00", "`fire_at` 格式不对：「", format);
        bad("full-width digits", "２０２６-09-26 15:00", "`fire_at` 格式不对：「", format);
        bad("natural language", "明天下午三点", "`fire_at` 格式不对：「", format);
        // The pattern's end is the end of the text, not "before a final line break" as "$" would allow.
        bad("trailing line break", "2026-09-26 15:00\n", "`fire_at` 格式不对：「", format);
        bad("month 13", "2026-13-01 10:00", "`fire_at` 里的数字越界了：「", "」。");
        bad("month 0", "2026-00-01 10:00", "`fire_at` 里的数字越界了：「", "」。");
        bad("hour 24", "2026-05-01 24:00", "`fire_at` 里的数字越界了：「", "」。");
        bad("minute 60", "2026-05-01 10:60", "`fire_at` 里的数字越界了：「", "」。");
        bad("30 February", "2026-02-30 10:00", "`fire_at` 不是真实存在的日期：「", "」。");
        bad("29 February of a common year", "2026-02-29 10:00", "`fire_at` 不是真实存在的日期：「", "」。");
        bad("day 0", "2026-04-00 10:00", "`fire_at` 不是真实存在的日期：「", "」。");
        bad("31 April", "2026-04-31 10:00", "`fire_at` 不是真实存在的日期：「", "」。");
        // Day numbers are left to the calendar check, so even 99 is reported as a date that does
        // not exist and not as a number out of range.
        bad("day 99", "2026-04-99 10:00", "`fire_at` 不是真实存在的日期：「", "」。");
    }
    void parseFireAt() {
        QFETCH(QString, text);
        QFETCH(QDateTime, time);
        QFETCH(QString, error);
        const FireAt parsed = reminder_time::parseFireAt(text);
        QCOMPARE(parsed.error, error);
        // A missing time becomes an invalid QDateTime, which equals the invalid one in the failing
        // rows.
        QCOMPARE(parsed.time.value_or(QDateTime()), time);
    }

    // A time must be later than now and at most 365 days ahead, with that last moment included.
    // The T in the messages is the label handed to windowError.
    void window_data() {
        QTest::addColumn<QDateTime>("fireAt");
        QTest::addColumn<QString>("error");
        const QDateTime now(QDate(2026, 3, 7), QTime(14, 5, 30));
        const QString past = QStringLiteral("`fire_at` 是过去的时间（T）。设不了已经过去的提醒。");
        const QString far =
            QStringLiteral("`fire_at` 太远了（T）。最多只能设一年以内——这个多半是年份写错了，确认一下。");
        QTest::newRow("one minute ago") << now.addSecs(-60) << past;
        // Parsed times have no seconds, so at 14:05:30 the current minute, 14:05, is already past
        // and 14:06 is the earliest choice.
        QTest::newRow("start of the current minute") << QDateTime(QDate(2026, 3, 7), QTime(14, 5)) << past;
        QTest::newRow("exactly now") << now << past;
        QTest::newRow("next minute") << QDateTime(QDate(2026, 3, 7), QTime(14, 6)) << QString();
        QTest::newRow("exactly 365 days") << now.addDays(365) << QString();
        QTest::newRow("365 days and a millisecond") << now.addDays(365).addMSecs(1) << far;
        QTest::newRow("366 days") << now.addDays(366) << far;
    }
    void window() {
        QFETCH(QDateTime, fireAt);
        QFETCH(QString, error);
        // Must stay the same as in window_data, whose rows are offsets from it.
        const QDateTime now(QDate(2026, 3, 7), QTime(14, 5, 30));
        QCOMPARE(windowError(fireAt, now, QStringLiteral("T")), error);
    }

    // The machine form pads each part and has the shape parseFireAt accepts. The friendly form
    // drops the year and the padding of month and day, but keeps it in the clock time.
    void lineForms() {
        const QDateTime t(QDate(2026, 9, 6), QTime(5, 7));
        QCOMPARE(machineTime(t), QStringLiteral("2026-09-06 05:07"));
        QCOMPARE(friendly(t), QStringLiteral("9月6日 05:07"));
        QCOMPARE(friendly(QDateTime(QDate(2026, 9, 26), QTime(15, 0))), QStringLiteral("9月26日 15:00"));
    }

    void storedTimesAreWholeMilliseconds() {
        // A time before 1970 stays negative and is not pulled up to zero.
        QCOMPARE(toEpochMillis(QDateTime::fromMSecsSinceEpoch(-1)), -1);
        // Different values for the two times, one of them negative, would reveal a swap of fire_at
        // and created_at.
        const Reminder r = Reminder::create(QDateTime::fromMSecsSinceEpoch(1234), QStringLiteral("m"),
                                            QDateTime::fromMSecsSinceEpoch(-5), QStringLiteral("s"));
        QVERIFY(r.id.startsWith(QStringLiteral("rem_")));
        const Json json = r.toJson();
        QStringList keys;
        for (const auto& [k, v] : json.items())
            keys << QString::fromStdString(k);
        // fired_at and message_id are written even for a reminder that is still pending.
        QCOMPARE(keys, (QStringList{"id", "fire_at", "message", "source_text", "kind", "state", "created_at",
                                    "fired_at", "message_id"}));
        QCOMPARE(json["fire_at"].get<std::int64_t>(), 1234);
        QCOMPARE(json["created_at"].get<std::int64_t>(), -5);
        QCOMPARE(QString::fromStdString(json["state"].get<std::string>()), QStringLiteral("pending"));
    }
};

QTEST_GUILESS_MAIN(TestReminderTime)
#include "tst_reminder_time.moc"
