// The message store beside bare prepared SQL doing the same work on the same file:
//   recent() on a 100,000-row history, and a three-message append (one transaction).
#include "services/storage/db_schema.h"
#include "services/storage/message_store.h"

#include "bench_timing.h"
#include <QCoreApplication>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tavi;
using tavi::bench::medianMicros;

namespace {

// Both sides of the comparison store these messages. For i = 42 the id is msg_bench_0000042 and
// the role is user, since even numbers are the user's, and createdAt grows by 1 ms per message.
ChatMessage sample(int i) {
    ChatMessage m;
    m.id = QStringLiteral("msg_bench_%1").arg(i, 7, 10, QLatin1Char('0'));
    m.role = i % 2 ? Role::assistant : Role::user;
    m.content =
        QStringLiteral("这是一条用来测量的消息，第 %1 条。It mixes 中文 and English like a real chat.")
            .arg(i);
    m.createdAt = 1700000000000 + i;
    return m;
}

// One check serves prepare, exec and step, so DONE and ROW, which step returns on success, pass as
// well as OK. Anything else prints the connection's last error and ends the process.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    auto db = Database::open(dir.filePath(QStringLiteral("bench.db")), DbSchema::openOptions());
    SqliteMessageStore store(db);

    QList<ChatMessage> batch;
    for (int i = 0; i < 100000; ++i)
        batch << sample(i);
    store.append(batch);

    // recent(): the store (rows to ChatMessage values) against stepping the same SELECT and reading the
    // columns.
    const double storeRecent = medianMicros(30, [&] {
        auto rows = store.recent();
        // The bare statement has LIMIT 200, so the times compare only if the store returns 200
        // rows too.
        if (rows.size() != 200)
            std::exit(1);
    });
    // The bare SQL runs on the store's own connection, so both sides work with the same open
    // database. The handle still belongs to db and is not closed here.
    sqlite3* raw = db->handle();
    sqlite3_stmt* select = nullptr;
    // Prepared once outside the timed work, so the bare figure holds no SQL compilation.
    check(sqlite3_prepare_v2(
              raw,
              "SELECT id, role, content, created_at, reasoning, images, tool_calls, tool_call_id, "
              "tool_name, origin, seq FROM messages ORDER BY seq DESC, id DESC LIMIT 200",
              -1, &select, nullptr),
          raw);
    const double bareRecent = medianMicros(30, [&] {
        int n = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            // The 11 matches the columns named in the SELECT and must change with them. Reading as
            // text also makes SQLite convert the integer ones.
            for (int c = 0; c < 11; ++c)
                sqlite3_column_text(select, c);
            ++n;
        }
        // Rewinds the statement so that the next run starts again at the first row.
        sqlite3_reset(select);
        if (n != 200)
            std::exit(1);
    });
    sqlite3_finalize(select);

    // append of three messages: the store against the same upsert bound by hand in one transaction.
    int next = 200000;
    const double storeAppend = medianMicros(200, [&] {
        store.append({sample(next), sample(next + 1), sample(next + 2)});
        // Moves on so that no id repeats: 200 runs of three use 200000 to 200599, and the bare
        // appends continue from 200600.
        next += 3;
    });
    sqlite3_stmt* upsert = nullptr;
    const QByteArray sql = SqliteMessageStore::upsertSql().toUtf8();
    check(sqlite3_prepare_v2(raw, sql.constData(), -1, &upsert, nullptr), raw);
    const double bareAppend = medianMicros(200, [&] {
        check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
        for (int k = 0; k < 3; ++k) {
            // The message is built inside the timed work because the store's side builds its own
            // there too.
            const ChatMessage m = sample(next++);
            const QByteArray id = m.id.toUtf8(), role = roleName(m.role).toUtf8(),
                             content = m.content.toUtf8();
            // The byte arrays die at the end of this loop pass while the statement keeps its
            // bindings, so SQLite must copy them. The literals below outlive the statement and can
            // be STATIC.
            sqlite3_bind_text(upsert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 2, role.constData(), int(role.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 3, content.constData(), int(content.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(upsert, 4, m.createdAt);
            sqlite3_bind_null(upsert, 5);
            sqlite3_bind_text(upsert, 6, "[]", 2, SQLITE_STATIC);
            sqlite3_bind_null(upsert, 7);
            sqlite3_bind_null(upsert, 8);
            sqlite3_bind_null(upsert, 9);
            sqlite3_bind_text(upsert, 10, "chat", 4, SQLITE_STATIC); // ":id" is bound once for both uses
            check(sqlite3_step(upsert), raw);
            // A statement must be reset before its parameters can be bound again for the next
            // message.
            sqlite3_reset(upsert);
        }
        check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    });
    sqlite3_finalize(upsert);

    std::printf("recent() on 100,000 rows: store %.1f us, bare SQL %.1f us, ratio %.2f\n", storeRecent,
                bareRecent, storeRecent / bareRecent);
    std::printf("append of 3 messages:     store %.1f us, bare SQL %.1f us, ratio %.2f\n", storeAppend,
                bareAppend, storeAppend / bareAppend);
    return 0;
}
