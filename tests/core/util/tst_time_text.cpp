/*
 * Checks the wording of a past moment relative to a given now, from minutes up to a full date. The
 * rows sit mostly on the edges where the wording changes unit. Now is passed in rather than read
 * from the clock, so the results don't depend on the day of the run.
 */
#include "core/util/time_text.h"

#include <QTest>

using namespace tavi;

class TestTimeText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void relativeTime_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("then");
        QTest::addColumn<QString>("expected");

        const QDateTime noon(QDate(2026, 3, 7), QTime(12, 0));
        const QDateTime halfPastMidnight(QDate(2026, 3, 7), QTime(0, 30));
        QTest::newRow("30 seconds") << noon << noon.addSecs(-30) << QStringLiteral("刚刚");
        QTest::newRow("one minute") << noon << noon.addSecs(-60) << QStringLiteral("1 分钟前");
        // 3599 seconds are rounded down to 59 minutes.
        QTest::newRow("59:59") << noon << noon.addSecs(-(59 * 60 + 59)) << QStringLiteral("59 分钟前");
        QTest::newRow("one hour") << noon << noon.addSecs(-3600) << QStringLiteral("1 小时前");
        QTest::newRow("future") << noon << noon.addSecs(300) << QStringLiteral("刚刚");
        // This is 13:00 on 6 March: the date differs, but under 24 hours the hours are still
        // counted.
        QTest::newRow("23 hours, the day before")
            << noon << noon.addSecs(-23 * 3600) << QStringLiteral("23 小时前");
        QTest::newRow("26 hours, yesterday") << noon << noon.addSecs(-26 * 3600) << QStringLiteral("昨天");
        // 25 hours before 00:30 on 7 March is 23:30 on 5 March, so calendar dates decide here, not
        // whole days elapsed.
        QTest::newRow("25 hours, two dates back")
            << halfPastMidnight << halfPastMidnight.addSecs(-25 * 3600) << QStringLiteral("2 天前");
        QTest::newRow("3 days") << noon << noon.addDays(-3) << QStringLiteral("3 天前");
        QTest::newRow("29 days") << noon << noon.addDays(-29) << QStringLiteral("29 天前");
        QTest::newRow("30 days") << noon << noon.addDays(-30) << QStringLiteral("1 个月前");
        // Twelve months of 30 days make 360 days, so 364 still reads as 12 months; from 365 the
        // date is written out.
        QTest::newRow("364 days") << noon << noon.addDays(-364) << QStringLiteral("12 个月前");
        QTest::newRow("365 days") << noon << noon.addDays(-365) << QStringLiteral("2025 年 3 月 7 日");
        QTest::newRow("years back, no leading zeros")
            << noon << QDateTime(QDate(2019, 1, 2), QTime(8, 5)) << QStringLiteral("2019 年 1 月 2 日");
    }

    void relativeTime() {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, then);
        QFETCH(QString, expected);
        QCOMPARE(tavi::relativeTime(then, now), expected);
    }
};

QTEST_GUILESS_MAIN(TestTimeText)
#include "tst_time_text.moc"
