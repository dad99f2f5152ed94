/*
 * Wraps one SQLite connection and lends out its compiled statements. Database::open hands back a
 * live instance for the path or opens the file, then brings its user version up to the caller's.
 * Database::prepare takes a handle out of the statement cache; the SqlStatement around it is
 * bound, stepped and read, and its destructor puts the handle back under the same SQL text.
 * Failures in binding, stepping and preparing go through Database::fail, which throws with
 * SQLite's message. A SqlStatement keeps a plain pointer to its Database, so it must be gone
 * before the Database is.
 */
#include "services/storage/database.h"

#include "core/util/json.h"

#include <QMap>

#include <sqlite3.h>

#include <cstring>

namespace tavi {

// ---- SqlStatement ---------------------------------------------------------------------------------------

SqlStatement::SqlStatement(Database* db, sqlite3_stmt* stmt, QString sql)
    : m_db(db)
    , m_stmt(stmt)
    , m_sql(std::move(sql)) {}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : m_db(other.m_db)
    , m_stmt(other.m_stmt)
    , m_sql(std::move(other.m_sql)) {
    // The destructor tests this pointer, so clearing it keeps the moved-from object from putting
    // the same handle into the cache a second time.
    other.m_stmt = nullptr;
}

SqlStatement::~SqlStatement() {
    if (m_stmt)
        m_db->giveBack(m_sql, m_stmt);
}

// Picks the binding by the type the variant holds. A double has no overload of its own and is
// bound right here; integers and text go on to theirs. SQLite refuses to bind while a statement
// has been stepped and not reset, and that refusal also ends in fail().
SqlStatement& SqlStatement::bind(int index, const SqlValue& value) {
    return std::visit(
        [&](const auto& v) -> SqlStatement& {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SqlNull>)
                return bindNull(index);
            else if constexpr (std::is_same_v<T, double>) {
                if (sqlite3_bind_double(m_stmt, index, v) != SQLITE_OK)
                    m_db->fail(QStringLiteral("bind"));
                return *this;
            } else
                return bind(index, v);
        },
        value);
}

SqlStatement& SqlStatement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; the UTF-8 buffer is a local
    // that dies on return, long before the statement is stepped.
    if (sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

SqlStatement& SqlStatement::bind(int index, const std::optional<QString>& text) {
    return text ? bind(index, *text) : bindNull(index);
}

SqlStatement& SqlStatement::bind(int index, std::int64_t number) {
    if (sqlite3_bind_int64(m_stmt, index, number) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

SqlStatement& SqlStatement::bindNull(int index) {
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        m_db->fail(QStringLiteral("bind"));
    return *this;
}

bool SqlStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_db->fail(m_sql.left(60));
}

void SqlStatement::run() {
    while (step()) {
    }
    // A reset keeps the bound values, so a loop that runs the statement again only has to bind the
    // parameters that change.
    sqlite3_reset(m_stmt);
}

int SqlStatement::parameterIndex(const char* name) const {
    return sqlite3_bind_parameter_index(m_stmt, name);
}

int SqlStatement::parameterCount() const {
    return sqlite3_bind_parameter_count(m_stmt);
}

int SqlStatement::findColumn(const char* name) const {
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        // The comparison is exact, case included, and the first match wins when a join yields two
        // columns of one name.
        if (std::strcmp(sqlite3_column_name(m_stmt, i), name) == 0)
            return i;
    }
    return -1;
}

int SqlStatement::columnIndex(const char* name) const {
    const int at = findColumn(name);
    if (at >= 0)
        return at;
    throw DatabaseException(QStringLiteral("数据库出错（") + m_sql.left(60) +
                            QStringLiteral("）：查询结果里没有列 ") + QString::fromUtf8(name) +
                            QStringLiteral("。"));
}

int SqlStatement::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

QString SqlStatement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool SqlStatement::isNull(int column) const {
    // Ask for the type before reading the column as text: once SQLite has converted a value, the
    // type it reports is undefined.
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool SqlStatement::isText(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_TEXT;
}

bool SqlStatement::isInteger(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
}

std::int64_t SqlStatement::int64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

QString SqlStatement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // The size must be asked for after the text: sqlite3_column_text may convert the value to
    // UTF-8, and the byte count then belongs to that converted form.
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? fromUtf8(data, size) : QString();
}

QByteArrayView SqlStatement::utf8(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return data ? QByteArrayView(data, sqlite3_column_bytes(m_stmt, column)) : QByteArrayView();
}

// Keeps SQLite's own storage class, so an integer 3 and a real 3.0 come back as different
// alternatives. A blob has no alternative of its own and takes the text branch.
SqlValue SqlStatement::value(int column) const {
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return int64(column);
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, column);
    case SQLITE_NULL:
        return SqlNull{};
    default:
        return text(column);
    }
}

