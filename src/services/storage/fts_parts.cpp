/*
 * Checks, drops and rebuilds the full-text parts that sit beside a table, with names derived from
 * the table's own. The caller supplies the `create` step, which runs once the old parts are
 * dropped. install() wraps that rebuild in a savepoint and turns a database error into a log line
 * and false.
 */
#include "services/storage/fts_parts.h"

#include "services/storage/database.h"

namespace tavi::fts_parts {

namespace {

QStringList triggersOf(const QString& table) {
    QStringList names;
    for (const char* event : {"before_insert", "after_insert", "after_update", "after_delete"})
        names << table + QStringLiteral("_fts_") + QLatin1String(event);
    return names;
}

} // namespace

bool hasPending(Database& db, const QString& table) {
    SqlStatement any = db.prepare(QStringLiteral("SELECT 1 FROM %1_fts_pending LIMIT 1").arg(table));
    return any.step();
}

bool allPresent(Database& db, const QString& table) {
    const QStringList triggers = triggersOf(table);
    SqlStatement st = db.prepare(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name IN (?1, ?2)) OR "
                       "(type = 'trigger' AND tbl_name = ?3 AND name IN (?4, ?5, ?6, ?7))"));
    st.bind(1, table + QStringLiteral("_fts"));
    st.bind(2, table + QStringLiteral("_fts_pending"));
    st.bind(3, table);
    // The four trigger names fill ?4 to ?7, so the count must reach 2 + 4 = 6. A longer trigger
    // list needs more placeholders in the query too.
    for (int i = 0; i < triggers.size(); ++i)
        st.bind(4 + i, triggers.at(i));
    return st.step() && st.int64(0) == 2 + triggers.size();
}

void recreate(Database& db, const QString& table, const std::function<void()>& create) {
    // IF EXISTS lets this start from any partial set. Nothing here undoes the drops if `create`
    // throws; that is left to the caller's savepoint or transaction.
    for (const QString& trigger : triggersOf(table))
        db.execute(QStringLiteral("DROP TRIGGER IF EXISTS ") + trigger);
    db.execute(QStringLiteral("DROP TABLE IF EXISTS ") + table + QStringLiteral("_fts_pending"));
    db.execute(QStringLiteral("DROP TABLE IF EXISTS ") + table + QStringLiteral("_fts"));
    create();
}

bool install(Database& db, const QString& table, const std::function<void()>& create, LogArea area,
             const QString& failure) {
    try {
        // A failed rebuild brings the earlier parts back and leaves a surrounding transaction
        // usable. Exceptions other than DatabaseException are rolled back as well, but pass on to
        // the caller.
        db.savepoint([&] { recreate(db, table, create); });
        return true;
    } catch (const DatabaseException& e) {
        debugLog(area, failure + e.message());
        return false;
    }
}

} // namespace tavi::fts_parts
