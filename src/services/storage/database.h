#pragma once

#include "core/util/exceptions.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace tavi {

// A failed SQLite call; the message carries SQLite's own text.
class DatabaseException : public TaviException {
public:
    using TaviException::TaviException;
};

using SqlNull = std::monostate;
using SqlValue = std::variant<SqlNull, std::int64_t, double, QString>;

class Database;

// One prepared statement borrowed from the connection's cache; reset and returned when it goes out of scope.
class SqlStatement {
public:
    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&&) = delete;
    SqlStatement(const SqlStatement&) = delete;
    ~SqlStatement();

    // Parameters are 1-based, as in SQLite.
    SqlStatement& bind(int index, const SqlValue& value);
    SqlStatement& bind(int index, const QString& text);
    SqlStatement& bind(int index, const std::optional<QString>& text); // nothing binds NULL
    SqlStatement& bind(int index, std::int64_t number);
    SqlStatement& bindNull(int index);

    // Advances; true while a row is ready. Throws DatabaseException on failure.
    bool step();
    // Steps to the end, discarding rows, then rewinds so the statement can be bound and run again.
    void run();

    // Position of the named parameter (":id"), 0 when the statement has none of that name.
    int parameterIndex(const char* name) const;
    int parameterCount() const;

    int columnCount() const;
    // Position of the result column called `name`; throws DatabaseException when the query has none.
    int columnIndex(const char* name) const;
    // The same, or -1 when the query has none.
    int findColumn(const char* name) const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    bool isText(int column) const;
    bool isInteger(int column) const;
    std::int64_t int64(int column) const;
    QString text(int column) const; // NULL reads as empty text
    // The column as SQLite's text bytes, undecoded (NULL reads as empty); valid until the row changes.
    QByteArrayView utf8(int column) const;
    SqlValue value(int column) const;
    // The row as "name=value, ..." for log lines.
    QString rowText() const;

private:
    friend class Database;
    SqlStatement(Database* db, sqlite3_stmt* stmt, QString sql);

    Database* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    QString m_sql;
};

// One SQLite connection with a statement cache. Lives for the whole process once opened at start-up.
class Database {
public:
    struct Options {
        int version = 0;
        std::function<void(Database&)> onCreate;
        std::function<void(Database&, int oldVersion, int newVersion)> onUpgrade;
    };

    // Opens (creating when missing) and brings the file to `options.version`: on an older user version,
    // one exclusive transaction creates or upgrades and stamps the version; any failure rolls back, closes
    // the connection and throws. A file stamped with a newer version than `options.version` was written by
    // a newer release: it is refused (DatabaseException) and left exactly as it was. One shared instance per
    // path while it is alive.
    static std::shared_ptr<Database> open(const QString& path, const Options& options);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return m_path; }
    sqlite3* handle() const { return m_db; }

    // Runs every statement in `sql` (no parameters).
    void execute(const QString& sql);
    SqlStatement prepare(const QString& sql);

    int userVersion();
    void setUserVersion(int version);

    // Runs `work` inside BEGIN [EXCLUSIVE] … COMMIT; rolls back and rethrows on any exception.
    void transaction(const std::function<void()>& work, bool exclusive = false);
    // Runs `work` inside a savepoint, so it also nests inside a transaction or another savepoint; on any
    // exception only the work's own changes are rolled back, and the exception is rethrown.
    void savepoint(const std::function<void()>& work);

    [[noreturn]] void fail(const QString& what) const;

private:
    friend class SqlStatement;
    Database(sqlite3* db, QString path);
    void giveBack(const QString& sql, sqlite3_stmt* stmt);

    sqlite3* m_db = nullptr;
    QString m_path;
    QMultiHash<QString, sqlite3_stmt*> m_cache;
};

} // namespace tavi