QString SqlStatement::rowText() const {
    QStringList parts;
    for (int i = 0; i < columnCount(); ++i) {
        const SqlValue v = value(i);
        QString shown;
        if (std::holds_alternative<SqlNull>(v))
            shown = QStringLiteral("null");
        else if (auto* n = std::get_if<std::int64_t>(&v))
            shown = QString::number(*n);
        else if (auto* d = std::get_if<double>(&v))
            shown = QString::number(*d);
        else
            shown = std::get<QString>(v);
        parts << columnName(i) + QStringLiteral(": ") + shown;
    }
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

// ---- Database -------------------------------------------------------------------------------------------

namespace {
// Weak pointers let the map find an open connection without keeping it alive. An entry whose
// Database is gone locks to null, and the next open of that path replaces it.
QMap<QString, std::weak_ptr<Database>>& openInstances() {
    static QMap<QString, std::weak_ptr<Database>> instances;
    return instances;
}
} // namespace

Database::Database(sqlite3* db, QString path)
    : m_db(db)
    , m_path(std::move(path)) {}

Database::~Database() {
    // Only handles at rest are in the cache; one that is lent out was removed by prepare() and is
    // not finalized here.
    for (sqlite3_stmt* stmt : std::as_const(m_cache))
        sqlite3_finalize(stmt);
    sqlite3_close_v2(m_db);
}

void Database::fail(const QString& what) const {
    throw DatabaseException(QStringLiteral("数据库出错（") + what + QStringLiteral("）：") +
                            QString::fromUtf8(sqlite3_errmsg(m_db)));
}

std::shared_ptr<Database> Database::open(const QString& path, const Options& options) {
    const bool inMemory = path == QLatin1String(":memory:");
    if (!inMemory) {
        // A live instance is returned as it is: the options of this call are not looked at, and no
        // version check runs. In-memory databases skip the map, so each open gets a separate empty
        // one.
        if (auto existing = openInstances().value(path).lock())
            return existing;
    }

    sqlite3* raw = nullptr;
    // No lock of SQLite's around every call on the connection: it is only ever used from the thread that
    // opened it (see docs/decisions.md, "Storage").
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The message is read before the handle is closed, because it belongs to the connection.
        // SQLite leaves the handle null when it could not even allocate one, and then only the
        // result code can explain the failure.
        const QString reason =
            raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(raw);
        throw DatabaseException(QStringLiteral("打不开数据库（") + path + QStringLiteral("）：") + reason);
    }
    sqlite3_busy_timeout(raw, 5000);
    // Reads go through the operating system's page cache instead of SQLite's own 2 MB: an indexed memory
    // search at 100,000 rows jumps across a table many times that size.
    sqlite3_exec(raw, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
    // From here on the shared pointer owns the connection, so an exception in the version steps
    // below closes it.
    std::shared_ptr<Database> db(new Database(raw, path));

    const auto refuseNewer = [&](int found) {
        if (found > options.version)
            throw DatabaseException(
                QStringLiteral("数据库文件来自更新版本的 Tavi（文件的结构版本是 ") + QString::number(found) +
                QStringLiteral("，这个版本的 Tavi 最高只认得 ") + QString::number(options.version) +
                QStringLiteral("），为了不损坏里面的数据，没有打开它：请用更新版本的 Tavi "
                               "打开，或者换一个数据目录。"));
    };
    const int found = db->userVersion();
    refuseNewer(found);
    if (found != options.version) {
        db->transaction(
            [&] {
                const int current = db->userVersion();
                // Another process may have upgraded the file since the first look.
                refuseNewer(current);
                if (current == 0) {
                    if (options.onCreate)
                        options.onCreate(*db);
                } else if (current < options.version) {
                    if (options.onUpgrade)
                        options.onUpgrade(*db, current, options.version);
                } else {
                    return; // already brought up to date by that other process
                }
                // The stamp is part of the same transaction as the schema change, so a file never
                // carries a version whose steps were rolled back. A file at 3 opened with version
                // 6 gets onUpgrade(db, 3, 6), then the stamp 6.
                db->setUserVersion(options.version);
            },
            /*exclusive=*/true);
    }
    // Registered only after the version steps succeed, so a later open cannot pick up a
    // half-prepared instance.
    if (!inMemory)
        openInstances().insert(path, db);
    return db;
}

void Database::execute(const QString& sql) {
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = utf8.constData();
    const char* end = tail + utf8.size();
    while (tail && tail < end) {
        sqlite3_stmt* stmt = nullptr;
        // Each call compiles one statement and moves `tail` past it. Compiling just before running
        // lets a later statement use what an earlier one made, as in "CREATE TABLE t(a); INSERT
        // INTO t VALUES (1)".
        if (sqlite3_prepare_v2(m_db, tail, int(end - tail), &stmt, &tail) != SQLITE_OK)
            fail(sql.left(60));
        if (!stmt)
            break; // only whitespace or comments were left
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        // Finalized before the result is checked, since fail() throws and would leave the handle
        // behind.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            fail(sql.left(60));
    }
}

SqlStatement Database::prepare(const QString& sql) {
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) {
        sqlite3_stmt* stmt = it.value();
        // Taking the handle out of the cache gives two live statements with the same SQL separate
        // handles, so neither disturbs the other's rows. Both return later, which is why the cache
        // is a multi-hash. Entries stay until the Database is destroyed, so varying values belong
        // in parameters, not in the SQL text.
        m_cache.erase(it);
        return SqlStatement(this, stmt, sql);
    }
    sqlite3_stmt* stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
        fail(sql.left(60));
    return SqlStatement(this, stmt, sql);
}

