#pragma once

#include "platform/foundation/Error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace appsrv {

// A failed statement inside the server's store. It never leaves the appserver library:
// the request pipeline turns it into a failure reply.
class DbFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using DbValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// One result row; columns are read by index in the order of the SELECT.
class DbRow {
public:
    explicit DbRow(std::vector<DbValue> values) : m_values(std::move(values)) {}

    std::string text(size_t column) const; // NULL reads as ""
    int64_t integer(size_t column) const;  // NULL and text read as 0
    double real(size_t column) const;      // NULL reads as 0
    bool isNull(size_t column) const;

private:
    std::vector<DbValue> m_values;
};

// One connection to the server's SQLite file, used by one thread at a time (the server
// serialises its store operations). Statements take positional "?" arguments, never
// spliced text, and are prepared once and kept.
class SqliteDb {
public:
    // An empty path opens a private in-memory database.
    static std::unique_ptr<SqliteDb> open(const std::string& path, std::optional<fnd::Error>* error);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs a statement that returns no rows; throws DbFailure.
    void run(const std::string& sql, const std::vector<DbValue>& args = {});
    // Runs one or more statements without arguments (schema); throws DbFailure.
    void script(const std::string& sql);
    // Runs a query and returns every row; throws DbFailure.
    std::vector<DbRow> query(const std::string& sql, const std::vector<DbValue>& args = {});
    // The first row, or nothing when there is no row.
    std::optional<DbRow> queryOne(const std::string& sql, const std::vector<DbValue>& args = {});

    int64_t lastInsertId() const;
    int changes() const;

    // A savepoint: taken on creation, released by commit(), rolled back on destruction
    // unless commit() ran. Transactions nest.
    class Transaction {
    public:
        explicit Transaction(SqliteDb& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        SqliteDb& m_db;
        bool m_done { false };
    };

private:
    explicit SqliteDb(sqlite3* handle) : m_handle(handle) {}
    sqlite3_stmt* prepared(const std::string& sql);

    sqlite3* m_handle { nullptr };
    std::map<std::string, sqlite3_stmt*> m_statements; // prepared once, by SQL text
};

} // namespace appsrv
