// One of the two processes of the firing race: opens the database file it is given, waits until the agreed
// moment, fires every due reminder and prints the ids it won, one a line.

#include "core/util/exceptions.h"
#include "services/storage/db_schema.h"
#include "services/storage/reminder_firing.h"
#include "services/storage/reminder_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const qint64 startAt = args.at(2).toLongLong();
    try {
        auto db = tavi::Database::open(args.at(1), tavi::DbSchema::openOptions());
        auto store = std::make_shared<tavi::SqliteReminderStore>(db);
        tavi::ReminderScheduler scheduler(store, std::make_shared<tavi::SqliteReminderFiring>(db));
        scheduler.onFired = [](const tavi::Reminder& reminder, const tavi::ChatMessage&) {
            std::printf("%s\n", reminder.id.toUtf8().constData());
        };
        while (QDateTime::currentMSecsSinceEpoch() < startAt)
            QThread::usleep(200);
        scheduler.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", tavi::errorText(e).toUtf8().constData());
        return 1;
    }
    return 0;
}