void Database::giveBack(const QString& sql, sqlite3_stmt* stmt) {
    // The reset ends a read that was left halfway and makes the handle bindable again; clearing
    // the bindings keeps this user's values from reaching the next one.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    m_cache.insert(sql, stmt);
}

int Database::userVersion() {
    SqlStatement st = prepare(QStringLiteral("PRAGMA user_version"));
    return st.step() ? int(st.int64(0)) : 0;
}

void Database::setUserVersion(int version) {
    // PRAGMA takes no bound parameters; the value is an integer of ours, never outside text.
    execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

void Database::savepoint(const std::function<void()>& work) {
    execute(QStringLiteral("SAVEPOINT tavi_work"));
    try {
        work();
        execute(QStringLiteral("RELEASE tavi_work"));
    } catch (...) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, hence the RELEASE after
        // it. sqlite3_exec is called directly because it reports by result code: a failure here
        // cannot replace the exception being rethrown.
        sqlite3_exec(m_db, "ROLLBACK TO tavi_work; RELEASE tavi_work", nullptr, nullptr, nullptr);
        throw;
    }
}

void Database::transaction(const std::function<void()>& work, bool exclusive) {
    // BEGIN stands outside the try: SQLite refuses it inside an open transaction, and that error
    // must not roll back the outer one. Work that may be nested uses savepoint().
    execute(exclusive ? QStringLiteral("BEGIN EXCLUSIVE") : QStringLiteral("BEGIN"));
    try {
        work();
        execute(QStringLiteral("COMMIT"));
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace tavi
